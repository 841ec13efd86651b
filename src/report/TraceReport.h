#pragma once
// Reading back a comms.txt this program wrote: the link report of its run,
// computed as the run computed it (the same LinkReport, fed the same lines
// through feedTraceLine), and where the trace ends and why. A file that is
// not such a trace is refused in words, never half-read.

#include "flashrun/LinkReport.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::report {

// The largest trace read: a run of a million records of 127 data bytes, or
// of three million of 32, writes less.
inline constexpr std::size_t MaxTraceBytes = std::size_t{512} << 20;

// A line longer than this is none this program wrote (its longest, a reply
// of a whole datagram as hex, is under 200 KiB): it is passed over unkept.
inline constexpr std::size_t MaxTraceLineBytes = std::size_t{4} << 20;

// The answer-time plot (report/plot): the points it is drawn from (more
// packets share points) and its size in pixels.
inline constexpr std::size_t PlotPointCap = 4096;
inline constexpr int DefaultPlotWidth = 1200;
inline constexpr int DefaultPlotHeight = 600;
inline constexpr int MinPlotWidth = 320;
inline constexpr int MinPlotHeight = 200;
inline constexpr int MaxPlotSide = 8000;

// How the trace ends.
enum class TraceEnd {
    Complete,     // "End of Processing" and "END OF ACTION": the file was processed to its end
    CommFailure,  // "COMMUNICATION FAILURE": the radio stopped answering
    Stopped,      // "RUN STOPPED": refused, slot question cancelled, a signal
    NoEnding,     // none of them: the program was killed, or the trace was cut or is still being written
};

struct TraceReading {
    LinkReport link;
    TraceEnd end = TraceEnd::NoEnding;
    std::string endText;         // the ending lines' texts, "; " between two
    std::int64_t endedAtMs = 0;  // the ending line's time, or the last line's
    bool lastLineCut = false;    // the file stops inside a line
    bool hasOwnReport = false;   // the run wrote its own link report into the trace

    // Where and why the trace ends, as `report` prints it after the link
    // report's lines.
    [[nodiscard]] std::vector<std::string> endingLines() const;
};

// text as a terminal may show it: control characters (C0, DEL, and C1 in
// UTF-8), bytes that are no part of UTF-8 and the backslash become escapes
// ("\x1b", "\xc2\x9b", "\\"), so a trace's text can neither move the cursor,
// clear the screen nor set the window's title; other UTF-8 stays as it is.
[[nodiscard]] std::string escapedForTerminal(std::string_view text);

// Reads the trace at path (a regular file of at most maxBytes), a block at a
// time: the memory it takes does not grow with the file. False, with why in
// error, when it cannot be read or is not a trace of this program. A line
// longer than any this program writes (4 MiB) is passed over.
// plotPoints above 0 keeps that many points for a plot.
[[nodiscard]] bool readTrace(const std::string& path, TraceReading& reading, std::string& error,
                             std::size_t plotPoints = 0, std::size_t maxBytes = MaxTraceBytes);
// The same over a trace's bytes already in memory.
[[nodiscard]] bool readTraceText(std::string_view text, TraceReading& reading, std::string& error,
                                 std::size_t plotPoints = 0);

}  // namespace orvane::report
