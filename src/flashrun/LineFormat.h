#pragma once
// How the lines of an update file are told apart, and how a model takes its
// records: the one classifier that run start, the interpreter and the file
// analysis share.

#include <string_view>

namespace orvane {

enum class LineKind {
    Record,     // ':' record
    SRecord,    // 'S' record
    Comment,    // ';'
    Directive,  // '#' and a letter
    Blank,      // nothing but blanks and the line end
    Unknown,    // anything else, a record indented by blanks included
};

[[nodiscard]] LineKind lineKindOf(std::string_view line);

// The lines run start counts: ':' records, and 'S' records other than the S0
// header and the S7 trailer.
[[nodiscard]] bool isDataLine(std::string_view line);

// A line that holds a record behind leading blanks or tabs.
[[nodiscard]] bool isIndentedRecord(std::string_view line);

// Whether the model takes ':' records as text lines, and whether without
// their line feed (the model table's record-lines column).
[[nodiscard]] bool recordsGoAsText(int model);
[[nodiscard]] bool textLosesLineFeed(int model);

}  // namespace orvane
