#include "links/serial/PortHolders.h"

#include "links/serial/PosixTty.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>
#include <unordered_map>

namespace orvane {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t SmallFileLimit = 4096;
constexpr std::size_t DriverTableLimit = 65536;
constexpr std::size_t LockFileLimit = 128;  // "%10d\n", or pid, program and user on one line
constexpr int MaxPid = 1 << 22;             // the kernel's limit on pid_max

struct Device {
    std::string path;             // canonical
    std::optional<dev_t> number;  // st_rdev of a character device
    int ptsIndex = -1;            // N for a pseudo-terminal slave <...>/pts/N
};

// The number at the start of text, after blanks, ending at a blank or the
// end; nothing for anything else or a number above any pid or pty number.
std::optional<int> leadingNumber(std::string_view text)
{
    std::size_t i = text.find_first_not_of(" \t");
    if (i == std::string_view::npos) return std::nullopt;
    const std::size_t first = i;
    int value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > MaxPid) return std::nullopt;
    }
    if (i == first) return std::nullopt;
    if (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n') return std::nullopt;
    return value;
}

std::optional<int> leadingPid(std::string_view text)
{
    const std::optional<int> pid = leadingNumber(text);
    if (!pid || *pid == 0) return std::nullopt;
    return pid;
}

std::optional<int> processNumber(const std::string& name)
{
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return leadingPid(name);
}

// At most limit bytes of a regular file. Anything else (a FIFO, a device, a
// link) is left unopened, so that the read can neither block nor disturb it.
std::optional<std::string> readSmallFile(const fs::path& path, std::size_t limit)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const int fd = serial::posix::retryOnEintr(
        [&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC); });
    if (fd < 0) return std::nullopt;
    const serial::posix::Fd owner(fd);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;  // replaced meanwhile
    std::string text(limit, '\0');
    std::size_t got = 0;
    while (got < limit) {
        const ssize_t n =
            serial::posix::retryOnEintr([&] { return ::read(fd, text.data() + got, limit - got); });
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return text;
}

std::string commandOf(const fs::path& process)
{
    std::string text = readSmallFile(process / "comm", SmallFileLimit).value_or("");
    const std::size_t end = text.find('\n');
    if (end != std::string::npos) text.resize(end);
    return text;
}

std::optional<Device> identify(const std::string& devicePath)
{
    std::error_code ec;
    const fs::path canonical = fs::canonical(devicePath, ec);
    if (ec) return std::nullopt;  // no such device: nobody can hold it
    Device device;
    device.path = canonical.string();
    struct stat info {};
    if (::stat(device.path.c_str(), &info) == 0 && S_ISCHR(info.st_mode)) device.number = info.st_rdev;
    const std::string name = canonical.filename().string();
    if (canonical.parent_path().filename() == "pts" && !name.empty() &&
        std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        device.ptsIndex = leadingNumber(name).value_or(-1);
    return device;
}

// Whether a descriptor is the device. Another name of the same node (a
// container's /dev, a second node made with mknod) has the same device
// number; the number behind each name is looked up once per scan, since
// every process holds /dev/null and the like. Only targets under /dev are
// looked at: a stat of a file on a network or FUSE mount could hang.
class DeviceMatcher {
public:
    explicit DeviceMatcher(const Device& device) : device_(device) {}

    bool matches(const fs::path& fdLink, const std::string& target)
    {
        if (target == device_.path) return true;
        if (!device_.number || target.rfind("/dev/", 0) != 0) return false;
        const auto known = sameByTarget_.find(target);
        if (known != sameByTarget_.end()) return known->second;
        struct stat info {};
        const bool same =
            ::stat(fdLink.c_str(), &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == *device_.number;
        sameByTarget_.emplace(target, same);
        return same;
    }

private:
    const Device& device_;
    std::unordered_map<std::string, bool> sameByTarget_;
};

// A descriptor's target; readlink alone, without the lstat that
// std::filesystem adds to each.
std::optional<std::string> linkTarget(const fs::path& link)
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

// The pseudo-terminal number behind a master descriptor, from its fdinfo.
std::optional<int> masterIndex(const fs::path& process, const std::string& fd)
{
    const std::optional<std::string> info = readSmallFile(process / "fdinfo" / fd, SmallFileLimit);
    if (!info) return std::nullopt;
    constexpr std::string_view Key = "tty-index:";
    std::size_t at = 0;
    while ((at = info->find(Key, at)) != std::string::npos) {
        if (at == 0 || (*info)[at - 1] == '\n') {
            return leadingNumber(std::string_view(*info).substr(at + Key.size()));
        }
        at += Key.size();
    }
    return std::nullopt;
}

struct ProcessView {
    bool opensDevice = false;
    bool holdsMaster = false;
};

ProcessView lookAt(const fs::path& process, const Device& device, DeviceMatcher& matcher)
{
    ProcessView view;
    std::error_code ec;
    for (fs::directory_iterator it(process / "fd", ec), end; !ec && it != end; it.increment(ec)) {
        const std::optional<std::string> target = linkTarget(it->path());
        if (!target) continue;
        if (matcher.matches(it->path(), *target)) {
            view.opensDevice = true;
        } else if (device.ptsIndex >= 0 && fs::path(*target).filename() == "ptmx") {
            view.holdsMaster =
                view.holdsMaster || masterIndex(process, it->path().filename().string()) == device.ptsIndex;
        }
    }
    return view;
}

// LCK..ttyUSB0 for /dev/ttyUSB0; for a node in a folder of /dev
// (/dev/pts/7) both LCK..7 and LCK..pts_7, the two ways programs spell it.
std::vector<std::string> lockNames(const fs::path& device, const std::string& devRoot)
{
    std::vector<std::string> names{"LCK.." + device.filename().string()};
    std::error_code ec;
    const fs::path dev = fs::canonical(devRoot, ec);
    if (ec) return names;
    std::string relative = device.lexically_relative(dev).string();
    if (relative.empty() || relative.rfind("..", 0) == 0 || relative.find('/') == std::string::npos)
        return names;
    std::replace(relative.begin(), relative.end(), '/', '_');
    names.push_back("LCK.." + relative);
    return names;
}

// The pid in a lock file: ASCII ("%10d\n", maybe followed by the program
// and user) or, in old files, a 4-byte binary number.
std::optional<int> lockOwner(const std::string& content)
{
    if (const std::optional<int> pid = leadingPid(content)) return pid;
    if (content.size() != sizeof(int)) return std::nullopt;
    int pid = 0;
    std::memcpy(&pid, content.data(), sizeof pid);
    if (pid <= 0 || pid > MaxPid) return std::nullopt;
    return pid;
}

bool processAlive(const SystemRoots& roots, int pid)
{
    std::error_code ec;
    if (fs::exists(fs::path(roots.proc) / std::to_string(pid), ec)) return true;
    // /proc mounted with hidepid shows only this user's processes.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool listed(const std::vector<PortHolder>& holders, int pid)
{
    return std::any_of(holders.begin(), holders.end(), [pid](const PortHolder& h) { return h.pid == pid; });
}

}  // namespace

bool isTerminalDevice(const std::string& path, const SystemRoots& roots)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return false;
    const std::optional<std::string> table =
        readSmallFile(fs::path(roots.proc) / "tty/drivers", DriverTableLimit);
    if (!table || table->empty()) return true;
    const unsigned deviceMajor = major(info.st_rdev);
    const unsigned deviceMinor = minor(info.st_rdev);
    // "serial   /dev/ttyS   4 64-111 serial": the number and the range of
    // minor numbers are the third and second words from the end.
    std::istringstream lines(*table);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> word{std::istream_iterator<std::string>(words), {}};
        if (word.size() < 5) continue;
        const std::string& range = word[word.size() - 2];
        const std::size_t dash = range.find('-');
        const std::optional<int> driverMajor = leadingNumber(word[word.size() - 3]);
        const std::optional<int> first = leadingNumber(range.substr(0, dash));
        const std::optional<int> last =
            dash == std::string::npos ? first : leadingNumber(range.substr(dash + 1));
        if (!driverMajor || !first || !last || static_cast<unsigned>(*driverMajor) != deviceMajor) continue;
        if (deviceMinor >= static_cast<unsigned>(*first) && deviceMinor <= static_cast<unsigned>(*last))
            return true;
    }
    return false;
}

PortHolders findPortHolders(const std::string& devicePath, const SystemRoots& roots, int self)
{
    PortHolders found;
    if (self == 0) self = static_cast<int>(::getpid());
    const std::optional<Device> device = identify(devicePath);
    if (!device) return found;

    std::vector<int> farEnds;
    DeviceMatcher matcher(*device);
    std::error_code ec;
    for (fs::directory_iterator it(roots.proc, ec), end; !ec && it != end; it.increment(ec)) {
        const std::optional<int> pid = processNumber(it->path().filename().string());
        if (!pid) continue;
        const ProcessView view = lookAt(it->path(), *device, matcher);
        if (view.holdsMaster) farEnds.push_back(*pid);
        if (!view.opensDevice) continue;
        PortHolder holder{*pid, commandOf(it->path()), {}};
        (view.holdsMaster || *pid == self ? found.partners : found.rivals).push_back(std::move(holder));
    }

    std::vector<fs::path> seenFolders;
    const std::vector<std::string> names = lockNames(device->path, roots.dev);
    for (const std::string& folder : roots.locks) {
        std::error_code folderError;
        const fs::path real = fs::canonical(folder, folderError);
        if (folderError || std::find(seenFolders.begin(), seenFolders.end(), real) != seenFolders.end())
            continue;
        seenFolders.push_back(real);
        for (const std::string& name : names) {
            const fs::path lock = fs::path(folder) / name;
            const std::optional<std::string> content = readSmallFile(lock, LockFileLimit);
            // An unreadable or garbled lock is not one a live program keeps.
            const std::optional<int> pid = content ? lockOwner(*content) : std::nullopt;
            if (!pid || listed(found.rivals, *pid) || listed(found.partners, *pid)) continue;
            PortHolder holder{*pid, commandOf(fs::path(roots.proc) / std::to_string(*pid)), lock.string()};
            if (*pid == self || std::find(farEnds.begin(), farEnds.end(), *pid) != farEnds.end())
                found.partners.push_back(std::move(holder));
            else if (processAlive(roots, *pid))  // else stale: its owner is gone
                found.rivals.push_back(std::move(holder));
        }
    }

    const auto byPid = [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; };
    std::sort(found.rivals.begin(), found.rivals.end(), byPid);
    std::sort(found.partners.begin(), found.partners.end(), byPid);
    return found;
}

std::string holderText(const PortHolder& holder)
{
    const std::string pid = "(pid " + std::to_string(holder.pid) + ")";
    if (!holder.lockFile.empty()) return "lock file " + holder.lockFile + " " + pid;
    return (holder.command.empty() ? std::string("process") : holder.command) + " " + pid;
}

}  // namespace orvane
