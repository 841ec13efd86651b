#pragma once
// A scripted radio on the master side of a pseudo-terminal, for whole runs of
// the headless front end in-process.

#include "support/PtyPair.h"
#include "support/ScriptedRadio.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::cli {

// The radio on the master side of the pty: frames what arrives at each CR and
// answers as the script says.
class FarSide {
public:
    FarSide(orvane::testing::PtyPair& pty, orvane::test::ScriptedRadio script) : pty_(pty), script_(script)
    {
        thread_ = std::thread([this] {
            std::string pending;
            while (!stop_) {
                pending += pty_.receive(1, 20);
                std::size_t cr;
                while ((cr = pending.find('\r')) != std::string::npos) {
                    const std::string packet = pending.substr(0, cr + 1);
                    pending.erase(0, cr + 1);
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        received_.push_back(packet);
                    }
                    for (const std::string& answer : script_.answer(packet)) pty_.send(answer);
                }
            }
        });
    }
    ~FarSide()
    {
        stop_ = true;
        thread_.join();
    }
    std::vector<std::string> received()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    orvane::testing::PtyPair& pty_;
    orvane::test::ScriptedRadio script_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> received_;
    std::thread thread_;
};

}  // namespace orvane::cli
