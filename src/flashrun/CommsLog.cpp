#include "flashrun/CommsLog.h"

#include "files/SafeFile.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orvane {

namespace {

constexpr std::size_t LogBufferBytes = 64 * 1024;

}  // namespace

namespace {

// Other names for the trace, beside the one asked for: "comms.txt" gives
// "comms-2.txt", "comms-3.txt", ...
std::string besideName(const std::string& path, int number)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= nameStart) dot = path.size();
    return path.substr(0, dot) + "-" + std::to_string(number) + path.substr(dot);
}

constexpr int MaxBesideNames = 99;

}  // namespace

bool CommsLog::open(const std::string& path, const std::vector<SparedFile>& spare)
{
    close();
    openedPath_.clear();
    besideReason_.clear();
    failure_.clear();

    std::string firstReason;
    for (int number = 1; file_ == nullptr; ++number) {
        if (number > MaxBesideNames) {
            failure_ = path + ": " + firstReason + ", and so are the names beside it";
            return false;
        }
        const std::string candidate = number == 1 ? path : besideName(path, number);
        std::string reason;
        for (const SparedFile& kept : spare) {
            if (!kept.path.empty() && files::sameFile(candidate, kept.path))
                reason = candidate + " is " + kept.what;
        }
        if (reason.empty()) {
            files::FileFault fault;
            const int fd = files::openRegularForWriting(candidate, fault);
            if (fd < 0) {
                failure_ = candidate + ": " + fault.words();
                return false;
            }
            // The lock lives as long as the descriptor: a second run in the
            // same folder finds the trace taken and writes beside it.
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                if (::ftruncate(fd, 0) != 0 || (file_ = ::fdopen(fd, "wb")) == nullptr) {
                    failure_ = candidate + ": " + std::strerror(errno);
                    ::close(fd);
                    return false;
                }
                openedPath_ = candidate;
                besideReason_ = firstReason;
                break;
            }
            ::close(fd);
            reason = candidate + " is being written by another run";
        }
        if (number == 1) firstReason = reason;
    }
    std::setvbuf(file_, nullptr, _IOFBF, LogBufferBytes);
    writeRaw("Log File Begin\n");
    return true;
}

bool CommsLog::close()
{
    if (file_ == nullptr) return failure_.empty();
    if (std::fflush(file_) != 0) noteWriteFailure(errno);
    if (std::fclose(file_) != 0) noteWriteFailure(errno);
    file_ = nullptr;
    return failure_.empty();
}

void CommsLog::flush()
{
    if (file_ != nullptr && std::fflush(file_) != 0) noteWriteFailure(errno);
}

void CommsLog::noteWriteFailure(int error)
{
    if (failure_.empty()) failure_ = openedPath_ + ": " + std::strerror(error != 0 ? error : EIO);
}

void CommsLog::write(const std::string& bytes)
{
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) noteWriteFailure(errno);
}

namespace {

// Appends text to out with every LF stored as CR LF (the trace's text mode).
void appendTextMode(std::string& out, std::string_view text)
{
    for (std::size_t lf; (lf = text.find('\n')) != std::string_view::npos; text.remove_prefix(lf + 1)) {
        out.append(text.data(), lf);
        out.append("\r\n", 2);
    }
    out.append(text);
}

// "%02u:%02u:%02u:%04u" of the UTC time of day, into 13 characters at out.
// Written out by hand: two stamps go into the trace for every record.
void formatTimeStamp(std::int64_t utcMillis, char* out)
{
    const std::int64_t msOfDay = ((utcMillis % 86400000) + 86400000) % 86400000;
    const unsigned hour = static_cast<unsigned>(msOfDay / 3600000);
    const unsigned minute = static_cast<unsigned>(msOfDay / 60000 % 60);
    const unsigned second = static_cast<unsigned>(msOfDay / 1000 % 60);
    const unsigned milli = static_cast<unsigned>(msOfDay % 1000);
    const auto two = [](char* at, unsigned value) {
        at[0] = static_cast<char>('0' + value / 10);
        at[1] = static_cast<char>('0' + value % 10);
    };
    two(out, hour);
    out[2] = ':';
    two(out + 3, minute);
    out[5] = ':';
    two(out + 6, second);
    out[8] = ':';
    out[9] = '0';
    out[10] = static_cast<char>('0' + milli / 100);
    two(out + 11, milli % 100);
}

constexpr std::size_t TimeStampLength = 13;

}  // namespace

void CommsLog::writeRaw(std::string_view text)
{
    if (file_ == nullptr) return;
    scratch_.clear();
    appendTextMode(scratch_, text);
    write(scratch_);
}

std::string CommsLog::timeStamp(std::int64_t utcMillis)
{
    char text[TimeStampLength];
    formatTimeStamp(utcMillis, text);
    return std::string(text, TimeStampLength);
}

void CommsLog::writeStamped(std::int64_t utcMillis, std::string_view middle, std::string_view text,
                            std::string_view end)
{
    if (file_ == nullptr) return;
    // Built in the reused scratch buffer: no allocation per trace line.
    char stamp[TimeStampLength];
    formatTimeStamp(utcMillis, stamp);
    scratch_.clear();
    scratch_.append(stamp, TimeStampLength);
    appendTextMode(scratch_, middle);
    appendTextMode(scratch_, text);
    appendTextMode(scratch_, end);
    write(scratch_);
}

namespace {

constexpr const char* SentDigits = "0123456789abcdef";
constexpr const char* ReceivedDigits = "0123456789ABCDEF";

// Replaces text with the dump; its buffer is kept.
void hexDumpInto(std::string& text, const std::uint8_t* bytes, int count, const char* digits)
{
    text.clear();
    if (count <= 0) return;
    text.resize(static_cast<std::size_t>(count) * 3);
    char* out = text.data();
    for (int i = 0; i < count; ++i) {
        *out++ = digits[bytes[i] >> 4];
        *out++ = digits[bytes[i] & 0x0F];
        *out++ = ' ';
    }
}

}  // namespace

void CommsLog::tracePacketSent(const std::uint8_t* bytes, int count)
{
    hexDumpInto(packetDump_, bytes, count, SentDigits);
    traceSent(packetDump_);
}

void CommsLog::traceSent(std::string_view text)
{
    const std::int64_t now = clock_.utcMillis();
    if (listener_ != nullptr) listener_->traced(TraceLine::Sent, now, {}, text);
    writeStamped(now, " R< ", text, "\n");
}

void CommsLog::traceReceived(std::string_view text)
{
    const std::int64_t now = clock_.utcMillis();
    if (listener_ != nullptr) listener_->traced(TraceLine::Received, now, {}, text);
    writeStamped(now, " R> ", text, "\n");
}

void CommsLog::traceEvent(std::string_view source, std::string_view text)
{
    traceEventAt(clock_.utcMillis(), source, text);
}

namespace {

// An event is one line of the trace, whatever it quotes (a file's name, a
// port's name, a reply): a line break in it is written as \r or \n, so that
// nothing quoted can pass for a line of its own, a packet sent, say.
std::string oneLine(std::string_view text)
{
    if (text.find_first_of("\r\n") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

}  // namespace

void CommsLog::traceEventAt(std::int64_t utcMillis, std::string_view source, std::string_view text)
{
    const std::string shownSource = oneLine(source);
    const std::string shownText = oneLine(text);
    if (listener_ != nullptr) listener_->traced(TraceLine::Event, utcMillis, shownSource, shownText);
    if (file_ == nullptr) return;
    std::string middle = "[[";
    middle.append(shownSource);
    middle.push_back(' ');
    writeStamped(utcMillis, middle, shownText, "]]\n");
}

std::string hexDumpSent(const std::uint8_t* bytes, int count)
{
    std::string text;
    hexDumpInto(text, bytes, count, SentDigits);
    return text;
}

std::string hexDumpReceived(const std::uint8_t* bytes, int count)
{
    std::string text;
    hexDumpInto(text, bytes, count, ReceivedDigits);
    return text;
}

}  // namespace orvane
