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
#include <vector>

namespace orvane {

// The kinds of stamped line: a packet sent (" R< "), a reply or a text about
// it (" R> "), an event ("[[source text]]").
enum class TraceLine { Sent, Received, Event };

// Told of every stamped line as it is traced, with the time in its stamp,
// also while no file is open: a report built alongside the trace sees the
// very lines and times the trace holds.
class TraceListener {
public:
    virtual ~TraceListener() = default;
    // source is empty for sent and received lines.
    virtual void traced(TraceLine kind, std::int64_t utcMillis, std::string_view source,
                        std::string_view text) = 0;
};

// A file the trace must never be written over, and what it is ("the update file").
struct SparedFile {
    std::string path;
    std::string what;
};

class CommsLog {
public:
    explicit CommsLog(const Clock& clock) : clock_(clock) {}
    ~CommsLog() { close(); }
    CommsLog(const CommsLog&) = delete;
    CommsLog& operator=(const CommsLog&) = delete;

    // Creates or empties the trace file and writes "Log File Begin". The
    // file at path is taken unless another run still writes it (it holds
    // the file's lock) or it is one of the files in spare (the update file,
    // the settings): then the trace goes beside it, to "comms-2.txt" and on,
    // and besideReason() says why. A symbolic link, FIFO or other non-regular
    // file at the name is never opened. A failure leaves the log closed, with
    // the reason in failure().
    bool open(const std::string& path, const std::vector<SparedFile>& spare = {});
    // Closes the file; false when the trace on disk is incomplete (a write or
    // the close failed, e.g. a full disk).
    bool close();
    // Pushes buffered lines to disk (a run that stops without being closed).
    void flush();
    [[nodiscard]] bool isOpen() const { return file_ != nullptr; }

    // The path of the file the last open wrote, empty when it opened none.
    [[nodiscard]] const std::string& openedPath() const { return openedPath_; }
    // Why the trace went beside the path asked for ("" when it did not).
    [[nodiscard]] const std::string& besideReason() const { return besideReason_; }
    // Why the last open or a later write failed, in words ("" when none did).
    [[nodiscard]] const std::string& failure() const { return failure_; }
    // True when the last trace is missing or incomplete on disk.
    [[nodiscard]] bool incomplete() const { return !failure_.empty(); }

    void traceSent(std::string_view text);
    // The packet's bytes as "%02x " each, dumped into a buffer kept for the
    // next packet: one for every packet of a run.
    void tracePacketSent(const std::uint8_t* bytes, int count);
    void traceReceived(std::string_view text);
    void traceEvent(std::string_view source, std::string_view text);
    // An event stamped with the given time instead of the clock's.
    void traceEventAt(std::int64_t utcMillis, std::string_view source, std::string_view text);
    // The one listener told of every stamped line; null for none.
    void setListener(TraceListener* listener) { listener_ = listener; }
    // Text written as it stands (LF still stored as CR LF), without a time stamp.
    void writeRaw(std::string_view text);

    // "%02u:%02u:%02u:%04u" of the UTC time of day.
    [[nodiscard]] static std::string timeStamp(std::int64_t utcMillis);

private:
    void writeStamped(std::int64_t utcMillis, std::string_view middle, std::string_view text,
                      std::string_view end);
    void write(const std::string& bytes);
    void noteWriteFailure(int error);

    const Clock& clock_;
    TraceListener* listener_ = nullptr;
    std::FILE* file_ = nullptr;
    std::string scratch_;
    std::string packetDump_;
    std::string openedPath_;
    std::string besideReason_;
    std::string failure_;
};

// Hex dumps for the trace: bytes sent as "%02x " and bytes received as "%02hX ".
[[nodiscard]] std::string hexDumpSent(const std::uint8_t* bytes, int count);
[[nodiscard]] std::string hexDumpReceived(const std::uint8_t* bytes, int count);

}  // namespace orvane
