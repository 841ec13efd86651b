#include "report/TraceReport.h"

#include "files/SafeFile.h"
#include "flashrun/RunTexts.h"

#include <cstring>

namespace orvane::report {

namespace {

constexpr std::string_view FirstLine = "Log File Begin";
constexpr std::size_t StampLength = 13;  // "%02u:%02u:%02u:%04u"
constexpr std::int64_t DayMs = 86400000;

// The time of day in a line's stamp, or -1 when the line has none (the
// checksum-error block, a line cut short).
std::int64_t stampOf(std::string_view line)
{
    if (line.size() < StampLength) return -1;
    const auto digits = [&line](std::size_t at, std::size_t count, int& value) {
        value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (line[i] < '0' || line[i] > '9') return false;
            value = value * 10 + (line[i] - '0');
        }
        return true;
    };
    int hour = 0, minute = 0, second = 0, milli = 0;
    if (!digits(0, 2, hour) || line[2] != ':' || !digits(3, 2, minute) || line[5] != ':' ||
        !digits(6, 2, second) || line[8] != ':' || !digits(9, 4, milli))
        return -1;
    if (hour > 23 || minute > 59 || second > 59 || milli > 999) return -1;
    return ((hour * 60 + minute) * 60 + second) * std::int64_t{1000} + milli;
}

// The sources whose events the reader looks at; others are passed over.
constexpr const char* KnownSources[] = {
    texts::LinkReportSource, texts::EndOfProcessingSource, texts::EndOfActionSource, texts::CommFailureSource,
    texts::RunStoppedSource, texts::NoAnswerSource,        texts::WrongEchoSource,   texts::LinkUsedSource,
};

void splitEvent(std::string_view inner, std::string_view& source, std::string_view& text)
{
    for (const char* known : KnownSources) {
        const std::string_view name = known;
        if (inner == name || (inner.size() > name.size() && inner.substr(0, name.size()) == name &&
                              inner[name.size()] == ' ')) {
            source = name;
            text = inner.size() > name.size() ? inner.substr(name.size() + 1) : std::string_view();
            return;
        }
    }
    source = {};
    text = inner;
}

// Reads the lines in order and keeps what the report needs.
class Reader {
public:
    Reader(TraceReading& reading) : r_(reading) {}

    void line(std::string_view line)
    {
        const std::int64_t timeOfDay = stampOf(line);
        if (timeOfDay < 0) return;
        // The stamps are times of day: one that goes back by more than half
        // a day is the next day's.
        if (seenStamp_ && timeOfDay + DayMs / 2 < lastTimeOfDay_) dayStart_ += DayMs;
        seenStamp_ = true;
        lastTimeOfDay_ = timeOfDay;
        const std::int64_t ms = dayStart_ + timeOfDay;
        lastMs_ = ms;

        const std::string_view rest = line.substr(StampLength);
        if (rest.substr(0, 4) == " R< ") {
            feedTraceLine(r_.link, TraceLine::Sent, ms, {}, rest.substr(4));
        } else if (rest.substr(0, 4) == " R> ") {
            feedTraceLine(r_.link, TraceLine::Received, ms, {}, rest.substr(4));
        } else if (rest.size() >= 4 && rest.substr(0, 2) == "[[" && rest.substr(rest.size() - 2) == "]]") {
            std::string_view source, text;
            splitEvent(rest.substr(2, rest.size() - 4), source, text);
            event(ms, source, text);
        }
    }

    void finish()
    {
        // No ending line: the report runs to the last line there is.
        r_.link.end(lastMs_);
        if (r_.end == TraceEnd::NoEnding) r_.endedAtMs = lastMs_;
    }

private:
    void event(std::int64_t ms, std::string_view source, std::string_view text)
    {
        if (source == texts::LinkUsedSource) {
            if (text.substr(0, 6) == "serial") r_.link.setLink(LinkKind::Serial);
            if (text.substr(0, 3) == "UDP") r_.link.setLink(LinkKind::Udp);
            return;
        }
        if (source == texts::LinkReportSource) {
            // The run's own report stands just before its ending line, and
            // its end is the report's.
            r_.hasOwnReport = true;
            r_.link.end(ms);
            return;
        }
        if (source == texts::EndOfActionSource && r_.end == TraceEnd::Complete && !actionSeen_) {
            actionSeen_ = true;
            r_.endText += "; ";
            r_.endText += text;
            return;
        }
        TraceEnd end;
        if (source == texts::EndOfProcessingSource || source == texts::EndOfActionSource)
            end = TraceEnd::Complete;
        else if (source == texts::CommFailureSource)
            end = TraceEnd::CommFailure;
        else if (source == texts::RunStoppedSource)
            end = TraceEnd::Stopped;
        else {
            feedTraceLine(r_.link, TraceLine::Event, ms, source, text);
            return;
        }
        // The first ending counts; a later stop (a signal after a refusal)
        // changes nothing.
        r_.link.end(ms);
        if (r_.end != TraceEnd::NoEnding) return;
        r_.end = end;
        r_.endText = text;
        r_.endedAtMs = ms;
        actionSeen_ = source == texts::EndOfActionSource;
    }

    TraceReading& r_;
    bool seenStamp_ = false;
    std::int64_t lastTimeOfDay_ = 0;
    std::int64_t dayStart_ = 0;
    std::int64_t lastMs_ = 0;
    bool actionSeen_ = false;
};

std::string afterPacket(const LinkReport& link)
{
    if (link.packetsSent() == 0) return "before any packet was sent";
    return "after packet " + std::to_string(link.packetsSent()) + " (sent at " +
           CommsLog::timeStamp(link.lastSentAtMs()) + ")";
}

}  // namespace

bool readTraceText(std::string_view text, TraceReading& reading, std::string& error, std::size_t plotPoints)
{
    reading = TraceReading();
    if (text.empty()) {
        error = "empty: no line of a trace reached the disk";
        return false;
    }
    const std::size_t firstEnd = text.find('\n');
    std::string_view first = text.substr(0, firstEnd);
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    if (first != FirstLine) {
        // A trace may hold zero bytes after its first line: the lines of
        // the update file it quotes are stored as the file has them.
        error = std::memchr(text.data(), '\0', text.size()) != nullptr
                    ? "holds binary data: not a trace written by this program"
                    : "does not begin with \"Log File Begin\": not a trace written by this program";
        return false;
    }

    if (plotPoints > 0) reading.link.keepPoints(plotPoints);
    reading.link.start(LinkKind::Unknown);
    Reader reader(reading);
    std::size_t pos = firstEnd == std::string_view::npos ? text.size() : firstEnd + 1;
    while (pos < text.size()) {
        const std::size_t lf = text.find('\n', pos);
        if (lf == std::string_view::npos) {
            // The buffered trace of a program that was killed stops anywhere.
            reading.lastLineCut = true;
            break;
        }
        std::string_view line = text.substr(pos, lf - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // the trace's CR LF
        reader.line(line);
        pos = lf + 1;
    }
    reader.finish();
    return true;
}

bool readTrace(const std::string& path, TraceReading& reading, std::string& error, std::size_t plotPoints,
               std::size_t maxBytes)
{
    std::string content;
    if (const files::FileFault fault = files::readRegularFile(path, maxBytes, content)) {
        error = fault.words();
        return false;
    }
    return readTraceText(content, reading, error, plotPoints);
}

std::vector<std::string> TraceReading::endingLines() const
{
    const std::string at = CommsLog::timeStamp(endedAtMs);
    std::string line;
    switch (end) {
    case TraceEnd::Complete: line = "ended at " + at + ": the file was sent to its end; " + endText; break;
    case TraceEnd::CommFailure: line = "ended at " + at + ", " + afterPacket(link) + ": " + endText; break;
    case TraceEnd::Stopped:
        line = "ended at " + at + ", " + afterPacket(link) + ": run stopped: " + endText;
        break;
    case TraceEnd::NoEnding:
        line = "no ending line: the trace stops at " + at + ", " + afterPacket(link) +
               "; the program was killed, or the trace was cut or is still being written";
        if (lastLineCut) line += " (its last line is cut short)";
        break;
    }
    return {line};
}

}  // namespace orvane::report
