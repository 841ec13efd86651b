#pragma once
// A whole run against a model radio over a channel that loses, doubles and
// delays what goes either way, on the virtual clock: the property test and
// the fuzz target of late and doubled answers share it.
//
// The model radio is written here from the protocol alone: it takes whole
// packets (as datagrams), one at a time in the order they reach it, and
// keeps a flash image: an erase ('E') empties it, an 'A' packet sets the
// segment, 'B' records and S3 records write, a text-line model reads its ':'
// lines itself. It answers every packet it takes, as a healthy radio does;
// it may stall before taking a packet (busy) and takes its time to erase.
//
// The channel gives each message (packet or answer) a fate: lost, or
// delivered once or several times, each copy after the link's latency plus
// a jitter. Copies can overtake one another within the jitter; with the
// jitter below the latency no message overtakes a whole exchange, which is
// what the answers' own contents can tell apart (docs/protocol.md).
//
// The update file is made from a seed: an erase, records of 1 to 16 bytes,
// extended addresses, comments and '#>' text, and on purpose many
// neighbouring records with the same checksum, whose echoes read alike.
// What the file puts where is worked out as it is made.

#include "support/EngineHarness.h"
#include "support/ModelFacts.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace orvane::test::channel {

using Image = std::map<std::uint32_t, std::uint8_t>;

// --- The update file ------------------------------------------------------------

struct MadeFile {
    std::string text;
    Image image;                                // what the file puts where
    int records = 0;                            // data records
    int alikePairs = 0;                         // neighbouring records with the same checksum
    std::vector<int> alikeRecordNumbers;        // the second record of each such pair, counted from 1
    std::vector<std::uint8_t> recordChecksums;  // of each data record, in order
};

inline std::string hexByte(unsigned value)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

// An Intel HEX line with its checksum and CR LF.
inline std::string intelLine(unsigned address, unsigned type, const std::vector<std::uint8_t>& data)
{
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    std::string line = ":" + hexByte(static_cast<unsigned>(data.size())) + hexByte(address >> 8) +
                       hexByte(address) + hexByte(type);
    for (std::uint8_t b : data) {
        line += hexByte(b);
        sum += b;
    }
    return line + hexByte((0x100 - (sum & 0xFF)) & 0xFF) + "\r\n";
}

inline std::uint8_t checksumOf(unsigned address, unsigned type, const std::vector<std::uint8_t>& data)
{
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    for (std::uint8_t b : data) sum += b;
    return static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
}

// What a made file holds.
struct FileShape {
    int records = 30;
    int alikeOneIn =
        6;  // about one record in so many has the checksum of the one before (real data: 1 in 256)
    bool twoErases = false;    // two '#E' lines in a row: the second answered as the first
    std::vector<int> alikeAt;  // these records (from 1) have the checksum of the one before
    bool extras = true;        // extended addresses, comments and '#>' text between records
};

inline MadeFile makeFile(std::mt19937_64& random, const FileShape& shape)
{
    MadeFile file;
    auto below = [&random](unsigned n) { return static_cast<unsigned>(random() % n); };
    file.text += "; made for the answer channel test\r\n";
    file.text += "#E010203\r\n";
    if (shape.twoErases) file.text += "#E040506\r\n";
    unsigned segment = 0;
    unsigned address = below(16) * 16;
    bool haveLast = false;
    std::uint8_t lastChecksum = 0;
    std::vector<std::uint8_t> lastData;
    unsigned lastAddress = 0;
    for (int r = 1; r <= shape.records; ++r) {
        if (shape.extras && below(12) == 0) {
            // A new segment: the radio gets an 'A' packet.
            segment = (segment + 1 + below(3)) & 0x0FFF;
            file.text += intelLine(
                0, 2, {static_cast<std::uint8_t>(segment >> 8), static_cast<std::uint8_t>(segment & 0xFF)});
            address = below(16) * 16;
            haveLast = false;
        }
        if (shape.extras && below(15) == 0) file.text += "; a comment between records\r\n";
        if (shape.extras && below(20) == 0) file.text += "#>display text\r\n";
        std::vector<std::uint8_t> data(1 + below(16));
        for (auto& b : data) b = static_cast<std::uint8_t>(random());
        if (address + data.size() > 0x10000) address = 0;
        const bool forced = std::find(shape.alikeAt.begin(), shape.alikeAt.end(), r) != shape.alikeAt.end();
        if (haveLast &&
            (forced || (shape.alikeOneIn > 0 && below(static_cast<unsigned>(shape.alikeOneIn)) == 0))) {
            // The last byte chosen so that the checksum is the one before's;
            // now and then the very bytes of the one before, elsewhere.
            if (below(8) == 0 && address != lastAddress) data = lastData;
            data.back() = 0;
            const std::uint8_t without = checksumOf(address, 0, data);
            data.back() = static_cast<std::uint8_t>(without - lastChecksum);
        }
        const std::uint8_t checksum = checksumOf(address, 0, data);
        if (haveLast && checksum == lastChecksum) {
            ++file.alikePairs;
            file.alikeRecordNumbers.push_back(r);
        }
        file.text += intelLine(address, 0, data);
        file.recordChecksums.push_back(checksum);
        for (std::size_t i = 0; i < data.size(); ++i)
            file.image[segment * 16 + address + static_cast<std::uint32_t>(i)] = data[i];
        lastChecksum = checksum;
        haveLast = true;
        lastData = data;
        lastAddress = address;
        address += static_cast<unsigned>(data.size()) + below(3);
        ++file.records;
    }
    file.text += ":00000001FF\r\n";
    return file;
}

// --- The model radio ------------------------------------------------------------

struct ModelRadio {
    int model = 720;
    int eraseMs = 0;  // an erase takes this long before its answer
    Image flash;
    bool started = false;
    std::uint32_t base = 0;
    int erases = 0;
    int packetsTaken = 0;

    [[nodiscard]] bool textLines() const { return isTextLineModel(model); }

    // Takes one packet; its answers and how long it took.
    std::vector<Bytes> take(const Bytes& p, int& busyMs)
    {
        ++packetsTaken;
        busyMs = 0;
        auto at = [&p](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(p[i])); };
        if (p == "?V\r") {
            char text[32];
            std::snprintf(text, sizeof text, "VER 1234 %03d\r", model);
            return {text};
        }
        if (p == "ZZ\r") {
            started = true;
            return {"READY\r"};
        }
        if (p.empty() || !started) return {};
        const char lead = p[0];
        if (lead == 'E' && p.size() == 6) {
            flash.clear();
            ++erases;
            busyMs = eraseMs;
            return {"E\r"};
        }
        if (lead == 'G' && p.size() == 7) return {"G\r"};
        if (lead == 'A' && p.size() == 9 && at(1) == 2) {
            base = (at(5) * 256 + at(6)) * 16;
            return {"A\r"};
        }
        if (lead == 'B' && p.size() >= 7 && p.size() == at(1) + 7u) {
            unsigned sum = 0;
            for (std::size_t i = 1; i + 2 < p.size(); ++i) sum += at(i);
            const unsigned address = at(2) * 256 + at(3);
            for (unsigned i = 0; i < at(1); ++i)
                flash[base + address + i] = static_cast<std::uint8_t>(at(5 + i));
            char echo[8];
            std::snprintf(echo, sizeof echo, ":%02X\r", (0x100 - (sum & 0xFF)) & 0xFF);
            return {echo};
        }
        if (lead == ':' && textLines()) {
            readTextLine(p);
            return {"\x06\r"};
        }
        return {};  // '#>' text and its CR
    }

private:
    void readTextLine(const Bytes& line)
    {
        auto hex = [&line](std::size_t pos) -> int {
            auto digit = [](char c) {
                if (c >= '0' && c <= '9') return c - '0';
                if (c >= 'A' && c <= 'F') return c - 'A' + 10;
                if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                return -100;
            };
            return pos + 1 < line.size() ? digit(line[pos]) * 16 + digit(line[pos + 1]) : -1;
        };
        const int count = hex(1);
        const int type = hex(7);
        if (count < 0 || type < 0) return;
        const unsigned address = static_cast<unsigned>(hex(3) * 256 + hex(5));
        if (type == 2 && count == 2) base = static_cast<std::uint32_t>((hex(9) * 256 + hex(11)) * 16);
        if (type != 0) return;
        for (int i = 0; i < count; ++i)
            flash[base + address + static_cast<unsigned>(i)] = static_cast<std::uint8_t>(hex(9 + 2 * i));
    }
};

// --- The channel ----------------------------------------------------------------

enum class Way { ToRadio, ToUtility };

// What becomes of one message: the delay of each copy that arrives (none: lost).
using Fate = std::vector<int>;
// Decides the fate of the nth message going one way (n from 1), given its bytes.
using FateOf = std::function<Fate(Way, const Bytes&, int n)>;

struct Profile {
    int lossPermille = 0;    // each way, each message
    int doublePermille = 0;  // a second copy (and rarely a third)
    int latencyMs = 2;       // every copy takes at least this long
    int jitterMs = 1;        // and up to this much more
    int stallPermille = 0;   // the radio is busy before it takes a packet (randomStalls)
    int stallMaxMs = 0;      // for up to this long (past the 5 s reply time-out at will)
    int eraseMaxMs = 0;      // an erase takes up to this long
    bool packetsToo = true;  // packets to the radio are lost and doubled too, not only answers
};

// A random fate per message, by the profile.
inline FateOf randomFates(std::mt19937_64& random, const Profile& profile)
{
    return [&random, profile](Way way, const Bytes&, int) {
        auto chance = [&random](int permille) {
            return permille > 0 && static_cast<int>(random() % 1000) < permille;
        };
        auto delay = [&] {
            return profile.latencyMs +
                   static_cast<int>(random() % static_cast<unsigned>(profile.jitterMs + 1));
        };
        const bool faulty = way == Way::ToUtility || profile.packetsToo;
        if (faulty && chance(profile.lossPermille)) return Fate{};
        Fate fate{delay()};
        if (faulty && chance(profile.doublePermille)) {
            fate.push_back(delay());
            if (chance(100)) fate.push_back(delay());
        }
        return fate;
    };
}

// Stalls by the profile: now and then the radio is busy before it takes a
// packet it has not had before, past the reply time-out at will. A repeat
// it takes at its usual pace: answers to a repeat come within the quiet
// wait, which is what they can be told apart by (docs/protocol.md).
inline std::function<int(const Bytes&, int)> randomStalls(std::mt19937_64& random, const Profile& profile)
{
    auto seen = std::make_shared<std::set<Bytes>>();
    return [&random, profile, seen](const Bytes& packet, int) {
        if (!seen->insert(packet).second) return 0;
        if (profile.stallPermille == 0 || static_cast<int>(random() % 1000) >= profile.stallPermille)
            return 0;
        return static_cast<int>(random() % static_cast<unsigned>(profile.stallMaxMs));
    };
}

struct Outcome {
    bool ended = false;    // a notice came
    bool success = false;  // and it says the radio holds the file
    std::string notice;
    std::string imageDifference;  // empty when the radio holds what the file puts where
    int packetsSent = 0;
    int lateAnswers = 0;  // "LATE ANSWER" lines in the trace
    int quietWaits = 0;   // "QUIET WAIT" lines
    std::int64_t virtualMs = 0;
    std::string comms;
};

inline std::string firstDifference(const Image& want, const Image& got)
{
    auto w = want.begin();
    auto g = got.begin();
    char text[96];
    while (w != want.end() || g != got.end()) {
        if (g == got.end() || (w != want.end() && w->first < g->first)) {
            std::snprintf(text, sizeof text, "the radio lacks the byte at %08X", w->first);
            return text;
        }
        if (w == want.end() || g->first < w->first) {
            std::snprintf(text, sizeof text, "the radio holds a byte the file does not put at %08X",
                          g->first);
            return text;
        }
        if (w->second != g->second) {
            std::snprintf(text, sizeof text, "at %08X the file has %02X, the radio %02X", w->first, w->second,
                          g->second);
            return text;
        }
        ++w;
        ++g;
    }
    return {};
}

inline int countOf(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// One run of `file` for `radio` over a channel whose fates `fateOf` gives;
// `stallMs` says before which packet the radio is busy, and how long.
class ChannelRun {
public:
    ChannelRun(ModelRadio& radio, FateOf fateOf, std::function<int(const Bytes&, int n)> stallMs)
        : radio_(radio), fateOf_(std::move(fateOf)), stallMs_(std::move(stallMs))
    {
        h.link.onSend = [this](const Bytes& packet) { carry(Way::ToRadio, packet); };
    }

    Outcome run(const MadeFile& file, std::int64_t limitMs = 48LL * 3600 * 1000)
    {
        h.engine.enableTrace();
        h.chooseFile(std::to_string(radio_.model) + "-channel.ruf", file.text);
        h.engine.runUpdate();
        const std::int64_t start = h.loop.nowMs();
        h.runUntilSettled(limitMs);
        Outcome out;
        out.virtualMs = h.loop.nowMs() - start;
        // What is still on its way arrives; the radio holds what it holds then.
        h.loop.advance(120 * 1000);
        out.ended = !h.view.notices.empty();
        if (out.ended) {
            const Notice n = h.view.notices.front();
            out.success = n == Notice::UpdateDone;
            out.notice = n == Notice::UpdateDone     ? "UpdateDone"
                         : n == Notice::UpdateFailed ? "UpdateFailed"
                         : n == Notice::CommFailure  ? "CommFailure"
                                                     : "other";
        }
        out.imageDifference = firstDifference(file.image, radio_.flash);
        out.packetsSent = static_cast<int>(h.link.sent.size());
        h.engine.closeCommsLog();
        out.comms = h.comms();
        out.lateAnswers = countOf(out.comms, "LATE ANSWER");
        out.quietWaits = countOf(out.comms, "QUIET WAIT");
        return out;
    }

    EngineHarness h;

private:
    // One-shot events on the loop, under timer ids of their own.
    void after(int ms, std::function<void()> action)
    {
        const int id = nextEventId_++;
        h.loop.startTimer(id, ms < 1 ? 1 : ms, [this, id, action] {
            h.loop.stopTimer(id);
            action();
        });
    }

    void carry(Way way, const Bytes& message)
    {
        const int n = ++counts_[static_cast<int>(way)];
        for (int delay : fateOf_(way, message, n)) {
            if (way == Way::ToRadio)
                after(delay, [this, message] { arrive(message); });
            else
                after(delay, [this, message] { h.deliver(message); });
        }
    }

    // The radio takes packets one at a time, in the order they reach it.
    void arrive(const Bytes& packet)
    {
        queue_.push_back(packet);
        if (!busy_) takeNext();
    }

    void takeNext()
    {
        if (queue_.empty()) {
            busy_ = false;
            return;
        }
        busy_ = true;
        const Bytes packet = queue_.front();
        queue_.erase(queue_.begin());
        const int stall = stallMs_ ? stallMs_(packet, ++taken_) : 0;
        after(stall, [this, packet] {
            int busyMs = 0;
            const std::vector<Bytes> answers = radio_.take(packet, busyMs);
            after(busyMs, [this, answers] {
                for (const Bytes& a : answers) carry(Way::ToUtility, a);
                takeNext();
            });
        });
    }

    ModelRadio& radio_;
    FateOf fateOf_;
    std::function<int(const Bytes&, int)> stallMs_;
    std::vector<Bytes> queue_;
    bool busy_ = false;
    int taken_ = 0;
    int counts_[2] = {0, 0};
    int nextEventId_ = 1000000;
};

}  // namespace orvane::test::channel
