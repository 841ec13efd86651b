#pragma once
// radio-sim as a separate program, on a pseudo-terminal or on UDP inside a
// network namespace, always keeping its flash in an image file (saved when
// it ends) and its statistics on stderr.

#include "ChildProcess.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvane::e2e {

class SimulatedRadio {
public:
    // radio-sim on a new pseudo-terminal; nothing (and why in whyNot) when
    // it gives no device path in time.
    [[nodiscard]] static std::unique_ptr<SimulatedRadio> onPty(const std::vector<std::string>& args,
                                                               const std::string& dir, std::string& whyNot,
                                                               std::uint32_t flashBase = 0);
    // radio-sim on UDP port `port` of `address`, inside the named namespace.
    [[nodiscard]] static std::unique_ptr<SimulatedRadio>
    onUdp(const std::string& namespaceName, const std::string& address, int port, int passcode,
          const std::vector<std::string>& args, const std::string& dir, std::string& whyNot,
          std::uint32_t flashBase = 0);
    ~SimulatedRadio() = default;

    // The pty's device path ("" on UDP).
    [[nodiscard]] const std::string& device() const { return device_; }
    // The UDP port radio-sim serves (0 on a pty); with port 0 asked, the one the system picked.
    [[nodiscard]] int udpPort() const { return udpPort_; }
    [[nodiscard]] const std::string& flashImage() const { return flashImage_; }
    [[nodiscard]] std::uint32_t flashBase() const { return flashBase_; }
    [[nodiscard]] bool running() { return process_->running(); }
    // Ends the radio as an operator would (SIGTERM): it saves its flash image
    // and writes its statistics. Its exit status; nothing when it had to be killed.
    std::optional<int> stop();
    // What radio-sim wrote on stderr (its statistics once stopped).
    [[nodiscard]] std::string diagnostics() const;

private:
    SimulatedRadio(std::vector<std::string> argv, const std::string& dir, std::uint32_t flashBase);

    std::string out_;
    std::string err_;
    std::string flashImage_;
    std::uint32_t flashBase_;
    std::unique_ptr<ChildProcess> process_;
    std::string device_;
    int udpPort_ = 0;
};

// radio-sim's count of records verified that did not match, from its statistics.
[[nodiscard]] long mismatchedRecords(const std::string& diagnostics);

}  // namespace orvane::e2e
