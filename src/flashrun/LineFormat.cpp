/*
 * Sorts update-file lines by their first character and, for a model, reads how its records go out
 * from the model table's record-lines column; the run, the interpreter and the file analysis all
 * share these rules.
 */
#include "flashrun/LineFormat.h"

#include "core/ModelTable.h"

namespace orvane {

namespace {

bool isBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

LineKind lineKindOf(std::string_view line)
{
    if (line.empty()) return LineKind::Blank;
    switch (line[0]) {
    case ':': return LineKind::Record;
    case 'S': return LineKind::SRecord;
    case ';': return LineKind::Comment;
    case '#': return LineKind::Directive;
    default: break;
    }
    // Only lines whose first character is none of the four marks get here: a line of nothing but
    // blanks is Blank, and anything else, a record behind a blank included, is Unknown.
    for (char c : line)
        if (!isBlankChar(c)) return LineKind::Unknown;
    return LineKind::Blank;
}

bool isDataLine(std::string_view line)
{
    if (line.empty()) return false;
    if (line[0] == ':') return true;
    return line[0] == 'S' && !(line.size() > 1 && (line[1] == '0' || line[1] == '7'));
}

bool isIndentedRecord(std::string_view line)
{
    const std::size_t first = line.find_first_not_of(" \t");
    return first != 0 && first != std::string_view::npos && (line[first] == ':' || line[first] == 'S');
}

bool recordsGoAsText(int model) { return recordLinesOf(model) != RecordLines::Binary; }

bool textLosesLineFeed(int model) { return recordLinesOf(model) == RecordLines::TextWithoutLineFeed; }

}  // namespace orvane
