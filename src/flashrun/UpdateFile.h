#pragma once
// The update file as the run reads it: binary, one whole line at a time with
// its own line end, whatever its length. A line longer than MaxLineLength is
// not kept whole: its first MaxLineLength characters come back flagged as
// too long, and the rest of it is skipped.

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace orvane {

class UpdateFile {
public:
    enum class Read { Line, TooLong, End, Error };

    UpdateFile() = default;
    ~UpdateFile() { close(); }
    UpdateFile(const UpdateFile&) = delete;
    UpdateFile& operator=(const UpdateFile&) = delete;

    [[nodiscard]] bool open(const std::string& path);
    void close();
    [[nodiscard]] bool isOpen() const { return file_ != nullptr; }

    // Only a regular file opens: a folder or a device is not an update file.
    // Reads the next line into line (its line end included). End at the end
    // of the file; Error when reading failed, so that a file cut short by a
    // failing disk is never taken for a complete one.
    [[nodiscard]] Read readLine(std::string& line);

    // Read a block at a time: the file is read twice per run (counted, then
    // sent) one line per record.
    static constexpr std::size_t BlockBytes = 64 * 1024;

private:
    std::FILE* file_ = nullptr;
    std::unique_ptr<char[]> block_;
    std::size_t blockPos_ = 0;
    std::size_t blockEnd_ = 0;
};

}  // namespace orvane
