#include "report/TraceReport.h"

#include "files/SafeFile.h"
#include "flashrun/RunTexts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace orvane::report {

namespace {

constexpr std::string_view FirstLine = "Log File Begin";
// The file is read in blocks of this size.
constexpr std::size_t ReadBlockBytes = std::size_t{1} << 20;

std::string notATrace(bool binary)
{
    return binary ? "holds binary data: not a trace written by this program"
                  : "does not begin with \"Log File Begin\": not a trace written by this program";
}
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

// Takes the trace in pieces of any size, as they are read, keeping only the
// line being put together: the memory does not grow with the file.
class TraceParser {
public:
    TraceParser(TraceReading& reading, std::size_t plotPoints) : reading_(reading), plotPoints_(plotPoints)
    {
        reading_ = TraceReading();
    }

    // False once the bytes show it is not a trace (why in error).
    bool feed(std::string_view bytes, std::string& error)
    {
        if (!bytes.empty()) seenBytes_ = true;
        if (bytes.find('\0') != std::string_view::npos) seenZero_ = true;
        while (!bytes.empty()) {
            const std::size_t lf = bytes.find('\n');
            const std::string_view part = bytes.substr(0, lf);
            if (!skipping_) {
                if (line_.size() + part.size() > limitOfLine()) {
                    if (!begun_) return refuse(error);
                    // No line of this program's is that long: passed over.
                    skipping_ = true;
                    line_.clear();
                } else {
                    line_.append(part);
                }
            }
            if (lf == std::string_view::npos) break;
            if (!skipping_ && !takeLine(error)) return false;
            skipping_ = false;
            line_.clear();
            bytes.remove_prefix(lf + 1);
        }
        return true;
    }

    // The end of the file. False when it was not a trace after all.
    bool finish(std::string& error)
    {
        if (!seenBytes_) {
            error = "empty: no line of a trace reached the disk";
            return false;
        }
        if (!begun_) {
            // A first line without its line end is the whole file.
            if (!takeLine(error)) return false;
        } else if (!line_.empty() || skipping_) {
            // The buffered trace of a program that was killed stops anywhere.
            reading_.lastLineCut = true;
        }
        reader_->finish();
        return true;
    }

    // Whether a zero byte was seen: a refused file that holds one is binary.
    [[nodiscard]] bool seenZero() const { return seenZero_; }
    void sawZero() { seenZero_ = true; }

private:
    [[nodiscard]] std::size_t limitOfLine() const
    {
        // A line and its CR; before the first line is whole, that line's.
        return (begun_ ? MaxTraceLineBytes : FirstLine.size()) + 1;
    }

    bool refuse(std::string& error)
    {
        error = notATrace(seenZero_);
        return false;
    }

    bool takeLine(std::string& error)
    {
        std::string_view line = line_;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // the trace's CR LF
        if (!begun_) {
            // A trace may hold zero bytes after its first line: the lines of
            // the update file it quotes are stored as the file has them.
            if (line != FirstLine) return refuse(error);
            begun_ = true;
            if (plotPoints_ > 0) reading_.link.keepPoints(plotPoints_);
            reading_.link.start(LinkKind::Unknown);
            reader_.emplace(reading_);
            return true;
        }
        if (line.size() <= MaxTraceLineBytes) reader_->line(line);
        return true;
    }

    TraceReading& reading_;
    std::size_t plotPoints_;
    std::optional<Reader> reader_;
    std::string line_;
    bool begun_ = false;
    bool skipping_ = false;
    bool seenBytes_ = false;
    bool seenZero_ = false;
};

}  // namespace

bool readTraceText(std::string_view text, TraceReading& reading, std::string& error, std::size_t plotPoints)
{
    TraceParser parser(reading, plotPoints);
    // The words for a file that is not a trace look at all of it.
    if (text.find('\0') != std::string_view::npos) parser.sawZero();
    return parser.feed(text, error) && parser.finish(error);
}

bool readTrace(const std::string& path, TraceReading& reading, std::string& error, std::size_t plotPoints,
               std::size_t maxBytes)
{
    reading = TraceReading();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = files::FileFault{errno}.words();
        return false;
    }
    const auto fail = [&](const files::FileFault& fault) {
        ::close(fd);
        error = fault.words();
        return false;
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail({errno});
    if (!S_ISREG(info.st_mode)) return fail({files::FileFault::NotRegular});
    if (static_cast<unsigned long long>(info.st_size) > maxBytes)
        return fail({files::FileFault::TooLarge, maxBytes});
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail({errno});

    TraceParser parser(reading, plotPoints);
    std::vector<char> block(ReadBlockBytes);
    std::size_t total = 0;
    bool refused = false;
    bool zeroSeen = false;
    for (;;) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail({errno});
        if (got == 0) break;
        // The file may grow while it is read: the limit holds for what is read.
        total += static_cast<std::size_t>(got);
        if (total > maxBytes) {
            reading = TraceReading();
            return fail({files::FileFault::TooLarge, maxBytes});
        }
        const std::string_view bytes(block.data(), static_cast<std::size_t>(got));
        zeroSeen = zeroSeen || bytes.find('\0') != std::string_view::npos;
        // A file found not to be a trace is read on only to tell binary data
        // from text in the words.
        if (!refused && !parser.feed(bytes, error)) refused = true;
        if (refused && zeroSeen) break;
    }
    ::close(fd);
    if (refused) {
        reading = TraceReading();
        error = notATrace(zeroSeen);
        return false;
    }
    return parser.finish(error);
}

namespace {

// The length of the UTF-8 sequence at text[at] that is a character a
// terminal shows (U+00A0 and up, not a surrogate, not overlong); 0 when
// there is none there.
std::size_t shownSequence(std::string_view text, std::size_t at)
{
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length;
    std::uint32_t code;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    if (code < 0xA0) return 0;  // the C1 controls (0x9B is a terminal's CSI)
    return length;
}

}  // namespace

std::string escapedForTerminal(std::string_view text)
{
    static constexpr char Hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out += "\\\\";
            ++i;
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
        } else if (const std::size_t length = c >= 0x80 ? shownSequence(text, i) : 0; length > 0) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += "\\x";
            out += Hex[c >> 4];
            out += Hex[c & 0x0F];
            ++i;
        }
    }
    return out;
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
