#pragma once
// A network namespace of the test's own, joined to the test's namespace by a
// veth pair with private addresses, for link tests whose far side must not
// share the host's port space (the UDP link sends to its own port number).
//
//   std::string whyNot;
//   auto ns = NetNamespace::create(whyNot);
//   if (!ns) GTEST_SKIP() << whyNot;
//   // ns->hostAddress() (our end) and ns->insideAddress() (the far end) are
//   // the two hosts of one /30 picked at random from 10.231.0.0/16.
//   auto farSide = ns->startInside([&] { /* sockets made here live inside */ });
//   ...
//   ASSERT_TRUE(farSide.get());
//
// The namespace and both veth ends are removed when the object goes, also
// when the test fails. Creating one needs root (CAP_SYS_ADMIN and
// CAP_NET_ADMIN) and the `ip` command of iproute2; create() says which is
// missing. Traffic stays between the two ends of the pair.
//
// Names are unique per object ("orvane-" and 8 hex digits for the namespace,
// "ovh"/"ovi" and the same digits for the host and inside veth ends), so
// tests running in parallel do not collide.

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvane::test {

// A program started inside a namespace. Move-only; on destruction a program
// still running gets SIGTERM, then SIGKILL after two seconds, and is reaped.
class NamespaceProcess {
public:
    NamespaceProcess() = default;
    explicit NamespaceProcess(pid_t pid) : pid_(pid) {}
    ~NamespaceProcess();
    NamespaceProcess(NamespaceProcess&& other) noexcept;
    NamespaceProcess& operator=(NamespaceProcess&& other) noexcept;
    NamespaceProcess(const NamespaceProcess&) = delete;
    NamespaceProcess& operator=(const NamespaceProcess&) = delete;

    // False when the program could not be started.
    [[nodiscard]] bool started() const { return pid_ > 0; }
    [[nodiscard]] pid_t pid() const { return pid_; }
    // Waits at most timeoutMs for the program to end; its exit status, or
    // 128 + signal number when a signal ended it; nothing when it still runs.
    std::optional<int> wait(int timeoutMs);
    // SIGTERM, a grace of two seconds, then SIGKILL; returns as wait() does.
    std::optional<int> terminate();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

class NetNamespace {
public:
    // Makes the namespace, the veth pair and the addresses, with loopback up
    // inside. Returns nullptr and explains why in `whyNot` when this machine
    // or user cannot.
    [[nodiscard]] static std::unique_ptr<NetNamespace> create(std::string& whyNot);
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    [[nodiscard]] const std::string& name() const { return name_; }
    // The veth end in the namespace that called create(), and its address.
    [[nodiscard]] const std::string& hostInterface() const { return hostInterface_; }
    [[nodiscard]] const std::string& hostAddress() const { return hostAddress_; }
    // The veth end inside the namespace, and its address.
    [[nodiscard]] const std::string& insideInterface() const { return insideInterface_; }
    [[nodiscard]] const std::string& insideAddress() const { return insideAddress_; }
    [[nodiscard]] static constexpr int prefixLength() { return 30; }

    // Runs fn on a new thread that has joined the namespace; sockets fn
    // creates belong to it. The future's value is true once fn has returned,
    // false when the thread could not join (fn then does not run). The
    // future's destructor waits for fn, so fn must end by itself (give its
    // sockets receive time-outs). Exceptions thrown by fn reach get().
    [[nodiscard]] std::future<bool> startInside(std::function<void()> fn) const;
    // startInside(fn).get().
    [[nodiscard]] bool runInside(std::function<void()> fn) const;

    // Runs a program inside the namespace (through `ip netns exec`) and waits
    // for it: its exit status (non-zero from `ip` itself when the program
    // cannot be started), or -1 when it could not be forked or was killed.
    // `output`, when given, receives its stdout and stderr.
    [[nodiscard]] int runCommand(const std::vector<std::string>& argv, std::string* output = nullptr) const;
    // Starts a program inside the namespace without waiting for it.
    [[nodiscard]] NamespaceProcess spawn(const std::vector<std::string>& argv) const;

private:
    NetNamespace() = default;

    std::string name_;
    std::string hostInterface_;
    std::string insideInterface_;
    std::string hostAddress_;
    std::string insideAddress_;
    bool namespaceMade_ = false;
    bool pairMade_ = false;
};

// Runs a program and waits for it. Returns its exit status, or -1 when it
// could not be started or a signal ended it; `output`, when given, receives
// what it wrote to stdout and stderr.
int runProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

}  // namespace orvane::test
