#include "flashrun/CommsLog.h"

#include <cstdio>

namespace orvane {

namespace {

constexpr std::size_t LogBufferBytes = 64 * 1024;

}  // namespace

void CommsLog::open(const std::string& path)
{
    close();
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) return;
    std::setvbuf(file_, nullptr, _IOFBF, LogBufferBytes);
    writeRaw("Log File Begin\n");
}

void CommsLog::close()
{
    if (file_ == nullptr) return;
    std::fclose(file_);
    file_ = nullptr;
}

void CommsLog::flush()
{
    if (file_ != nullptr) std::fflush(file_);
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
    std::fwrite(scratch_.data(), 1, scratch_.size(), file_);
}

std::string CommsLog::timeStamp(std::int64_t utcMillis)
{
    char text[TimeStampLength];
    formatTimeStamp(utcMillis, text);
    return std::string(text, TimeStampLength);
}

void CommsLog::writeStamped(std::string_view middle, std::string_view text, std::string_view end)
{
    if (file_ == nullptr) return;
    // Built in the reused scratch buffer: no allocation per trace line.
    char stamp[TimeStampLength];
    formatTimeStamp(clock_.utcMillis(), stamp);
    scratch_.clear();
    scratch_.append(stamp, TimeStampLength);
    appendTextMode(scratch_, middle);
    appendTextMode(scratch_, text);
    appendTextMode(scratch_, end);
    std::fwrite(scratch_.data(), 1, scratch_.size(), file_);
}

void CommsLog::traceSent(std::string_view text) { writeStamped(" R< ", text, "\n"); }

void CommsLog::traceReceived(std::string_view text) { writeStamped(" R> ", text, "\n"); }

void CommsLog::traceEvent(std::string_view source, std::string_view text)
{
    if (file_ == nullptr) return;
    std::string middle = "[[";
    middle.append(source);
    middle.push_back(' ');
    writeStamped(middle, text, "]]\n");
}

namespace {

std::string hexDump(const std::uint8_t* bytes, int count, const char* digits)
{
    std::string text;
    if (count <= 0) return text;
    text.resize(static_cast<std::size_t>(count) * 3);
    char* out = text.data();
    for (int i = 0; i < count; ++i) {
        *out++ = digits[bytes[i] >> 4];
        *out++ = digits[bytes[i] & 0x0F];
        *out++ = ' ';
    }
    return text;
}

}  // namespace

std::string hexDumpSent(const std::uint8_t* bytes, int count) { return hexDump(bytes, count, "0123456789abcdef"); }

std::string hexDumpReceived(const std::uint8_t* bytes, int count)
{
    return hexDump(bytes, count, "0123456789ABCDEF");
}

}  // namespace orvane
