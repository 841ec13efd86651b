/*
 * Reads and opens user-named paths without waiting on FIFOs or devices. Each open is non-blocking,
 * then fstat on the open descriptor checks for a regular file, and only then is the descriptor
 * made blocking for the real I/O. A local Descriptor closes the file on every early return unless
 * released. Every failure becomes a FileFault holding an errno value or one of two negative codes,
 * which words() turns into text.
 */
#include "files/SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orvane::files {

namespace {

// Owns one descriptor and closes it when it goes out of scope; release() hands it out and leaves
// -1, so the destructor then closes nothing.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Clears O_NONBLOCK, which only served to keep the open itself from waiting.
bool makeBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// The limit matters only for TooLarge, whose words print it.
FileFault fault(int error, std::size_t limit = 0) { return FileFault{error, limit}; }

}  // namespace

std::string FileFault::words() const
{
    switch (error) {
    case 0: return "no error";
    case NotRegular: return "not a regular file";
    case TooLarge: return "larger than " + std::to_string(limit) + " bytes";
    case ELOOP: return "is a symbolic link, or a loop of them";
    default: return std::strerror(error);
    }
}

FileFault readRegularFile(const std::string& path, std::size_t maxBytes, std::string& content)
{
    content.clear();
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return fault(errno);
    struct stat info {};
    // fstat on the descriptor, not stat on the path, so the checks concern the very file that was
    // opened.
    if (::fstat(fd.get(), &info) != 0) return fault(errno);
    if (!S_ISREG(info.st_mode)) return fault(FileFault::NotRegular);
    // Refused before any byte is read: with a limit of 1048576, a 2 MB file gives TooLarge naming
    // 1048576.
    if (static_cast<unsigned long long>(info.st_size) > maxBytes) return fault(FileFault::TooLarge, maxBytes);
    if (!makeBlocking(fd.get())) return fault(errno);

    content.reserve(static_cast<std::size_t>(info.st_size));
    char block[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd.get(), block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fault(errno);
        // End of file: the default FileFault has error 0, so ok() holds and content has the whole
        // file.
        if (got == 0) return {};
        // The file may grow while it is read: the limit holds for what is read.
        if (content.size() + static_cast<std::size_t>(got) > maxBytes) {
            // Cleared so that a refused file never leaves part of its bytes in content.
            content.clear();
            return fault(FileFault::TooLarge, maxBytes);
        }
        content.append(block, static_cast<std::size_t>(got));
    }
}

int openRegularForWriting(const std::string& path, FileFault& result)
{
    result = {};
    Descriptor fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        const int error = errno;
        // A FIFO with no reader refuses a non-blocking open with ENXIO; say
        // what it is rather than "no such device".
        struct stat info {};
        const bool fifo = error == ENXIO && ::lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
        result = fault(fifo ? FileFault::NotRegular : error);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        result = fault(errno);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        result = fault(FileFault::NotRegular);
        return -1;
    }
    if (!makeBlocking(fd.get())) {
        result = fault(errno);
        return -1;
    }
    // The caller now owns the descriptor and must close it.
    return fd.release();
}

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat first {};
    struct stat second {};
    // A path that is missing or cannot be examined gives false, not an error.
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

int writeAll(int fd, const char* bytes, std::size_t count)
{
    // A count of 0 writes nothing and returns 0.
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write that takes no bytes while some remain is reported as EIO, so the loop cannot
        // spin.
        if (written == 0) return EIO;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return 0;
}

}  // namespace orvane::files
