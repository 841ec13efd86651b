// A comms.txt as found on disk through the trace reader: the input is the
// file's bytes, read from memory (readTraceText) and from a file (readTrace).
//
// What must hold: the reader refuses exactly the texts that do not begin
// with the line "Log File Begin", saying whether they are empty or binary;
// every other text is read to its end, zero bytes and all (a trace quotes
// update-file lines as they are). Its figures are those of a plain
// reading of the same lines kept beside it here (every answer time in a
// list, every packet's repeats on its own, no cap): packets each counted
// once, resends and wrong echoes, answers, the lower median and the slowest
// with its packet, bytes both ways, the total time, the link, how and when
// the trace ends. A repeat never counts as a packet, so the sent lines are
// at most the packets plus the repeats asked for. The plot points never
// exceed the cap, each holds the packets it says it does with their slowest
// answer and repeats, and keeping them changes no figure. The ending is
// one line; reading the same text again, or from a file, gives the same lines.

#include "FuzzSupport.h"
#include "flashrun/RunTexts.h"
#include "report/TraceReport.h"
#include "support/TempDir.h"

#include <algorithm>
#include <limits>

using namespace orvane;
using namespace orvane::fuzz;
using orvane::report::TraceEnd;
using orvane::report::TraceReading;

namespace {

constexpr std::int64_t DayMs = 24LL * 3600 * 1000;

// One packet's share of the plot, before points are shared.
struct PacketFigures {
    int slowestMs = -1;
    int resends = 0;
    int wrongEchoes = 0;
};

// The plain reading: the lines in order, every figure kept whole.
struct Plain {
    bool accepted = false;
    bool lastLineCut = false;
    bool hasOwnReport = false;
    LinkKind link = LinkKind::Unknown;
    TraceEnd end = TraceEnd::NoEnding;
    std::string endText;  // the first ending line's text
    std::int64_t endedAtMs = 0;
    std::int64_t lastMs = 0;
    bool counting = true;
    std::int64_t countedUntilMs = 0;

    std::int64_t sentLines = 0;  // counted " R< " lines: packets and repeats
    std::int64_t packets = 0;
    std::int64_t repeatsAsked = 0;
    int resends = 0;
    int wrongEchoes = 0;
    bool repeatNext = false;
    bool awaiting = false;
    bool anySent = false;
    std::int64_t firstSentAt = 0;
    std::int64_t lastSentAt = 0;
    std::int64_t lastSentPacket = 0;
    std::int64_t bytesSent = 0;
    std::int64_t bytesReceived = 0;
    std::vector<int> answers;
    int slowestMs = 0;
    std::int64_t slowestPacket = 0;
    std::int64_t slowestSentAt = 0;
    std::vector<PacketFigures> perPacket;  // packet n at n - 1
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "HH:MM:SS:MMMM", a real time of day, at the start of the line; -1 otherwise.
std::int64_t plainStamp(std::string_view line)
{
    if (line.size() < 13) return -1;
    static constexpr char form[] = "dd:dd:dd:dddd";
    for (std::size_t i = 0; i < 13; ++i)
        if (form[i] == 'd' ? !isDigit(line[i]) : line[i] != form[i]) return -1;
    const auto number = [&line](std::size_t at, std::size_t n) {
        std::int64_t v = 0;
        for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (line[i] - '0');
        return v;
    };
    const std::int64_t h = number(0, 2), m = number(3, 2), s = number(6, 2), ms = number(9, 4);
    if (h >= 24 || m >= 60 || s >= 60 || ms >= 1000) return -1;
    return h * 3600000 + m * 60000 + s * 1000 + ms;
}

bool startsWith(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

void stopCounting(Plain& p, std::int64_t ms)
{
    if (!p.counting) return;
    p.counting = false;
    p.countedUntilMs = ms;
}

void plainEvent(Plain& p, std::int64_t ms, std::string_view inner)
{
    // The event's source and its text after one blank.
    const auto is = [&inner](const char* source, std::string_view& text) {
        const std::string_view name = source;
        if (inner == name) {
            text = {};
            return true;
        }
        if (!startsWith(inner, name) || inner.size() == name.size() || inner[name.size()] != ' ')
            return false;
        text = inner.substr(name.size() + 1);
        return true;
    };
    std::string_view text;
    if (is(texts::LinkUsedSource, text)) {
        if (startsWith(text, "serial")) p.link = LinkKind::Serial;
        if (startsWith(text, "UDP")) p.link = LinkKind::Udp;
        return;
    }
    if (is(texts::LinkReportSource, text)) {
        p.hasOwnReport = true;
        stopCounting(p, ms);
        return;
    }
    TraceEnd end = TraceEnd::NoEnding;
    if (is(texts::EndOfProcessingSource, text) || is(texts::EndOfActionSource, text))
        end = TraceEnd::Complete;
    else if (is(texts::CommFailureSource, text))
        end = TraceEnd::CommFailure;
    else if (is(texts::RunStoppedSource, text))
        end = TraceEnd::Stopped;
    if (end != TraceEnd::NoEnding) {
        stopCounting(p, ms);
        if (p.end == TraceEnd::NoEnding) {
            p.end = end;
            p.endText = std::string(text);
            p.endedAtMs = ms;
        }
        return;
    }
    if (!p.counting) return;
    if (is(texts::NoAnswerSource, text)) {
        ++p.resends;
        p.repeatNext = true;
        if (p.packets > 0) ++p.perPacket[p.packets - 1].resends;
    } else if (is(texts::WrongEchoSource, text)) {
        ++p.wrongEchoes;
        p.repeatNext = text.find("sent again") != std::string_view::npos;
        if (p.packets > 0) ++p.perPacket[p.packets - 1].wrongEchoes;
    }
}

void plainLine(Plain& p, std::string_view line, std::int64_t& dayStart, std::int64_t& lastOfDay, bool& seen)
{
    const std::int64_t ofDay = plainStamp(line);
    if (ofDay < 0) return;
    // A stamp more than half a day before the last one is the next day's.
    if (seen && lastOfDay - ofDay > DayMs / 2) dayStart += DayMs;
    seen = true;
    lastOfDay = ofDay;
    const std::int64_t ms = dayStart + ofDay;
    p.lastMs = ms;
    const std::string_view rest = line.substr(13);
    if (startsWith(rest, " R< ")) {
        if (!p.counting) return;
        ++p.sentLines;
        if (p.repeatNext && p.packets > 0) {
            ++p.repeatsAsked;
        } else {
            ++p.packets;
            p.perPacket.emplace_back();
        }
        p.repeatNext = false;
        if (!p.anySent) p.firstSentAt = ms;
        p.anySent = true;
        p.bytesSent += static_cast<std::int64_t>((rest.size() - 4) / 3);
        p.lastSentAt = ms;
        p.lastSentPacket = p.packets;
        p.awaiting = true;
    } else if (startsWith(rest, " R> ")) {
        if (!p.counting || rest.back() != '\r') return;
        p.bytesReceived += static_cast<std::int64_t>((rest.size() - 4) / 3);
        if (!p.awaiting) return;
        p.awaiting = false;
        const std::int64_t took = std::min<std::int64_t>(std::max<std::int64_t>(ms - p.lastSentAt, 0),
                                                         std::numeric_limits<int>::max());
        const int answerMs = static_cast<int>(took);
        p.answers.push_back(answerMs);
        if (p.answers.size() == 1 || answerMs > p.slowestMs) {
            p.slowestMs = answerMs;
            p.slowestPacket = p.lastSentPacket;
            p.slowestSentAt = p.lastSentAt;
        }
        PacketFigures& f = p.perPacket[p.lastSentPacket - 1];
        f.slowestMs = std::max(f.slowestMs, answerMs);
    } else if (rest.size() >= 4 && startsWith(rest, "[[") && rest.substr(rest.size() - 2) == "]]") {
        plainEvent(p, ms, rest.substr(2, rest.size() - 4));
    }
}

Plain readPlainly(std::string_view text)
{
    Plain p;
    const std::size_t firstLf = text.find('\n');
    std::string_view first = text.substr(0, firstLf);
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    p.accepted = first == "Log File Begin";
    if (!p.accepted) return p;
    std::int64_t dayStart = 0, lastOfDay = 0;
    bool seen = false;
    std::string_view rest = firstLf == std::string_view::npos ? std::string_view() : text.substr(firstLf + 1);
    while (!rest.empty()) {
        const std::size_t lf = rest.find('\n');
        if (lf == std::string_view::npos) {
            p.lastLineCut = true;
            break;
        }
        std::string_view line = rest.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        plainLine(p, line, dayStart, lastOfDay, seen);
        rest.remove_prefix(lf + 1);
    }
    stopCounting(p, p.lastMs);
    if (p.end == TraceEnd::NoEnding) p.endedAtMs = p.lastMs;
    return p;
}

std::string endName(TraceEnd end)
{
    switch (end) {
    case TraceEnd::Complete: return "complete";
    case TraceEnd::CommFailure: return "communication failure";
    case TraceEnd::Stopped: return "stopped";
    case TraceEnd::NoEnding: return "no ending";
    }
    return "?";
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += "\n  " + line;
    return text;
}

#define SAME(got, want, what)                                                                                \
    FUZZ_CHECK((got) == (want), std::string(what) + ": the reader gives " + std::to_string(got) +            \
                                    ", the lines give " + std::to_string(want))

void checkFigures(const LinkReport& link, const Plain& p)
{
    FUZZ_CHECK(link.started() && link.ended(), "the report was not started and ended");
    SAME(link.packetsSent(), p.packets, "packets");
    SAME(link.resendsAfterSilence(), p.resends, "resends after silence");
    SAME(link.wrongEchoes(), p.wrongEchoes, "wrong echoes");
    SAME(link.answers(), static_cast<std::int64_t>(p.answers.size()), "answers");
    SAME(link.bytesSent(), p.bytesSent, "bytes sent");
    SAME(link.bytesReceived(), p.bytesReceived, "bytes received");
    SAME(link.lastSentAtMs(), p.lastSentAt, "last packet sent at");
    SAME(static_cast<int>(link.link()), static_cast<int>(p.link), "link");
    const std::int64_t total =
        p.packets == 0 ? 0 : std::max<std::int64_t>(p.countedUntilMs - p.firstSentAt, 0);
    SAME(link.totalMs(), total, "total time");

    // A repeat keeps its packet's number: what was sent beyond the packets
    // is what the silences and wrong echoes asked to repeat.
    FUZZ_CHECK(link.packetsSent() <= p.sentLines, "more packets than sent lines");
    FUZZ_CHECK(p.sentLines - link.packetsSent() <=
                   static_cast<std::int64_t>(link.resendsAfterSilence()) + link.wrongEchoes(),
               std::to_string(p.sentLines) + " sent lines are more than " +
                   std::to_string(link.packetsSent()) + " packets and " +
                   std::to_string(link.resendsAfterSilence() + link.wrongEchoes()) + " repeats");
    FUZZ_CHECK(link.answers() <= p.sentLines, "more answers than sent lines");
    FUZZ_CHECK(link.distinctAnswerTimes() <= static_cast<std::size_t>(link.answers()),
               "more distinct answer times than answers");

    std::vector<int> sorted = p.answers;
    std::sort(sorted.begin(), sorted.end());
    const int median = sorted.empty() ? 0 : sorted[(sorted.size() - 1) / 2];
    SAME(link.medianAnswerMs(), median, "lower median");
    SAME(link.slowestAnswerMs(), p.slowestMs, "slowest answer");
    FUZZ_CHECK(link.medianAnswerMs() <= link.slowestAnswerMs(), "the median above the slowest");
    SAME(link.slowestPacket(), p.slowestPacket, "packet of the slowest answer");
    SAME(link.slowestSentAtMs(), p.slowestSentAt, "slowest answer's packet sent at");
    FUZZ_CHECK(link.slowestPacket() <= link.packetsSent(), "the slowest answer's packet was never sent");
}

void checkReading(const TraceReading& r, const Plain& p)
{
    checkFigures(r.link, p);
    FUZZ_CHECK(r.end == p.end, "the reader ends " + endName(r.end) + ", the lines " + endName(p.end));
    SAME(r.endedAtMs, p.endedAtMs, "ended at");
    FUZZ_CHECK(startsWith(r.endText, p.endText), "ending text \"" + printable(r.endText) +
                                                     "\" is not the ending line's \"" + printable(p.endText) +
                                                     "\"");
    FUZZ_CHECK(r.lastLineCut == p.lastLineCut, "last line cut: " + std::to_string(r.lastLineCut));
    FUZZ_CHECK(r.hasOwnReport == p.hasOwnReport, "own report: " + std::to_string(r.hasOwnReport));

    const std::vector<std::string> lines = r.link.lines();
    FUZZ_CHECK(lines.size() == 3,
               "the report has " + std::to_string(lines.size()) + " lines" + joined(lines));
    FUZZ_CHECK(startsWith(lines[0], std::to_string(p.packets) + " packet"), "first line:" + joined(lines));
    FUZZ_CHECK((lines[1] == "no answer traced") == p.answers.empty(), "second line:" + joined(lines));
    FUZZ_CHECK(startsWith(lines[2], "total time "), "third line:" + joined(lines));

    const std::vector<std::string> ending = r.endingLines();
    FUZZ_CHECK(ending.size() == 1 && !ending[0].empty(), "ending lines:" + joined(ending));
    const std::string at = CommsLog::timeStamp(r.endedAtMs);
    const std::string head =
        r.end == TraceEnd::NoEnding ? "no ending line: the trace stops at " + at : "ended at " + at;
    FUZZ_CHECK(startsWith(ending[0], head), "ending line \"" + ending[0] + "\" is not \"" + head + "...\"");
    // An ending line's own words close the line; without one, whether the last line was cut.
    const auto endsWith = [&ending](std::string_view tail) {
        return ending[0].size() >= tail.size() &&
               ending[0].compare(ending[0].size() - tail.size(), tail.size(), tail) == 0;
    };
    if (r.end != TraceEnd::NoEnding)
        FUZZ_CHECK(endsWith(r.endText), "ending line \"" + ending[0] + "\" without its text");
    else
        FUZZ_CHECK(endsWith(" (its last line is cut short)") == r.lastLineCut, "ending line: " + ending[0]);
}

// The plot points against every packet's own figures: point i holds the
// packets from i * per + 1 on, per a power of two no larger than it must be.
void checkPoints(const LinkReport& link, const Plain& p, std::size_t cap)
{
    const std::vector<AnswerPoint>& points = link.points();
    const std::size_t room = std::max<std::size_t>(cap, 2);
    FUZZ_CHECK(points.size() <= room,
               std::to_string(points.size()) + " plot points over the cap of " + std::to_string(room));
    const std::int64_t per = link.packetsPerPoint();
    FUZZ_CHECK(per >= 1 && (per & (per - 1)) == 0, "packets per point " + std::to_string(per));
    const std::int64_t needed = (p.packets + per - 1) / per;
    SAME(static_cast<std::int64_t>(points.size()), needed, "plot points");
    if (per > 1) {
        const std::int64_t half = per / 2;
        FUZZ_CHECK((p.packets + half - 1) / half > static_cast<std::int64_t>(room),
                   std::to_string(per) + " packets per point where " + std::to_string(half) + " would do");
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::int64_t from = static_cast<std::int64_t>(i) * per;
        PacketFigures want;
        for (std::int64_t k = from; k < from + per && k < p.packets; ++k) {
            const PacketFigures& f = p.perPacket[static_cast<std::size_t>(k)];
            want.slowestMs = std::max(want.slowestMs, f.slowestMs);
            want.resends += f.resends;
            want.wrongEchoes += f.wrongEchoes;
        }
        const std::string where =
            " of point " + std::to_string(i) + " (" + std::to_string(per) + " per point)";
        SAME(points[i].firstPacket, from + 1, "first packet" + where);
        SAME(points[i].slowestMs, want.slowestMs, "slowest answer" + where);
        SAME(points[i].resends, want.resends, "resends" + where);
        SAME(points[i].wrongEchoes, want.wrongEchoes, "wrong echoes" + where);
    }
}

void checkSame(const TraceReading& a, const TraceReading& b, const char* what)
{
    FUZZ_CHECK(a.link.lines() == b.link.lines(),
               std::string(what) + " changes the report:" + joined(a.link.lines()) + joined(b.link.lines()));
    FUZZ_CHECK(a.endingLines() == b.endingLines(), std::string(what) + " changes the ending:" +
                                                       joined(a.endingLines()) + joined(b.endingLines()));
    FUZZ_CHECK(a.end == b.end && a.endText == b.endText && a.endedAtMs == b.endedAtMs &&
                   a.lastLineCut == b.lastLineCut && a.hasOwnReport == b.hasOwnReport,
               std::string(what) + " changes how the trace ends");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static test::TempDir dir;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Plain plain = readPlainly(text);

    TraceReading reading;
    std::string error;
    const bool accepted = report::readTraceText(text, reading, error);
    FUZZ_CHECK(accepted == plain.accepted, std::string(accepted ? "accepted" : "refused (" + error + ")") +
                                               ": " + printable(text.substr(0, 40)));
    if (!accepted) {
        // Why, in words: a file that does not begin as a trace and holds zero bytes is binary data.
        const char* why = text.empty()                                ? "empty"
                          : text.find('\0') != std::string_view::npos ? "holds binary data"
                                                                      : "does not begin with";
        FUZZ_CHECK(startsWith(error, why), "refused as \"" + error + "\", not \"" + why + "...\"");
    }

    // The same bytes on disk, within the size limit and one byte over it.
    const std::string path = dir.write("comms.txt", std::string(text));
    TraceReading fromFile;
    std::string fileError;
    FUZZ_CHECK(report::readTrace(path, fromFile, fileError, 0, size) == accepted,
               "the file is taken otherwise than its bytes: " + fileError);
    if (size > 0) {
        TraceReading tooLarge;
        std::string why;
        FUZZ_CHECK(!report::readTrace(path, tooLarge, why, 0, size - 1) && !why.empty(),
                   "a file over the limit was read");
    }
    if (!accepted) return 0;

    checkReading(reading, plain);
    checkSame(reading, fromFile, "reading from a file");
    TraceReading again;
    FUZZ_CHECK(report::readTraceText(text, again, error), "a second reading refuses: " + error);
    checkSame(reading, again, "reading again");

    // Plot points, at the cap the report command uses and at a small one
    // taken from the size (1 is raised to 2), change no figure.
    for (const std::size_t cap : {report::PlotPointCap, std::size_t{1} + size % 7}) {
        TraceReading plotted;
        FUZZ_CHECK(report::readTraceText(text, plotted, error, cap), "reading with a plot refuses: " + error);
        checkReading(plotted, plain);
        checkSame(reading, plotted, "keeping plot points");
        checkPoints(plotted.link, plain, cap);
    }
    FUZZ_CHECK(reading.link.points().empty(), "plot points kept without being asked for");
    return 0;
}
