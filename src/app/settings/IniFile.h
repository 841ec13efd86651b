#pragma once
// A small INI reader and writer that keeps the file as the operator wrote it.
//
// Reading: a "[name]" line opens a section, a "key=value" line gives a value.
// Section and key names are compared without regard to (ASCII) case and
// without the blanks around them; the blanks and tabs around a value are not
// part of it. Lines whose first non-blank character is ';' or '#' are
// comments. When a key appears more than once in a section (or in several
// sections of the same name), the first one in the file counts.
//
// Writing (setValue) changes only what it must:
//  - an existing key keeps its line, its spelling and the blanks around the
//    value; only the value's characters are replaced;
//  - a missing key is added as "KEY=value" after the last key line of the
//    first section of that name (right after the header when it has none);
//  - a missing section is added at the end of the file, followed by the key.
// Every other byte of the file stays as it was, line ends included. New lines
// end with CR LF when the file's first line end is CR LF, otherwise with LF
// (so a new file gets LF). If the file's last line has no line end and
// something is added after it, that line gets one.
//
// The class holds the text in memory; load() and save() move it to and from
// disk. save() replaces the file atomically (see AtomicFile.h).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class IniFile {
public:
    IniFile() = default;
    explicit IniFile(std::string_view text);

    // Reads the file at path. A file that does not exist gives an empty
    // document and 0; any other failure gives the errno value, or
    // files::FileFault::NotRegular (a FIFO, device or folder: never waited on
    // nor read) or files::FileFault::TooLarge (over MaxFileBytes), and leaves
    // the document empty.
    [[nodiscard]] int load(const std::string& path);
    // No settings file comes near it; /dev/zero behind a link would never end.
    static constexpr std::size_t MaxFileBytes = std::size_t{1} << 20;
    // Writes the document to path through a temporary file and a rename; 0 on
    // success, else an errno value, with the old file untouched.
    [[nodiscard]] int save(const std::string& path) const;

    // The value of the first matching key, blanks around it removed; nothing
    // when the section or key is missing.
    [[nodiscard]] std::optional<std::string> value(std::string_view section, std::string_view key) const;
    [[nodiscard]] std::string value(std::string_view section, std::string_view key,
                                    std::string_view fallback) const;

    // Sets the first matching key, or adds it. A value holding a CR or LF is
    // cut there: a line break would turn the rest into a line of its own.
    void setValue(std::string_view section, std::string_view key, std::string_view value);

    // The whole document as it would be written.
    [[nodiscard]] std::string text() const;

private:
    // One line with its line end ("\n", "\r\n" or nothing on the last line).
    struct Line {
        std::string text;
        std::string end;
    };

    struct KeyHit {
        std::size_t line;
        std::size_t valueBegin;  // value's characters within the line text
        std::size_t valueEnd;
    };

    [[nodiscard]] std::optional<KeyHit> findKey(std::string_view section, std::string_view key) const;
    [[nodiscard]] std::optional<std::size_t> findSectionHeader(std::string_view section) const;
    [[nodiscard]] std::string newLineEnd() const;
    void insertLine(std::size_t at, std::string text);

    std::vector<Line> lines_;
};

}  // namespace orvane
