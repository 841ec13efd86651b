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
};

// The result as one JSON object, without a line end.
[[nodiscard]] std::string resultJson(const FleetResult& result);

// "2026-12-13T05:13:56.123Z"
[[nodiscard]] std::string isoUtc(std::int64_t utcMs);

// text as a JSON string, quotes included.
[[nodiscard]] std::string jsonString(std::string_view text);

// Appends line (its "\n" added) to the results file at path in one write,
// so lines from several programs appending at once never interleave. The
// file is created when missing; a link, FIFO or device there is refused.
// Empty on success, else the reason in words.
[[nodiscard]] std::string appendResultLine(const std::string& path, const std::string& line);

}  // namespace orvane::cli
