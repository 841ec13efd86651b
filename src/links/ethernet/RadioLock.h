#pragma once
// One program at a time per network radio. Two programs that sent one radio
// packets at once would each flash half a file into it; the UDP port does not
// keep them apart, since the runs of a fleet share theirs (SO_REUSEPORT) and
// so may another fleet of the same user. So every run takes, before its
// socket is made, a lock on the radio it aims at: the radio's address and
// UDP port in the network namespace the program runs in (the same address in
// another namespace is another radio). It holds the lock until its link
// closes, or until the process ends in any way: the lock is an flock on a
// small file, which the system lets go of with the last descriptor.
//
// The files live in one folder per user, /tmp/orvane-flash-<uid>, the same
// for every program of the user whatever its environment (a program started
// from cron has no XDG_RUNTIME_DIR, a desktop session does, and both must
// see each other's locks). The folder must be a folder of this user, open to
// no one else: one found otherwise (a link, another user's, open to others)
// is not used, and the run is refused with the reason, since a lock in a
// place others can change keeps nobody out. Files are opened without
// following links. The lock file holds the holder's process number and
// program name, so that a program refused can name it; it is removed when
// the lock is let go.
//
// Programs of two users cannot aim at one radio from one machine anyway:
// the link binds the radio's port number, and the system shares a port only
// between sockets of one user (SO_REUSEPORT), so the second user's socket is
// refused with the port's holder named (SocketReasons.h).
//
// Not thread-safe; one object per link, on the thread that owns the link.

#include <cstdint>
#include <string>

namespace orvane {

class RadioLock {
public:
    // Where the per-user folder is made; tests give a folder of their own.
    static constexpr const char* DefaultTempRoot = "/tmp";

    RadioLock() = default;
    ~RadioLock();
    RadioLock(RadioLock&& other) noexcept;
    RadioLock& operator=(RadioLock&& other) noexcept;
    RadioLock(const RadioLock&) = delete;
    RadioLock& operator=(const RadioLock&) = delete;

    // Takes the lock of the radio at `address` (host byte order) and `port`
    // for this object, letting go of any lock it held. Never waits. Empty on
    // success; else why not, one line without a line end naming the radio as
    // `addressText` gives it: the program that holds it (this program too,
    // through another object), or why the lock could not be taken.
    [[nodiscard]] std::string acquire(std::uint32_t address, int port, const std::string& addressText,
                                      const std::string& tempRoot = DefaultTempRoot);
    // Removes the lock file and lets go; nothing when no lock is held.
    void release();

    [[nodiscard]] bool held() const { return fd_ >= 0; }
    // Whether the lock held is the one of this radio, in the calling thread's
    // network namespace.
    [[nodiscard]] bool holds(std::uint32_t address, int port) const;
    // The lock file's path while held; empty otherwise.
    [[nodiscard]] const std::string& path() const { return path_; }

    // The name of the lock file of a radio in the calling thread's network
    // namespace, and the per-user folder under `tempRoot`.
    [[nodiscard]] static std::string fileName(std::uint32_t address, int port);
    [[nodiscard]] static std::string folderPath(const std::string& tempRoot = DefaultTempRoot);

private:
    int folderFd_ = -1;
    int fd_ = -1;
    std::string name_;
    std::string path_;
};

}  // namespace orvane
