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

void CommsLog::writeRaw(std::string_view text)
{
    if (file_ == nullptr) return;
    // Text mode of the trace: every LF is stored as CR LF.
    scratch_.clear();
    scratch_.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\n') scratch_.push_back('\r');
        scratch_.push_back(c);
    }
    std::fwrite(scratch_.data(), 1, scratch_.size(), file_);
}

std::string CommsLog::timeStamp(std::int64_t utcMillis)
{
    const std::int64_t msOfDay = ((utcMillis % 86400000) + 86400000) % 86400000;
    const unsigned hour = static_cast<unsigned>(msOfDay / 3600000);
    const unsigned minute = static_cast<unsigned>(msOfDay / 60000 % 60);
    const unsigned second = static_cast<unsigned>(msOfDay / 1000 % 60);
    const unsigned milli = static_cast<unsigned>(msOfDay % 1000);
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u:%04u", hour, minute, second, milli);
    return text;
}

void CommsLog::writeStamped(std::string_view middle, std::string_view text, std::string_view end)
{
    if (file_ == nullptr) return;
    std::string line = timeStamp(clock_.utcMillis());
    line.append(middle);
    line.append(text);
    line.append(end);
    writeRaw(line);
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
    text.reserve(static_cast<std::size_t>(count) * 3);
    for (int i = 0; i < count; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
        text.push_back(' ');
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
