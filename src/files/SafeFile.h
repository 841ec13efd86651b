#pragma once
// Opening the files a user or a neighbour names, safely: a FIFO, a device or
// a directory put where a file should be is refused instead of blocking the
// program or being read without end, and a file to be written is never
// reached through a symbolic link, so a planted link cannot make the program
// overwrite somebody else's file. Every failure comes back as words.

#include <cstddef>
#include <string>

namespace orvane::files {

// What went wrong with a path: an errno value, or one of the two problems
// the system has no number for.
struct FileFault {
    static constexpr int NotRegular = -1;  // a FIFO, device, socket or directory
    static constexpr int TooLarge = -2;    // longer than the limit the caller gave

    int error = 0;
    std::size_t limit = 0;  // the limit, for the words of TooLarge

    [[nodiscard]] bool ok() const { return error == 0; }
    explicit operator bool() const { return error != 0; }
    // "not a regular file", "larger than 1048576 bytes", or the system's words.
    [[nodiscard]] std::string words() const;
};

// Reads the whole regular file at path (a symbolic link to one is followed)
// into content. A file larger than maxBytes is refused. The open never waits
// on a FIFO or a device.
FileFault readRegularFile(const std::string& path, std::size_t maxBytes, std::string& content);

// Opens path for writing, creating it (mode 0666 less the umask) when it is
// not there. The last component is never followed when it is a symbolic link
// (ELOOP, "is a symbolic link"), and only a regular file is accepted; the open
// never waits on a FIFO. The file is not emptied: the caller may first want
// to lock it. Returns the descriptor (close-on-exec, blocking) or -1 with the
// fault set.
int openRegularForWriting(const std::string& path, FileFault& fault);

// True when both paths name one existing file (same device and inode), however
// they are spelt or linked.
[[nodiscard]] bool sameFile(const std::string& a, const std::string& b);

// Writes all of content to fd; 0 or the errno value of the failed write.
int writeAll(int fd, const char* bytes, std::size_t count);

}  // namespace orvane::files
