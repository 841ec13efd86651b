#include "flashrun/UpdateFile.h"

#include "flashrun/FlashRun.h"

namespace orvane {

bool UpdateFile::open(const std::string& path)
{
    close();
    file_ = std::fopen(path.c_str(), "rb");
    return file_ != nullptr;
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
    int c;
    while ((c = getc_unlocked(file_)) != EOF) {
        if (line.size() < MaxLineLength)
            line.push_back(static_cast<char>(c));
        else
            tooLong = true;
        if (c == '\n') break;
    }
    if (line.empty()) return Read::End;  // end of file, or a read error
    return tooLong ? Read::TooLong : Read::Line;
}

}  // namespace orvane
