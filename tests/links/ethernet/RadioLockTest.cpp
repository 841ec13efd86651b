// One program at a time per network radio: the lock a run takes on the
// radio's address and port, who a refused program is told holds it, a holder
// that dies, locks of other radios and other namespaces, a lock folder that
// others could change, and the system's own rule that keeps a second user
// off the radio's port.

#include "links/ethernet/EthernetLink.h"
#include "links/ethernet/RadioLock.h"

#include "NetNamespace.h"
#include "UdpPeer.h"
#include "eventloop/PollEventLoop.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

using orvane::RadioLock;
using orvane::test::NetNamespace;
using orvane::test::readFile;
using orvane::test::TempDir;
using orvane::test::writeFile;

namespace {

std::uint32_t ipv4(const char* dotted)
{
    in_addr a{};
    EXPECT_NE(::inet_aton(dotted, &a), 0) << dotted;
    return ntohl(a.s_addr);
}

// The radio every test locks; its dotted form and Port appear verbatim in the expected messages.
const std::uint32_t Radio = ipv4("10.231.7.11");
constexpr int Port = 49152;
// Closing text the tests expect after every "in use by" reason.
const std::string OneAtATime =
    ": one program at a time may update or verify a radio; wait until it ends, or end it";

// The command name this process runs under, without directory, as the tests expect it in lock
// files and refusals.
std::string ownCommand() { return program_invocation_short_name; }

std::string inUseBy(const std::string& holder)
{
    return "radio address 10.231.7.11 port 49152: in use by " + holder + OneAtATime;
}

// How a refusal is expected to name a holder that is this very process.
std::string thisProgram() { return ownCommand() + " (pid " + std::to_string(::getpid()) + ", this program)"; }

// A child process that takes the lock and holds it until told to end or killed.
class HolderProcess {
public:
    // The ready pipe carries the child's single verdict byte, 'y' for a taken lock and 'n'
    // otherwise; the stop pipe keeps the child waiting until the parent writes to it or closes its
    // end.
    explicit HolderProcess(const std::string& root)
    {
        int ready[2];
        int stop[2];
        // If either pipe cannot be made, the object keeps pid -1 and holding() stays false.
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        if (::pipe2(stop, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        // The child takes the lock in its own process, so it counts as a different holder from
        // this test; _exit skips the test framework's teardown in the copy.
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(stop[1]);
            RadioLock lock;
            const char verdict = lock.acquire(Radio, Port, "10.231.7.11", root).empty() ? 'y' : 'n';
            (void)!::write(ready[1], &verdict, 1);
            char byte;
            // Blocks until the stop end is closed (read returns 0) or a byte arrives, retrying on
            // interruption.
            while (::read(stop[0], &byte, 1) < 0 && errno == EINTR) {}
            // Lets go before exiting; this is the path the test of a holder that ends well checks.
            lock.release();
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(stop[0]);
        // Kept so that closing it later is what tells the child to end.
        stop_ = stop[1];
        char verdict = 0;
        // Waits until the child has decided; a failed fork leaves no writer, so read returns 0,
        // verdict stays 0 and holding() is false.
        while (::read(ready[0], &verdict, 1) < 0 && errno == EINTR) {}
        ::close(ready[0]);
        holding_ = verdict == 'y';
    }
    ~HolderProcess()
    {
        // Closing the stop pipe lets the child release and exit; waitpid then reaps it, so the
        // lock is gone when the destructor returns.
        if (stop_ >= 0) ::close(stop_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    HolderProcess(const HolderProcess&) = delete;
    HolderProcess& operator=(const HolderProcess&) = delete;

    [[nodiscard]] bool holding() const { return holding_; }
    [[nodiscard]] pid_t pid() const { return pid_; }
    // Ends it the hard way: nothing of it runs to let the lock go.
    void kill()
    {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        // pid -1 keeps the destructor from waiting for the reaped child again; the stop pipe is
        // still closed there.
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int stop_ = -1;
    bool holding_ = false;
};

TEST(RadioLock, ASecondHolderIsRefusedWithTheHolderNamedUntilTheFirstLetsGo)
{
    TempDir root;
    RadioLock first;
    // An empty string from acquire() means the lock was taken; anything else is the reason it was
    // not.
    ASSERT_EQ(first.acquire(Radio, Port, "10.231.7.11", root.path()), "");
    EXPECT_TRUE(first.held());
    EXPECT_TRUE(first.holds(Radio, Port));
    const std::string folder = RadioLock::folderPath(root.path());
    EXPECT_EQ(first.path(), folder + "/" + RadioLock::fileName(Radio, Port));
    // The expected record is the holder's pid and command, each followed by a line feed.
    EXPECT_EQ(readFile(first.path()), std::to_string(::getpid()) + "\n" + ownCommand() + "\n");
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The lock folder is expected to be created private to this user.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    // Another lock of this very program is refused too: two links of one
    // program on one radio are two programs to the radio. The reason names
    // the radio as it was given.
    RadioLock second;
    EXPECT_EQ(second.acquire(Radio, Port, "radio-7.bench", root.path()),
              "radio address radio-7.bench port 49152: in use by " + thisProgram() + OneAtATime);
    EXPECT_FALSE(second.held());

    const std::string path = first.path();
    first.release();
    EXPECT_FALSE(first.held());
    EXPECT_FALSE(std::filesystem::exists(path)) << "the lock file stays behind";
    // Once released, the lock can be taken by another object at once.
    EXPECT_EQ(second.acquire(Radio, Port, "10.231.7.11", root.path()), "");

    // Moved, the lock stays held and is let go once.
    RadioLock moved = std::move(second);
    EXPECT_FALSE(second.held());
    EXPECT_TRUE(moved.holds(Radio, Port));
    // While the moved-to object holds the lock, others are still refused.
    EXPECT_NE(first.acquire(Radio, Port, "10.231.7.11", root.path()), "");
    // Assigning an empty lock over the holder releases it, so the next acquire succeeds.
    moved = RadioLock();
    EXPECT_EQ(first.acquire(Radio, Port, "10.231.7.11", root.path()), "");
}

TEST(RadioLock, AHolderInAnotherProcessIsNamedAndItsLockIsFreeOnceItDies)
{
    TempDir root;
    HolderProcess holder(root.path());
    ASSERT_TRUE(holder.holding());
    RadioLock lock;
    // A holder in another process is named by command and pid, without the ", this program" mark.
    EXPECT_EQ(lock.acquire(Radio, Port, "10.231.7.11", root.path()),
              inUseBy(ownCommand() + " (pid " + std::to_string(holder.pid()) + ")"));

    // Killed: nothing of it let go of the lock, and its file names it still.
    const std::string path = RadioLock::folderPath(root.path()) + "/" + RadioLock::fileName(Radio, Port);
    // SIGKILL gives the child no chance to release the lock or remove its file.
    holder.kill();
    ASSERT_TRUE(std::filesystem::exists(path));
    // A dead holder's lock can be taken although its file remains, and the new holder's record
    // replaces the old one.
    ASSERT_EQ(lock.acquire(Radio, Port, "10.231.7.11", root.path()), "");
    EXPECT_EQ(readFile(path), std::to_string(::getpid()) + "\n" + ownCommand() + "\n");
}

TEST(RadioLock, AHolderThatEndsWellRemovesItsFileAndLetsGo)
{
    TempDir root;
    {
        HolderProcess holder(root.path());
        ASSERT_TRUE(holder.holding());
    }
    // Leaving the scope above closed the stop pipe, so the child released normally and its lock
    // file is expected to be gone.
    EXPECT_FALSE(
        std::filesystem::exists(RadioLock::folderPath(root.path()) + "/" + RadioLock::fileName(Radio, Port)));
    RadioLock lock;
    EXPECT_EQ(lock.acquire(Radio, Port, "10.231.7.11", root.path()), "");
}

// A record planted in the lock file, and the holder name a refusal is then expected to give.
struct HolderRecordCase {
    const char* what;
    std::string record;
    std::string named;
};

TEST(RadioLock, AHolderIsNamedOnlyAsItsFileTellsIt)
{
    // An empty, unterminated, non-numeric or zero pid gives the generic name; a valid pid without
    // a command gives "process"; control characters in the command are each expected as '?'.
    const std::vector<HolderRecordCase> cases = {
        {"not written yet", "", "another program of this user"},
        {"cut before the line end", "4242", "another program of this user"},
        {"no number", "x\norvane-flash\n", "another program of this user"},
        {"number zero", "0\norvane-flash\n", "another program of this user"},
        {"no name", "4242\n", "process (pid 4242)"},
        {"the window program", "4242\norvane-flash\n", "orvane-flash (pid 4242)"},
        // A name that would act on the terminal it is printed to.
        {"control characters", "4242\n\x1b]0;owned\x07\n", "?]0;owned? (pid 4242)"},
    };
    for (const HolderRecordCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        const std::string folder = RadioLock::folderPath(root.path());
        // The folder is made private here, as acquire() accepts it, so only the record differs
        // between cases.
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        const std::string path = folder + "/" + RadioLock::fileName(Radio, Port);
        writeFile(path, c.record);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // The test holds the lock itself through flock on a read-only descriptor, so acquire()
        // must refuse and can name a holder only from the planted record.
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        RadioLock lock;
        EXPECT_EQ(lock.acquire(Radio, Port, "10.231.7.11", root.path()), inUseBy(c.named));
        ::close(fd);
        // Closing the descriptor dropped the flock, so the same object now takes the lock.
        EXPECT_EQ(lock.acquire(Radio, Port, "10.231.7.11", root.path()), "");
    }
}

TEST(RadioLock, EachRadioHasALockOfItsOwn)
{
    TempDir root;
    RadioLock held;
    ASSERT_EQ(held.acquire(Radio, Port, "10.231.7.11", root.path()), "");
    struct Other {
        const char* what;
        std::uint32_t address;
        int port;
    };
    // Neighbours one step away in address or port each get a lock of their own while Radio stays
    // held.
    const std::vector<Other> others = {
        {"the next address", Radio + 1, Port},
        {"the address before", Radio - 1, Port},
        {"the next port", Radio, Port + 1},
        {"the port before", Radio, Port - 1},
    };
    // One lock object per neighbour, all held together until the test ends.
    std::vector<RadioLock> locks(others.size());
    for (std::size_t i = 0; i < others.size(); ++i) {
        SCOPED_TRACE(others[i].what);
        // The display name "x" does not matter here, as only success is checked.
        EXPECT_EQ(locks[i].acquire(others[i].address, others[i].port, "x", root.path()), "");
        EXPECT_FALSE(held.holds(others[i].address, others[i].port));
        EXPECT_FALSE(locks[i].holds(Radio, Port));
    }
    EXPECT_TRUE(held.holds(Radio, Port));
}

TEST(RadioLock, TheSameAddressInAnotherNamespaceIsAnotherRadio)
{
    std::string whyNot;
    const auto ns = NetNamespace::create(whyNot);
    // Without root or `ip`, the test is skipped with the reason create() gave.
    if (!ns) GTEST_SKIP() << whyNot;
    TempDir root;
    RadioLock here;
    ASSERT_EQ(here.acquire(Radio, Port, "10.231.7.11", root.path()), "");
    // Start values that fail the expectations below if fn never ran.
    std::string inside = "not run";
    bool heldHereFromInside = true;
    // The lambda runs on a thread inside the namespace with the same lock root, so only the
    // namespace differs from the lock held here.
    ASSERT_TRUE(ns->runInside([&] {
        RadioLock there;
        inside = there.acquire(Radio, Port, "10.231.7.11", root.path());
        heldHereFromInside = here.holds(Radio, Port);
    }));
    EXPECT_EQ(inside, "");
    // Seen from inside the namespace, the lock taken outside is expected not to hold this radio.
    EXPECT_FALSE(heldHereFromInside) << "the lock taken outside counts for the radio inside";
    EXPECT_NE(RadioLock::fileName(Radio, Port), "");
}

// The folder the locks live in: what a program finds there decides whether a
// lock can keep anyone out.
struct FolderCase {
    const char* what;
    // Makes the folder (or what stands in its place) under the root; empty
    // when the case cannot be arranged here, with why.
    std::function<std::string(const std::string& root, const std::string& folder)> arrange;
    std::string reason;  // after "...could not be taken: <folder>"; empty: the lock is taken
};

TEST(RadioLock, AFolderOthersCouldChangeIsNotUsed)
{
    const std::string lead =
        "radio address 10.231.7.11 port 49152: the lock that keeps other programs from this "
        "radio could not be taken: ";
    // Each case shapes what sits at the folder path before acquire(); the expected reasons quote
    // the mode in octal without a leading zero, as 1777 and 740.
    const std::vector<FolderCase> cases = {
        {"missing: made private", [](const std::string&, const std::string&) { return std::string(); }, ""},
        {"already there and private",
         [](const std::string&, const std::string& folder) {
             ::mkdir(folder.c_str(), 0700);
             return std::string();
         },
         ""},
        {"open to others",
         [](const std::string&, const std::string& folder) {
             ::mkdir(folder.c_str(), 0700);
             ::chmod(folder.c_str(), 01777);
             return std::string();
         },
         ": others may change it (mode 1777), so a lock there keeps nobody out: make it private (chmod 700) "
         "or remove it"},
        {"readable by the group",
         [](const std::string&, const std::string& folder) {
             ::mkdir(folder.c_str(), 0700);
             ::chmod(folder.c_str(), 0740);
             return std::string();
         },
         ": others may change it (mode 740), so a lock there keeps nobody out: make it private (chmod 700) "
         "or "
         "remove it"},
        {"a link to a private folder",
         [](const std::string& root, const std::string& folder) {
             const std::string real = root + "/elsewhere";
             ::mkdir(real.c_str(), 0700);
             // A link to a private folder is still expected to be refused, since the path itself
             // must be a real folder.
             return ::symlink(real.c_str(), folder.c_str()) == 0 ? std::string() : std::string("no symlink");
         },
         ": not a folder, or a symbolic link: remove it"},
        {"a file",
         [](const std::string&, const std::string& folder) {
             writeFile(folder, "");
             return std::string();
         },
         ": not a folder, or a symbolic link: remove it"},
        {"another user's",
         [](const std::string&, const std::string& folder) {
             ::mkdir(folder.c_str(), 0700);
             // Giving the folder to uid 65534 needs privilege; without it the case is skipped.
             if (::chown(folder.c_str(), 65534, 65534) != 0)
                 return std::string("this user cannot give a folder away");
             return std::string();
         },
         ": belongs to nobody, not to this user, who cannot trust it: ask the administrator to remove it"},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        const std::string folder = RadioLock::folderPath(root.path());
        // A non-empty result means the case could not be arranged, so it is reported and skipped
        // instead of failing.
        if (const std::string whyNot = c.arrange(root.path(), folder); !whyNot.empty()) {
            std::cout << "[ SKIPPED  ] " << c.what << ": " << whyNot << "\n";
            continue;
        }
        RadioLock lock;
        const std::string got = lock.acquire(Radio, Port, "10.231.7.11", root.path());
        if (c.reason.empty()) {
            EXPECT_EQ(got, "");
            struct stat st {};
            // lstat, so a symbolic link at the folder path shows as a link rather than as its
            // target.
            ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        } else if (c.reason ==
                   ": belongs to nobody, not to this user, who cannot trust it: ask the administrator "
                   "to remove it") {
            // The owner's name is the system's: "nobody" on most.
            EXPECT_EQ(got.rfind(lead + folder + ": belongs to ", 0), 0u) << got;
            EXPECT_FALSE(lock.held());
        } else {
            EXPECT_EQ(got, lead + folder + c.reason);
            EXPECT_FALSE(lock.held());
        }
    }
}

struct PlantedCase {
    const char* what;
    std::function<void(const std::string& lockPath, const std::string& target)> plant;
};

TEST(RadioLock, WhatIsPlantedAtTheLocksNameIsNeitherFollowedNorWritten)
{
    // Each object sits where the lock file would go inside a private folder; acquire() must refuse
    // it and leave the target file's contents alone.
    const std::vector<PlantedCase> cases = {
        {"a symbolic link to a file",
         [](const std::string& lockPath, const std::string& target) {
             ASSERT_EQ(::symlink(target.c_str(), lockPath.c_str()), 0);
         }},
        {"a FIFO", [](const std::string& lockPath,
                      const std::string&) { ASSERT_EQ(::mkfifo(lockPath.c_str(), 0600), 0); }},
        {"a folder", [](const std::string& lockPath,
                        const std::string&) { ASSERT_EQ(::mkdir(lockPath.c_str(), 0700), 0); }},
    };
    for (const PlantedCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        const std::string folder = RadioLock::folderPath(root.path());
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        const std::string lockPath = folder + "/" + RadioLock::fileName(Radio, Port);
        // A file with known contents, which the planted symbolic link points to.
        const std::string target = root.write("precious.txt", "keep me");
        c.plant(lockPath, target);
        RadioLock lock;
        const std::string got = lock.acquire(Radio, Port, "10.231.7.11", root.path());
        EXPECT_EQ(got.rfind("radio address 10.231.7.11 port 49152: the lock that keeps other programs from "
                            "this radio could not be taken: " +
                                lockPath + ": ",
                            0),
                  0u)
            << got;
        EXPECT_FALSE(lock.held());
        // The contents would differ if the lock had been opened through the link and written.
        EXPECT_EQ(readFile(target), "keep me");
    }
}

// Two users on one machine: the radio's port number is bound by the link on
// both ends, and the system shares a port only among sockets of one user, so
// another user's program is kept off the radio before any lock is looked at.
TEST(RadioLock, AnotherUsersProgramCannotShareTheRadiosPort)
{
    // Running code as another user needs uid 0 here.
    if (::geteuid() != 0) GTEST_SKIP() << "only the administrator can run a program as another user";
    orvane::PollEventLoop loop(orvane::PollEventLoop::TimeBase::Real);
    orvane::EthernetLink link(loop, nullptr, nullptr);
    // Both links ask to share the port, so only the difference in user can set them apart.
    link.shareLocalPort(true);
    ASSERT_TRUE(link.create(0)) << link.problem();
    // create(0) left the choice of port to the system; this reads the one it got.
    const int port = link.localPort();

    // The same user may share it: the lock is what keeps a second program
    // of the same user off the radio.
    orvane::EthernetLink sameUser(loop, nullptr, nullptr);
    sameUser.shareLocalPort(true);
    // A second link of this user on the same port is expected to succeed.
    EXPECT_TRUE(sameUser.create(port)) << sameUser.problem();

    const pid_t child = ::fork();
    if (child == 0) {
        // The group is changed first, as after giving up uid 0 the process could no longer change
        // it; exit code 3 reports that either step failed.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
        orvane::PollEventLoop childLoop(orvane::PollEventLoop::TimeBase::Real);
        orvane::EthernetLink other(childLoop, nullptr, nullptr);
        other.shareLocalPort(true);
        // Exit 0 means the other user shared the port, 1 a refusal with EADDRINUSE, 2 any other
        // failure; _exit avoids the parent's test teardown in the child.
        if (other.create(port)) ::_exit(0);
        ::_exit(other.lastError() == EADDRINUSE ? 1 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "0: another user's program shared the port; 2: another failure; "
                                         "3: the child could not become another user";
}

}  // namespace
