#pragma once
// The update file as the run takes it: read whole when it is opened and kept
// for the run, so what is analysed, counted and sent is one and the same
// text, whatever happens to the file on disk meanwhile. Lines come back one
// at a time with their own line ends, whatever their length; a line longer
// than MaxLineLength is not kept whole: its first MaxLineLength characters
// come back flagged as too long, and the rest of it is skipped.

#include "files/SafeFile.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace orvane {

class UpdateFile {
public:
    enum class Read { Line, TooLong, End };

    // Only a regular file opens: a folder, a device or a FIFO is not an
    // update file (and opening one never waits for a writer). False too when
    // the file cannot be read to its end, so a file cut short by a failing
    // disk is never taken for a complete one.
    [[nodiscard]] bool open(const std::string& path) { return open(path, MaxFileBytes); }
    // The same with a lower size limit than MaxFileBytes.
    [[nodiscard]] bool open(const std::string& path, std::size_t maxBytes);
    // Why the last open failed, in words, and as the fault it was.
    [[nodiscard]] std::string openFailure() const { return lastFault_.words(); }
    [[nodiscard]] const files::FileFault& openFault() const { return lastFault_; }
    // The same from text already in memory (tests, fuzzing, the check).
    void openText(std::string text);
    // The same from text read once and shared: many runs of one file (a
    // fleet of radios) hold one copy, and every radio gets the same bytes.
    void openShared(std::shared_ptr<const std::string> text);
    void close();
    [[nodiscard]] bool isOpen() const { return open_; }

    // Reads the next line into line (its line end included); End after the last.
    [[nodiscard]] Read readLine(std::string& line);
    // Back to the first line.
    void rewind() { pos_ = 0; }

    // The bytes as read from disk (a leading UTF-8 byte-order mark included).
    [[nodiscard]] const std::string& contents() const { return *text_; }
    // The same bytes, to be read again from the start by another UpdateFile.
    [[nodiscard]] std::shared_ptr<const std::string> sharedContents() const { return text_; }

    // Larger files are refused: no update file comes near it.
    static constexpr std::size_t MaxFileBytes = std::size_t{1} << 30;

private:
    std::shared_ptr<const std::string> text_ = std::make_shared<const std::string>();
    std::size_t start_ = 0;  // past a leading byte-order mark
    std::size_t pos_ = 0;
    bool open_ = false;
    files::FileFault lastFault_;
};

// The file's lines one at a time, as UpdateFile gives them (for a text in memory).
[[nodiscard]] UpdateFile::Read nextLine(std::string_view text, std::size_t& pos, std::string& line);

}  // namespace orvane
