// The serial receive path: bytes written to the far end of a pseudo-terminal
// in chunks split at boundaries the input chooses, taken by reads of sizes
// the input chooses (read mode 0: what has arrived, at once) while the
// listener thread moves arrivals into the same input buffer. Every byte
// must come out once, in order, with nothing added; a carriage return among
// them must be reported to the listener as the event character.
//
// The pseudo-terminal and the open port are made once per process: opening
// one per input would make every run slow.

#include "FuzzSupport.h"
#include "links/serial/ListeningSerialDevice.h"
#include "support/PtyPair.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace orvane;
using namespace orvane::fuzz;

namespace {

class RecordingDevice final : public ListeningSerialDevice {
public:
    ~RecordingDevice() override { close(); }
    std::atomic<std::uint32_t> events{0};

protected:
    void onEvent(std::uint32_t e, std::uint32_t /*errors*/) override { events.fetch_or(e); }
};

struct Port {
    testing::PtyPair pty;
    RecordingDevice device;
    bool ready = false;

    Port()
    {
        if (!pty.failure().empty()) {
            std::fprintf(stderr, "fuzz_serial: %s\n", pty.failure().c_str());
            return;
        }
        FUZZ_CHECK(device.open(pty.slavePath()) == serial::Success, "the port does not open");
        FUZZ_CHECK(device.setupHandshaking(serial::HandshakeNone) == serial::Success, "handshaking");
        FUZZ_CHECK(device.setupReadTimeouts(serial::ReadNonBlocking) == serial::Success, "read mode 0");
        (void)device.setEventChar(0x0D, true);
        (void)device.setMask(serial::EventCharReceived | serial::EventEventChar);
        FUZZ_CHECK(device.startListener() == serial::Success, "the listener does not start");
        ready = true;
    }
};

constexpr auto Patience = std::chrono::seconds(5);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Port port;
    if (!port.ready) return 0;  // no pseudo-terminals here; said once at start

    ByteReader in(data, size);
    // Each step: a chunk of 1..64 bytes, then a read of 0..255 bytes.
    std::string written;
    std::string received;
    std::uint8_t buffer[256];
    port.device.events.store(0);
    const auto readSome = [&](std::size_t want) {
        std::size_t got = 0;
        const std::uint32_t code = port.device.read(buffer, want, &got);
        FUZZ_CHECK(code == serial::Success, "read failed with " + std::to_string(code));
        FUZZ_CHECK(got <= want, "read more than asked");
        received.append(reinterpret_cast<const char*>(buffer), got);
        FUZZ_CHECK(received.size() <= written.size(), "bytes that were never sent: " + printable(received));
    };
    while (!in.empty()) {
        const std::string chunk = in.bytes(1 + in.below(64));
        port.pty.send(chunk);
        written += chunk;
        readSome(in.take());
    }
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (received.size() < written.size() && std::chrono::steady_clock::now() < deadline) {
        readSome(sizeof buffer);
        if (received.size() < written.size()) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    FUZZ_CHECK(received == written, "sent " + std::to_string(written.size()) + " bytes, read " +
                                        std::to_string(received.size()) + ": " + printable(received) +
                                        " for " + printable(written));
    if (written.find('\r') != std::string::npos) {
        while ((port.device.events.load() & serial::EventEventChar) == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        FUZZ_CHECK((port.device.events.load() & serial::EventEventChar) != 0,
                   "a carriage return arrived and the listener was not told");
    }
    FUZZ_CHECK(port.device.listenerRunning(),
               "the listener ended: " + std::to_string(port.device.listenerResult()));
    return 0;
}
