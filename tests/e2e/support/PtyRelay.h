#pragma once
// A wire between the utility and radio-sim that the test can tamper with: a
// pseudo-terminal of its own for the utility, whose bytes go to radio-sim's
// pty unchanged, while each answer of the radio (up to and including its CR)
// passes through a function that may change, split or repeat it.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvane::e2e {

class PtyRelay {
public:
    // How one answer goes on to the utility: pieces written one after the
    // other, with pauseMs between them.
    struct Delivery {
        std::vector<std::string> pieces;
        int pauseMs = 0;
    };
    // answer counts from 1 in the order the radio sends them.
    using Tamper = std::function<Delivery(const std::string& answer, int number)>;

    // Opens the utility's pty and radio-sim's device; nothing (and why) when it cannot.
    [[nodiscard]] static std::unique_ptr<PtyRelay> start(const std::string& radioDevice, Tamper tamper,
                                                         std::string& whyNot);
    ~PtyRelay();
    PtyRelay(const PtyRelay&) = delete;
    PtyRelay& operator=(const PtyRelay&) = delete;

    // The device path the utility is to open.
    [[nodiscard]] const std::string& device() const { return device_; }

private:
    PtyRelay() = default;
    void run();

    int master_ = -1;     // the utility's pty, our side
    int keepSlave_ = -1;  // held open so that the utility's close does not hang up the master
    int radio_ = -1;      // radio-sim's pty, opened as a second user of its slave side
    std::string device_;
    Tamper tamper_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace orvane::e2e
