#pragma once
// comms.txt: the engineer's trace of one run, with UTC millisecond time
// stamps. Written in text mode as on the system it was made for: every LF
// is stored as CR LF (a line of the update file that already ends in CR LF
// is stored ending in CR CR LF). Writes are buffered, never flushed per line.

#include "eventloop/Clock.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace orvane {

class CommsLog {
public:
    explicit CommsLog(const Clock& clock) : clock_(clock) {}
    ~CommsLog() { close(); }
    CommsLog(const CommsLog&) = delete;
    CommsLog& operator=(const CommsLog&) = delete;

    // Creates or empties the file at path and writes "Log File Begin". A
    // failure is not reported: the log then stays closed.
    void open(const std::string& path);
    void close();
    // Pushes buffered lines to disk (a run that stops without being closed).
    void flush();
    [[nodiscard]] bool isOpen() const { return file_ != nullptr; }

    void traceSent(std::string_view text);
    void traceReceived(std::string_view text);
    void traceEvent(std::string_view source, std::string_view text);
    // Text written as it stands (LF still stored as CR LF), without a time stamp.
    void writeRaw(std::string_view text);

    // "%02u:%02u:%02u:%04u" of the UTC time of day.
    [[nodiscard]] static std::string timeStamp(std::int64_t utcMillis);

private:
    void writeStamped(std::string_view middle, std::string_view text, std::string_view end);

    const Clock& clock_;
    std::FILE* file_ = nullptr;
    std::string scratch_;
};

// Hex dumps for the trace: bytes sent as "%02x " and bytes received as "%02hX ".
[[nodiscard]] std::string hexDumpSent(const std::uint8_t* bytes, int count);
[[nodiscard]] std::string hexDumpReceived(const std::uint8_t* bytes, int count);

}  // namespace orvane
