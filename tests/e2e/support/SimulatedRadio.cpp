/*
 * Starts radio-sim as a child process and waits until it reports where it can be reached. The
 * constructor names the stdout, stderr and flash-image files under dir from a per-process counter,
 * appends the flash and statistics options to the caller's arguments, and launches the
 * ChildProcess with its output sent to those files. onPty and onUdp then watch the stdout file for
 * a line with the prefix "PTY " or "UDP ". If none comes within StartLimitMs, they return nullptr
 * and put the stderr text in whyNot. diagnostics reads that stderr file back, and
 * mismatchedRecords pulls a count out of it.
 */
#include "SimulatedRadio.h"

#include "support/TempDir.h"

#include <cstdio>
#include <cstdlib>

namespace orvane::e2e {

namespace {

// Both factories wait up to 5 s for radio-sim's startup line before giving up.
constexpr int StartLimitMs = 5000;

// Formats the value as "0x" followed by uppercase hex digits, e.g. 4096 gives "0x1000". Sixteen
// chars hold the longest 32-bit result, "0xFFFFFFFF", plus its terminator.
std::string hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

// The image, base and stats options go after the caller's own arguments, so every radio gets them
// whatever args were passed.
std::vector<std::string> withImageAndStats(std::vector<std::string> argv, const std::string& image,
                                           std::uint32_t flashBase)
{
    argv.insert(argv.end(), {"--flash-out", image, "--flash-base", hex(flashBase), "--stats"});
    return argv;
}

}  // namespace

SimulatedRadio::SimulatedRadio(std::vector<std::string> argv, const std::string& dir, std::uint32_t flashBase)
    : flashBase_(flashBase)
{
    // Numbers every radio made in this process, so two radios sharing one dir write to separate
    // files such as radio1.out and radio2.out.
    static int serial = 0;
    const std::string stem = dir + "/radio" + std::to_string(++serial);
    out_ = stem + ".out";
    err_ = stem + ".err";
    flashImage_ = stem + "-flash.bin";
    // The child is started here in the constructor, so the factories only have to wait for its
    // output.
    process_ = std::make_unique<ChildProcess>(withImageAndStats(std::move(argv), flashImage_, flashBase),
                                              out_, err_);
}

std::unique_ptr<SimulatedRadio> SimulatedRadio::onPty(const std::vector<std::string>& args,
                                                      const std::string& dir, std::string& whyNot,
                                                      std::uint32_t flashBase)
{
    std::vector<std::string> argv = {radioSimExe()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::unique_ptr<SimulatedRadio> radio(new SimulatedRadio(argv, dir, flashBase));
    // radio-sim announces its device on stdout; the line waitForLine returns for this prefix
    // becomes device_.
    const std::optional<std::string> device = waitForLine(radio->out_, "PTY ", StartLimitMs);
    if (!device) {
        whyNot = "radio-sim gave no pseudo-terminal: " + radio->diagnostics();
        return nullptr;
    }
    radio->device_ = *device;
    return radio;
}

std::unique_ptr<SimulatedRadio> SimulatedRadio::onUdp(const std::string& namespaceName,
                                                      const std::string& address, int port, int passcode,
                                                      const std::vector<std::string>& args,
                                                      const std::string& dir, std::string& whyNot,
                                                      std::uint32_t flashBase)
{
    // `ip netns exec` runs the program in its own place, so signals reach radio-sim itself.
    std::vector<std::string> argv = {"ip",
                                     "netns",
                                     "exec",
                                     namespaceName,
                                     radioSimExe(),
                                     "--udp",
                                     std::to_string(port),
                                     "--bind",
                                     address,
                                     "--passcode",
                                     std::to_string(passcode)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::unique_ptr<SimulatedRadio> radio(new SimulatedRadio(argv, dir, flashBase));
    const std::optional<std::string> endpoint = waitForLine(radio->out_, "UDP ", StartLimitMs);
    // A colon is required because the port is read from the text after the last one.
    if (!endpoint || endpoint->find(':') == std::string::npos) {
        whyNot = "radio-sim did not start on UDP: " + radio->diagnostics();
        return nullptr;
    }
    // Parses the digits after the last colon, e.g. "host:40000" gives 40000. When port 0 was
    // asked, this is the port the system chose.
    radio->udpPort_ = std::atoi(endpoint->c_str() + endpoint->rfind(':') + 1);
    return radio;
}

// Gives the child 3000 ms to end after the termination request.
std::optional<int> SimulatedRadio::stop() { return process_->terminate(3000); }

std::string SimulatedRadio::diagnostics() const { return test::readFile(err_); }

// Looks for the first "(mismatched " and reads the decimal number after it. Returns -1 when the
// key is absent and 0 when no digits follow.
long mismatchedRecords(const std::string& diagnostics)
{
    const std::string key = "(mismatched ";
    const std::size_t at = diagnostics.find(key);
    return at == std::string::npos ? -1 : std::strtol(diagnostics.c_str() + at + key.size(), nullptr, 10);
}

}  // namespace orvane::e2e
