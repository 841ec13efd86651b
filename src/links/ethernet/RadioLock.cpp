#include "links/ethernet/RadioLock.h"

#include "links/LinkTexts.h"
#include "links/ethernet/UdpPortHolders.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace orvane {

namespace {

// A holder that has just taken the lock may not have written its name yet;
// what a refused program reads is bounded, and so are the retries when the
// file is removed under it by holders that come and go.
constexpr std::size_t MaxHolderText = 256;
constexpr int MaxAttempts = 8;

// Repeats a call that a signal interrupted.
template <typename Call>
int retrying(Call call)
{
    int result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

// The calling thread's network namespace: its inode number, 0 where /proc
// does not tell it.
unsigned long long networkNamespace()
{
    struct stat st {};
    if (::stat("/proc/thread-self/ns/net", &st) == 0 || ::stat("/proc/self/ns/net", &st) == 0)
        return static_cast<unsigned long long>(st.st_ino);
    return 0;
}

std::string dotted(std::uint32_t address)
{
    in_addr a{};
    a.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// What a program writes into the lock it holds: its process number and its name.
std::string holderRecord()
{
    return std::to_string(::getpid()) + "\n" + program_invocation_short_name + "\n";
}

// The holder a lock file names, for the refusal: "name (pid N)", or this
// program, or another program when the file does not say yet.
std::string holderOf(int fd)
{
    char buffer[MaxHolderText + 1] = {};
    const ssize_t n = ::pread(fd, buffer, MaxHolderText, 0);
    if (n <= 0) return texts::AnotherProgramOfThisUser;
    const std::string record(buffer, static_cast<std::size_t>(n));
    const std::size_t end = record.find('\n');
    if (end == std::string::npos || end == 0) return texts::AnotherProgramOfThisUser;
    char* stop = nullptr;
    const long pid = std::strtol(record.c_str(), &stop, 10);
    if (stop != record.c_str() + end || pid <= 0) return texts::AnotherProgramOfThisUser;
    std::string command = record.substr(end + 1);
    command = command.substr(0, command.find('\n'));
    // The name goes to a terminal: nothing in it may act on one.
    for (char& c : command)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    if (command.empty()) command = "process";
    std::string text = command + " (pid " + std::to_string(pid);
    if (pid == ::getpid()) text += std::string(", ") + texts::ThisProgram;
    return text + ")";
}

std::string failedText(const std::string& path, int error) { return path + ": " + std::strerror(error); }

// Opens the per-user folder, making it when missing; -1 and why when it
// cannot be used.
int openFolder(const std::string& path, std::string& why)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        why = failedText(path, errno);
        return -1;
    }
    const int fd =
        retrying([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0) {
        why = errno == ENOTDIR || errno == ELOOP ? texts::filledIn(texts::LockFolderNotFolder, path.c_str())
                                                 : failedText(path, errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why = failedText(path, errno);
    } else if (st.st_uid != ::geteuid()) {
        why = texts::filledIn(texts::LockFolderNotOwn, path.c_str(), userName(st.st_uid).c_str());
    } else if ((st.st_mode & 0077) != 0) {
        why = texts::filledIn(texts::LockFolderOpen, path.c_str(), static_cast<unsigned>(st.st_mode & 07777));
    } else {
        return fd;
    }
    ::close(fd);
    return -1;
}

}  // namespace

RadioLock::~RadioLock() { release(); }

RadioLock::RadioLock(RadioLock&& other) noexcept
    : folderFd_(std::exchange(other.folderFd_, -1)), fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)), path_(std::move(other.path_))
{
    other.name_.clear();
    other.path_.clear();
}

RadioLock& RadioLock::operator=(RadioLock&& other) noexcept
{
    if (this != &other) {
        release();
        folderFd_ = std::exchange(other.folderFd_, -1);
        fd_ = std::exchange(other.fd_, -1);
        name_ = std::move(other.name_);
        path_ = std::move(other.path_);
        other.name_.clear();
        other.path_.clear();
    }
    return *this;
}

std::string RadioLock::fileName(std::uint32_t address, int port)
{
    return "radio-udp-net" + std::to_string(networkNamespace()) + "-" + dotted(address) + "-" +
           std::to_string(port) + ".lock";
}

std::string RadioLock::folderPath(const std::string& tempRoot)
{
    return tempRoot + "/orvane-flash-" + std::to_string(::geteuid());
}

bool RadioLock::holds(std::uint32_t address, int port) const
{
    return held() && name_ == fileName(address, port);
}

std::string RadioLock::acquire(std::uint32_t address, int port, const std::string& addressText,
                               const std::string& tempRoot)
{
    release();
    const auto notTaken = [&](const std::string& why) {
        return texts::filledIn(texts::RadioLockNotTaken, addressText.c_str(), port, why.c_str());
    };
    const std::string folder = folderPath(tempRoot);
    std::string why;
    const int folderFd = openFolder(folder, why);
    if (folderFd < 0) return notTaken(why);

    const std::string name = fileName(address, port);
    const std::string path = folder + "/" + name;
    for (int attempt = 0; attempt < MaxAttempts; ++attempt) {
        const int fd = retrying([&] {
            return ::openat(folderFd, name.c_str(),
                            O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
        });
        if (fd < 0) {
            why = errno == ELOOP ? texts::filledIn(texts::LockFileNotFile, path.c_str())
                                 : failedText(path, errno);
            break;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            why = texts::filledIn(texts::LockFileNotFile, path.c_str());
            ::close(fd);
            break;
        }
        if (retrying([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
            const int error = errno;
            if (error == EWOULDBLOCK) {
                const std::string holder = holderOf(fd);
                ::close(fd);
                ::close(folderFd);
                return texts::filledIn(texts::RadioInUseBy, addressText.c_str(), port, holder.c_str());
            }
            why = failedText(path, error);
            ::close(fd);
            break;
        }
        // The holder before may have removed the file between our open and
        // our lock: a lock on a file no longer in the folder keeps nobody
        // out, so the file in the folder is locked instead.
        struct stat named {};
        if (::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
            ::close(fd);
            why = texts::filledIn(texts::LockFileChanging, path.c_str());
            continue;
        }
        // A record that cannot be written (a full disk) leaves the lock
        // held all the same; a program refused then names no holder.
        const std::string record = holderRecord();
        if (::ftruncate(fd, 0) == 0) {
            [[maybe_unused]] const ssize_t written = ::pwrite(fd, record.data(), record.size(), 0);
        }
        folderFd_ = folderFd;
        fd_ = fd;
        name_ = name;
        path_ = path;
        return {};
    }
    ::close(folderFd);
    return notTaken(why);
}

void RadioLock::release()
{
    if (fd_ < 0) return;
    // Removed while still locked: a program waiting to lock it finds the
    // file gone and makes a new one (acquire looks again after its lock).
    ::unlinkat(folderFd_, name_.c_str(), 0);
    ::close(fd_);
    ::close(folderFd_);
    fd_ = -1;
    folderFd_ = -1;
    name_.clear();
    path_.clear();
}

}  // namespace orvane
