#pragma once
// A whole run on the virtual clock: the engine and the reply parser wired to
// a fake operator view, a fake link that records every packet, and an
// optional scripted radio whose replies arrive as deliveries on the loop.

#include "eventloop/PollEventLoop.h"
#include "flashrun/FlashEngine.h"
#include "links/RunAssembly.h"
#include "replies/ReplyParser.h"
#include "support/FakeOperatorView.h"
#include "support/TempDir.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvane::test {

using Bytes = std::string;  // packets and replies as byte strings

class FakeLink : public LinkOperations {
public:
    void open() override { ++opens; }
    bool hasSocket() const override { return socket; }
    bool serialPortOpen() const override { return portOpen; }
    void send(const std::uint8_t* bytes, int count) override;
    void purge() override { ++purges; }
    void switchToSoftwareHandshake() override { ++softwareHandshakes; }
    void close() override { ++closes; }

    std::vector<Bytes> sent;
    int opens = 0, closes = 0, purges = 0, softwareHandshakes = 0;
    bool socket = false;
    bool portOpen = true;  // the serial port opened
    std::function<void(const Bytes&)> onSend;
};

class EngineHarness : public WindowServices {
public:
    EngineHarness();
    EngineHarness(const EngineHarness&) = delete;
    EngineHarness& operator=(const EngineHarness&) = delete;

    void startTimer(int timerId, int periodMs) override;
    void stopTimer(int timerId) override;
    void sendNextLine() override { engine.pumpNextLine(); }

    // Writes an update file into the scratch folder and has the file dialog choose it.
    std::string chooseFile(const std::string& name, const std::string& content);
    // One delivery from the radio, as a link hands it to the parser.
    void deliver(const Bytes& bytes);
    // The radio answers each packet with what reply() returns (nothing: silence).
    void setRadio(std::function<std::vector<Bytes>(const Bytes& packet)> reply);
    // Runs the loop until the run is over (a notice, a refusal) or the limit.
    void runUntilSettled(std::int64_t limitMs = 30 * 60 * 1000);
    [[nodiscard]] std::string comms() const { return readFile(commsPath); }
    // The hex text of the " R< " lines of comms.txt, in order.
    [[nodiscard]] std::vector<std::string> tracedSent() const;

    PollEventLoop loop{PollEventLoop::TimeBase::Virtual};
    FakeOperatorView view;
    FakeLink link;
    Settings settings;
    RunAssembly assembly{link, view, *this, settings, loop};
    FlashEngine& engine = assembly.engine();
    ReplyParser& parser = assembly.parser();
    TempDir dir;
    std::string commsPath;
    std::vector<std::pair<int, std::int64_t>> timerStarts;  // (id, period)
};

// Helpers to write packets readably.
[[nodiscard]] Bytes bytesOf(std::initializer_list<int> values);
[[nodiscard]] std::string hexOf(const Bytes& bytes);

}  // namespace orvane::test
