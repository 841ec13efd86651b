#pragma once
// A pseudo-terminal pair for serial tests: the port under test opens the
// slave by its path; the test plays the far end on the master. The pair's
// own slave descriptor stays open, so the slave lives on when the port
// closes it, and it shares the slave's termios with the port.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::testing {

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // Empty when the pair could not be made (the test then skips, saying why).
    [[nodiscard]] const std::string& failure() const { return failure_; }
    [[nodiscard]] const std::string& slavePath() const { return slavePath_; }
    [[nodiscard]] int slaveFd() const { return slave_; }

    // Writes every byte to the master: the port receives them.
    void send(std::string_view bytes) const;
    // Reads what the port sent until `count` bytes came or limitMs passed.
    [[nodiscard]] std::string receive(std::size_t count, int limitMs) const;
    // Reads what the master holds now, without waiting.
    [[nodiscard]] std::size_t drain() const;
    // Bytes waiting on the slave side that nobody has read yet.
    [[nodiscard]] int pendingOnSlave() const;
    // True once `count` bytes wait on the slave side (at most limitMs).
    [[nodiscard]] bool waitPendingOnSlave(int count, int limitMs) const;
    // Fills the master's input until the slave cannot write any more.
    void fillSlaveOutput() const;
    // The far end goes away: the slave side sees a hang-up.
    void closeMaster();

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    std::string failure_;
};

// Milliseconds since `start`, for bounds on operations that must end in time.
[[nodiscard]] long long msSince(std::chrono::steady_clock::time_point start);

}  // namespace orvane::testing
