#include "flashrun/UpdateFile.h"

#include "flashrun/FlashRun.h"

#include <sys/stat.h>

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
    return true;
}

void UpdateFile::close()
{
    if (file_ == nullptr) return;
    std::fclose(file_);
    file_ = nullptr;
}

UpdateFile::Read UpdateFile::readLine(std::string& line)
{
    line.clear();
    if (file_ == nullptr) return Read::End;
    bool tooLong = false;
    // Characters gather in a small buffer and join the line a block at a
    // time: one append per line instead of one per character.
    char block[256];
    std::size_t held = 0;
    int c;
    while ((c = getc_unlocked(file_)) != EOF) {
        if (line.size() + held < MaxLineLength) {
            block[held++] = static_cast<char>(c);
            if (held == sizeof block) {
                line.append(block, held);
                held = 0;
            }
        } else {
            tooLong = true;
        }
        if (c == '\n') break;
    }
    line.append(block, held);
    if (std::ferror(file_)) return Read::Error;
    if (line.empty()) return Read::End;
    return tooLong ? Read::TooLong : Read::Line;
}

}  // namespace orvane
