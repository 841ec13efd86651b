#pragma once
// The radio's host name looked up away from the main thread. The system's
// resolver can take many seconds (a name server that does not answer holds
// it for its whole time-out), and the window must stay live meanwhile: the
// lookup runs on a thread of its own, its answer comes back to the main
// thread through the event loop's post, and a timer on the loop ends the
// wait with a reason when no answer came within the limit.
//
// A lookup given up (by a new one, cancel, the time limit, or the owner
// going) is forgotten: when its thread ever returns, it finds its shared
// state marked given up and touches nothing else, and an answer already
// posted finds no owner and is dropped.
//
// Thread contract: everything here on the main thread, except the resolver,
// which runs on the lookup's own thread and must touch no state of the
// caller's that may be gone by the time it returns.

#include "eventloop/EventLoop.h"
#include "links/ethernet/RadioAddress.h"

#include <functional>
#include <memory>
#include <string>

namespace orvane {

class NameLookup {
public:
    // Blocks until it has an answer; may never return.
    using Resolver = std::function<RadioAddress(const std::string& name)>;
    using Done = std::function<void(const RadioAddress& answer)>;

    // The system's resolver waits 5 s for each of its tries; two tries to
    // one name server must fit, with room for a slow answer.
    static constexpr int DefaultLimitMs = 15000;

    // timerId is the loop timer that bounds the wait.
    NameLookup(EventLoop& loop, int timerId);
    ~NameLookup();
    NameLookup(const NameLookup&) = delete;
    NameLookup& operator=(const NameLookup&) = delete;

    // The system's resolver (lookUpName) unless another is given.
    void setResolver(Resolver resolver) { resolver_ = std::move(resolver); }
    void setLimitMs(int limitMs) { limitMs_ = limitMs; }
    [[nodiscard]] int limitMs() const { return limitMs_; }

    // Looks the name up; done is called on the main thread with the address
    // or the reason there is none, once, unless the lookup is given up
    // first. A lookup still pending is given up.
    void start(const std::string& name, Done done);
    // Gives up the pending lookup, if any: done is not called.
    void cancel();

    [[nodiscard]] bool pending() const { return current_ != nullptr; }
    // The name being looked up; empty when none is.
    [[nodiscard]] const std::string& name() const { return name_; }

private:
    struct Shared;

    void answered(const std::shared_ptr<Shared>& lookup, const RadioAddress& answer);
    void timedOut();
    // Forgets the pending lookup and hands back its done.
    Done giveUp();

    EventLoop& loop_;
    int timerId_;
    int limitMs_ = DefaultLimitMs;
    Resolver resolver_;
    std::shared_ptr<Shared> current_;
    std::string name_;
    Done done_;
};

// "radio address NAME: the name server did not answer within N s: ...".
[[nodiscard]] std::string lookupTimedOutText(const std::string& name, int limitMs);

}  // namespace orvane
