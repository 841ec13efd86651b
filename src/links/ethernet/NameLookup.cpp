#include "links/ethernet/NameLookup.h"

#include "links/LinkTexts.h"
#include "links/ethernet/SocketReasons.h"

#include <netdb.h>

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace orvane {

// What one lookup's thread and the main thread share. The thread reads the
// loop under the mutex; the main thread clears it there when it gives the
// lookup up, so the thread never posts to a loop that may be gone. owner is
// the main thread's alone.
struct NameLookup::Shared {
    std::mutex mutex;
    EventLoop* loop = nullptr;
    NameLookup* owner = nullptr;
};

NameLookup::NameLookup(EventLoop& loop, int timerId) : loop_(loop), timerId_(timerId), resolver_(lookUpName)
{
}

NameLookup::~NameLookup() { cancel(); }

void NameLookup::start(const std::string& name, Done done)
{
    cancel();
    auto lookup = std::make_shared<Shared>();
    lookup->loop = &loop_;
    lookup->owner = this;
    current_ = lookup;
    name_ = name;
    done_ = std::move(done);
    loop_.startTimer(timerId_, limitMs_, [this] { timedOut(); });

    auto work = [lookup, resolver = resolver_, name] {
        const RadioAddress answer = resolver(name);
        const std::lock_guard<std::mutex> lock(lookup->mutex);
        if (lookup->loop == nullptr) return;  // given up: the loop may be gone
        lookup->loop->post([lookup, answer] {
            if (lookup->owner != nullptr) lookup->owner->answered(lookup, answer);
        });
    };
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error& error) {
        // No thread to be had: the answer is the failure, on the main thread
        // like any other.
        loop_.post([lookup, name, code = error.code().value()] {
            if (lookup->owner != nullptr)
                lookup->owner->answered(lookup, RadioAddress{0, unresolvedText(name, EAI_SYSTEM, code)});
        });
    }
}

NameLookup::Done NameLookup::giveUp()
{
    if (!current_) return {};
    loop_.stopTimer(timerId_);
    {
        const std::lock_guard<std::mutex> lock(current_->mutex);
        current_->loop = nullptr;
    }
    current_->owner = nullptr;
    current_.reset();
    name_.clear();
    return std::exchange(done_, {});
}

// A cancelled lookup's callback is not wanted: nobody waits for it any more.
void NameLookup::cancel() { (void)giveUp(); }

void NameLookup::answered(const std::shared_ptr<Shared>& lookup, const RadioAddress& answer)
{
    if (lookup != current_) return;
    // Handed over before it is called: done may start the next lookup, or
    // show a box during which anything may happen.
    if (const Done done = giveUp()) done(answer);
}

void NameLookup::timedOut()
{
    const std::string name = name_;
    if (const Done done = giveUp()) done(RadioAddress{0, lookupTimedOutText(name, limitMs_)});
}

std::string lookupTimedOutText(const std::string& name, int limitMs)
{
    const std::string limit =
        limitMs % 1000 == 0 ? std::to_string(limitMs / 1000) : texts::filledIn("%.1f", limitMs / 1000.0);
    return texts::filledIn(texts::AddressLookupTimedOut, name.c_str(), limit.c_str());
}

}  // namespace orvane
