#include "flashrun/UpdateFile.h"

#include "flashrun/FlashRun.h"

#include <sys/stat.h>

#include <algorithm>

namespace orvane {

bool UpdateFile::open(const std::string& path)
{
    close();
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) return false;
    struct stat info {};
    if (::fstat(::fileno(file_), &info) != 0 || !S_ISREG(info.st_mode)) {
        close();
        return false;
    }
    if (!block_) block_ = std::make_unique<char[]>(BlockBytes);
    return true;
}

void UpdateFile::close()
{
    blockPos_ = 0;
    blockEnd_ = 0;
    if (file_ == nullptr) return;
    std::fclose(file_);
    file_ = nullptr;
}

UpdateFile::Read UpdateFile::readLine(std::string& line)
{
    line.clear();
    if (file_ == nullptr) return Read::End;
    bool tooLong = false;
    bool afterCr = false;  // the line ended in CR at the end of a block: an LF may follow
    for (;;) {
        if (blockPos_ == blockEnd_) {
            blockPos_ = 0;
            blockEnd_ = std::fread(block_.get(), 1, BlockBytes, file_);
            if (blockEnd_ == 0) {
                if (std::ferror(file_)) return Read::Error;
                break;  // the end of the file
            }
        }
        const char* start = block_.get() + blockPos_;
        const std::size_t available = blockEnd_ - blockPos_;
        if (afterCr) {
            if (start[0] == '\n') {
                if (line.size() < MaxLineLength) line.push_back('\n');
                ++blockPos_;
            }
            break;
        }
        // A line ends at LF, at CR LF, or at a CR alone (files saved with
        // CR-only line ends); its line end stays part of it.
        const char* end = start;
        const char* const stop = start + available;
        while (end != stop && *end != '\n' && *end != '\r') ++end;
        bool ended = false;
        std::size_t length = static_cast<std::size_t>(end - start);
        if (end != stop) {
            ++length;
            if (*end == '\n') {
                ended = true;
            } else if (end + 1 != stop) {
                if (end[1] == '\n') ++length;
                ended = true;
            } else {
                afterCr = true;
            }
        }
        const std::size_t room = MaxLineLength - std::min(MaxLineLength, line.size());
        if (length > room) tooLong = true;
        line.append(start, std::min(length, room));
        blockPos_ += length;
        if (ended) break;
    }
    if (line.empty()) return Read::End;
    return tooLong ? Read::TooLong : Read::Line;
}

}  // namespace orvane
