#include "flashrun/UpdateFile.h"

#include "flashrun/FlashRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orvane
{

namespace
{

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

class Descriptor
{
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return fd_; }

  private:
    int fd_;
};

bool readWhole(int fd, std::size_t sizeHint, std::string& text)
{
    text.clear();
    text.reserve(std::min(sizeHint, UpdateFile::MaxFileBytes));
    char block[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (text.size() + static_cast<std::size_t>(got) > UpdateFile::MaxFileBytes) return false;
        text.append(block, static_cast<std::size_t>(got));
    }
}

} // namespace

bool UpdateFile::open(const std::string& path)
{
    close();
    // Non-blocking, so a FIFO put where the file should be cannot hold the open.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    struct stat info {
    };
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    std::string text;
    if (!readWhole(fd.get(), static_cast<std::size_t>(info.st_size), text)) return false;
    openText(std::move(text));
    return true;
}

void UpdateFile::openText(std::string text)
{
    text_ = std::move(text);
    start_ =
        std::string_view(text_).substr(0, ByteOrderMark.size()) == ByteOrderMark ? ByteOrderMark.size() : 0;
    pos_ = 0;
    open_ = true;
}

void UpdateFile::close()
{
    text_.clear();
    text_.shrink_to_fit();
    start_ = 0;
    pos_ = 0;
    open_ = false;
}

UpdateFile::Read UpdateFile::readLine(std::string& line)
{
    line.clear();
    if (!open_) return Read::End;
    std::size_t pos = start_ + pos_;
    const Read read = nextLine(text_, pos, line);
    pos_ = pos - start_;
    return read;
}

UpdateFile::Read nextLine(std::string_view text, std::size_t& pos, std::string& line)
{
    line.clear();
    if (pos >= text.size()) return UpdateFile::Read::End;
    // A line ends at LF, at CR LF, or at a CR alone (files saved with
    // CR-only line ends); its line end stays part of it.
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos)
        end = text.size();
    else if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
        end += 2;
    else
        end += 1;
    const std::size_t length = end - pos;
    line.assign(text.substr(pos, std::min(length, MaxLineLength)));
    pos = end;
    return length > MaxLineLength ? UpdateFile::Read::TooLong : UpdateFile::Read::Line;
}

} // namespace orvane
