/*
 * Records the packets the engine sends and wires the engine, reply parser, virtual-clock loop and
 * an optional scripted radio into one run. The engine's packets reach FakeLink::send, which stores
 * each one and then hands it to onSend. setRadio installs onSend so that each answer is posted to
 * the loop and handed to the parser on a later turn. Timers the engine starts run on the loop and
 * call back into engine.onTimer. The constructor points the engine's comms log into the scratch
 * folder, which comms() and tracedSent() later read.
 */
#include "support/EngineHarness.h"

#include <sstream>

namespace orvane::test {

void FakeLink::send(const std::uint8_t* bytes, int count)
{
    sent.emplace_back(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
    // The radio script gets the stored copy, so what it answers is exactly what the test sees in
    // sent.
    if (onSend) onSend(sent.back());
}

EngineHarness::EngineHarness()
{
    commsPath = dir.file("comms.txt");
    engine.setCommsLogPath(commsPath);
}

void EngineHarness::startTimer(int timerId, int periodMs)
{
    timerStarts.emplace_back(timerId, periodMs);
    loop.startTimer(timerId, periodMs, [this, timerId] { engine.onTimer(timerId); });
}

void EngineHarness::stopTimer(int timerId) { loop.stopTimer(timerId); }

std::string EngineHarness::chooseFile(const std::string& name, const std::string& content)
{
    const std::string path = dir.write(name, content);
    view.nextFile = ChosenFile{path, name};
    return path;
}

void EngineHarness::deliver(const Bytes& bytes)
{
    // As the links do: any reply ends the wait for the version reply.
    loop.stopTimer(VersionTimerId);
    // The parser gets a zero byte just past the reply while the count passed excludes it.
    std::string withZero = bytes;
    withZero.push_back('\0');
    parser.handleReply(reinterpret_cast<const std::uint8_t*>(withZero.data()),
                       static_cast<int>(bytes.size()));
}

void EngineHarness::setRadio(std::function<std::vector<Bytes>(const Bytes& packet)> reply)
{
    link.onSend = [this, reply](const Bytes& packet) {
        // Posting instead of delivering at once makes each reply arrive after send returns, on a
        // later loop turn, as from a real link.
        for (const Bytes& answer : reply(packet)) loop.post([this, answer] { deliver(answer); });
    };
}

void EngineHarness::runUntilSettled(std::int64_t limitMs)
{
    // Ends at the first notice or alert, once the run reports the radio released, or when limitMs
    // of loop time has passed.
    loop.runUntil(
        [this] { return !view.notices.empty() || !view.alerts.empty() || engine.run().radioReleased; },
        limitMs);
}

std::vector<std::string> EngineHarness::tracedSent() const
{
    std::vector<std::string> lines;
    std::istringstream in(comms());
    std::string line;
    while (std::getline(in, line)) {
        // For example, "... R< 5a 0d" yields "5a 0d"; lines without the marker are skipped and a
        // trailing CR is dropped.
        const auto at = line.find(" R< ");
        if (at == std::string::npos) continue;
        std::string hex = line.substr(at + 4);
        if (!hex.empty() && hex.back() == '\r') hex.pop_back();
        lines.push_back(hex);
    }
    return lines;
}

Bytes bytesOf(std::initializer_list<int> values)
{
    Bytes b;
    for (int v : values) b.push_back(static_cast<char>(v));
    return b;
}

std::string hexOf(const Bytes& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        // Each byte becomes two lowercase digits and a space, e.g. 0xA5 gives "a5 ", so non-empty
        // text ends in a space.
        text.push_back(digits[c >> 4]);
        text.push_back(digits[c & 15]);
        text.push_back(' ');
    }
    return text;
}

}  // namespace orvane::test
