#pragma once
// The record a fleet run keeps of each radio: one JSON object on one line,
// for --results (appended to a file a production line keeps) and --json
// (on standard output for a line controller). Every text is ASCII: bytes
// outside it (a garbled version reply) are written as \u00XX escapes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::cli {

struct FleetResult {
    std::int64_t startedUtcMs = 0;
    std::int64_t endedUtcMs = 0;
    std::string radio;  // the label
    std::string link;   // "serial" or "udp"
    std::string port;   // the port as given, or the IPv4 address
    std::optional<int> model;
    std::optional<std::string> versionReply;
    std::string file;
    std::string sha256;
    std::string mode;     // "update" or "verify"
    std::string outcome;  // see outcomeName
    int exitStatus = 0;
    std::optional<long long> records;  // lines of the file processed, as pane 0 counts them
    std::optional<long long> packets;  // every packet, each once (the report's count)
    std::optional<long long> resends;
    std::optional<long long> wrongEchoes;
    std::optional<std::string> trace;  // the trace as written; none when none was
    std::string reason;                // why a run did not succeed, when known
    // What went wrong with the trace ("trace not written: ...", "trace
    // incomplete: ..."); none for a trace written whole.
    std::optional<std::string> traceProblem;
};

// The result as one JSON object, without a line end.
[[nodiscard]] std::string resultJson(const FleetResult& result);

// "2026-12-13T05:13:56.123Z"
[[nodiscard]] std::string isoUtc(std::int64_t utcMs);

// text as a JSON string, quotes included.
[[nodiscard]] std::string jsonString(std::string_view text);

// The results file of a fleet, opened for appending before any radio is
// touched and held until the fleet ends, so a path that cannot take the
// results stops the fleet before it starts and the lines of one fleet all
// go to the one file that was checked.
//
// Each line goes in one write, under an exclusive lock on the file, so lines
// from several programs appending at once never interleave. A line that
// could not be written whole (a full disk, a file size limit) is cut back,
// so the file stays whole JSON lines; a file whose last line was cut short
// otherwise (a program killed while it wrote) gets a line end first, so the
// next line is never glued to it.
class ResultsFile {
public:
    ResultsFile() = default;
    ~ResultsFile();
    ResultsFile(const ResultsFile&) = delete;
    ResultsFile& operator=(const ResultsFile&) = delete;

    // Opens path for appending (and reading, to see how its last line ends),
    // creating it when missing (its folder must
    // exist). The last component is never followed when it is a symbolic
    // link, and only a regular file is accepted: a FIFO or device (a
    // terminal, /dev/stdout) is refused without waiting on it. Empty on
    // success, else why not in words.
    [[nodiscard]] std::string open(const std::string& path);
    [[nodiscard]] bool isOpen() const { return fd_ >= 0; }
    [[nodiscard]] int fd() const { return fd_; }

    // Appends line and its "\n". Empty on success, else why not in words;
    // the file then holds what it held before. Waits at most lockWaitMs for
    // another program's lock, then writes without it (one write still keeps
    // the line whole, but a failed line is then not cut back).
    [[nodiscard]] std::string append(const std::string& line, int lockWaitMs = LockWaitMs);

    static constexpr int LockWaitMs = 2000;

private:
    int fd_ = -1;
    std::string path_;
};

// Opens the results file at path, appends one line and closes it: see
// ResultsFile. Empty on success, else the reason in words.
[[nodiscard]] std::string appendResultLine(const std::string& path, const std::string& line);

}  // namespace orvane::cli
