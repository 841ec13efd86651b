/*
 * Keeps an INI document as a list of lines, each holding its text and its own line end, so text()
 * rebuilds the bytes exactly as they were read. Every lookup parses lines afresh through
 * parseLineAt, which skips a leading UTF-8 byte order mark on the first line only. findKey walks
 * the lines and tracks whether the latest header names the wanted section. setValue edits a found
 * value in place; otherwise it inserts a line through insertLine, which takes its line end from
 * newLineEnd. load and save move the whole text through readRegularFile and replaceFileAtomically.
 */
#include "app/settings/IniFile.h"

#include "app/settings/AtomicFile.h"
#include "files/SafeFile.h"

#include <cerrno>

namespace orvane {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Different lengths never match; otherwise each byte is folded by lowerAscii, so only A to Z fold
// and every other byte must match exactly.
bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    }
    return true;
}

std::string_view trimBlanks(std::string_view s)
{
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Other covers blank lines, comments, and text with no '=' or with an empty name; such lines are
// never matched but are kept as they are.
enum class LineKind { Other, Section, Key };

struct ParsedLine {
    LineKind kind = LineKind::Other;
    std::string_view name;  // section or key name, trimmed
    std::size_t valueBegin = 0;
    std::size_t valueEnd = 0;
};

// Example: "  Port = COM3  " gives kind Key, name "Port" and a value span covering just "COM3"; "[
// Serial ]" gives Section with name "Serial".
ParsedLine parseLine(std::string_view text)
{
    // A lone CR before the end of the file is a line end that lost its LF.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);

    ParsedLine parsed;
    std::size_t first = 0;
    while (first < text.size() && isBlank(text[first])) ++first;
    // A line of nothing but blanks stays Other.
    if (first == text.size()) return parsed;

    const char lead = text[first];
    if (lead == ';' || lead == '#') return parsed;
    if (lead == '[') {
        std::string_view rest = text.substr(first + 1);
        // Without a ']' the whole rest of the line becomes the name; anything after a ']' is
        // ignored.
        const std::size_t close = rest.find(']');
        parsed.kind = LineKind::Section;
        parsed.name = trimBlanks(rest.substr(0, close));
        return parsed;
    }

    // Only the first '=' splits name from value, so a value may itself contain '='.
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return parsed;
    parsed.name = trimBlanks(text.substr(0, equals));
    // A line that starts with '=' has no name and is not a key.
    if (parsed.name.empty()) return parsed;
    parsed.kind = LineKind::Key;
    std::size_t begin = equals + 1;
    while (begin < text.size() && isBlank(text[begin])) ++begin;
    std::size_t end = text.size();
    while (end > begin && isBlank(text[end - 1])) --end;
    parsed.valueBegin = begin;
    parsed.valueEnd = end;
    return parsed;
}

// An editor's UTF-8 byte order mark before the first line is not part of
// that line as far as reading goes; its bytes are kept all the same.
ParsedLine parseLineAt(std::string_view text, std::size_t index)
{
    if (index == 0 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return parseLine(text);
}

}  // namespace

IniFile::IniFile(std::string_view text)
{
    while (!text.empty()) {
        // Each LF ends a line; a CR just before it is stored in the line end, not the text, so a
        // file that mixes endings comes back out unchanged.
        const std::size_t newline = text.find('\n');
        if (newline == std::string_view::npos) {
            // Text after the last LF becomes a line with an empty end; a file that ends in LF adds
            // no empty line.
            lines_.push_back({std::string(text), std::string()});
            break;
        }
        const bool crlf = newline > 0 && text[newline - 1] == '\r';
        const std::size_t textEnd = crlf ? newline - 1 : newline;
        lines_.push_back({std::string(text.substr(0, textEnd)), crlf ? "\r\n" : "\n"});
        text.remove_prefix(newline + 1);
    }
}

int IniFile::load(const std::string& path)
{
    // Cleared first, so every failure below leaves an empty document.
    lines_.clear();
    std::string content;
    const files::FileFault fault = files::readRegularFile(path, MaxFileBytes, content);
    // A missing file is no error: the document stays empty and setValue builds it from nothing.
    if (fault.error == ENOENT) return 0;
    if (fault) return fault.error;
    *this = IniFile(content);
    return 0;
}

int IniFile::save(const std::string& path) const { return replaceFileAtomically(path, text()); }

std::optional<IniFile::KeyHit> IniFile::findKey(std::string_view section, std::string_view key) const
{
    bool inSection = false;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const ParsedLine parsed = parseLineAt(lines_[i].text, i);
        if (parsed.kind == LineKind::Section) {
            // Every header decides again: a later section of another name ends the match, and a
            // repeat of the wanted name starts it again.
            inSection = equalsNoCase(parsed.name, section);
        } else if (parsed.kind == LineKind::Key && inSection && equalsNoCase(parsed.name, key)) {
            return KeyHit{i, parsed.valueBegin, parsed.valueEnd};
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> IniFile::findSectionHeader(std::string_view section) const
{
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const ParsedLine parsed = parseLineAt(lines_[i].text, i);
        if (parsed.kind == LineKind::Section && equalsNoCase(parsed.name, section)) return i;
    }
    return std::nullopt;
}

std::optional<std::string> IniFile::value(std::string_view section, std::string_view key) const
{
    const auto hit = findKey(section, key);
    if (!hit) return std::nullopt;
    return lines_[hit->line].text.substr(hit->valueBegin, hit->valueEnd - hit->valueBegin);
}

std::string IniFile::value(std::string_view section, std::string_view key, std::string_view fallback) const
{
    auto found = value(section, key);
    return found ? std::move(*found) : std::string(fallback);
}

void IniFile::setValue(std::string_view section, std::string_view key, std::string_view value)
{
    // Only the part before the first CR or LF is kept.
    value = value.substr(0, value.find_first_of("\r\n"));

    if (const auto hit = findKey(section, key)) {
        // Only the value's characters are swapped; the key's spelling and the blanks around the
        // value stay.
        lines_[hit->line].text.replace(hit->valueBegin, hit->valueEnd - hit->valueBegin, value);
        return;
    }

    std::string keyLine;
    keyLine.append(key).append("=").append(value);

    if (const auto header = findSectionHeader(section)) {
        // Starts at the header itself, so a section with no keys gets the new line right after its
        // header; blank and comment lines after the last key stay below the new one.
        std::size_t after = *header;
        for (std::size_t i = *header + 1; i < lines_.size(); ++i) {
            const ParsedLine parsed = parseLineAt(lines_[i].text, i);
            // The next header ends the section, so keys of a later section of the same name are
            // not considered.
            if (parsed.kind == LineKind::Section) break;
            if (parsed.kind == LineKind::Key) after = i;
        }
        insertLine(after + 1, std::move(keyLine));
        return;
    }

    std::string headerLine;
    headerLine.append("[").append(section).append("]");
    // Both go at the end, the header first; the second call sees the header as the last line.
    insertLine(lines_.size(), std::move(headerLine));
    insertLine(lines_.size(), std::move(keyLine));
}

std::string IniFile::newLineEnd() const
{
    for (const Line& line : lines_) {
        // The first non-empty end sets the style; only the last line can lack one, so an empty
        // document or a single unterminated line gives LF.
        if (!line.end.empty()) return line.end;
    }
    return "\n";
}

void IniFile::insertLine(std::size_t at, std::string text)
{
    const std::string end = newLineEnd();
    // An unterminated line before the insertion point gets an end first; otherwise the new line
    // would join it.
    if (at > 0 && lines_[at - 1].end.empty()) lines_[at - 1].end = end;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), Line{std::move(text), end});
}

std::string IniFile::text() const
{
    std::string all;
    for (const Line& line : lines_) all.append(line.text).append(line.end);
    return all;
}

}  // namespace orvane
