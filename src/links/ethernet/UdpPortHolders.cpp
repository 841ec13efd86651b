/*
 * Finds what holds a UDP port in two passes over proc. readTable collects, from the udp and udp6
 * tables, the inode and owner uid of each socket whose local port matches. findUdpPortHolders then
 * walks the numeric process folders, reads each descriptor link with socketInode, marks in its
 * seen map each inode it meets, and lists each matching process with its pid and commandOf name.
 * Holders are sorted by pid, and the owners of sockets no process showed are gathered last, with
 * userName turning an id into a name for the texts.
 */
#include "links/ethernet/UdpPortHolders.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>

namespace orvane {

namespace fs = std::filesystem;

namespace {

// One matching row of a table: the socket's inode, which ties it to descriptors, and its owner's
// uid, kept for when no process is found.
struct ListedSocket {
    unsigned long inode = 0;
    unsigned uid = 0;
};

// The table of one family: the calling thread's network namespace where the
// system has thread-self, else the process's.
std::ifstream openTable(const SystemRoots& roots, const char* name)
{
    std::ifstream table(fs::path(roots.proc) / "thread-self/net" / name);
    if (!table) table = std::ifstream(fs::path(roots.proc) / "net" / name);
    return table;
}

// "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...",
// addresses as hexadecimal "ADDRESS:PORT".
void readTable(const SystemRoots& roots, const char* name, int port, std::vector<ListedSocket>& found)
{
    // A table that cannot be opened reads as empty, so that family adds nothing.
    std::ifstream table = openTable(roots, name);
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream words(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned uid = 0;
        long timeout = 0;
        unsigned long inode = 0;
        // Rows with fewer than ten leading fields are skipped instead of ending the scan.
        if (!(words >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
              inode))
            continue;
        const std::size_t colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        char* end = nullptr;
        // The port after the last colon is hexadecimal and must fill the rest of the field:
        // "0100007F:1F90" gives 0x1F90, that is 8080. Only rows equal to port are kept.
        const unsigned long localPort = std::strtoul(local.c_str() + colon + 1, &end, 16);
        if (end == local.c_str() + colon + 1 || *end != '\0' || localPort != static_cast<unsigned long>(port))
            continue;
        found.push_back({inode, uid});
    }
}

// The socket inode a descriptor link names: "socket:[12345]".
std::optional<unsigned long> socketInode(const fs::path& link)
{
    char buffer[PATH_MAX];
    // One byte is kept free because readlink does not end the text. A failed or empty read, a link
    // not starting with "socket:[", or digits not followed by "]" all give nothing.
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) return std::nullopt;
    buffer[n] = '\0';
    constexpr char Prefix[] = "socket:[";
    if (std::string_view(buffer, static_cast<std::size_t>(n)).rfind(Prefix, 0) != 0) return std::nullopt;
    char* end = nullptr;
    const unsigned long inode = std::strtoul(buffer + sizeof Prefix - 1, &end, 10);
    if (end == buffer + sizeof Prefix - 1 || *end != ']') return std::nullopt;
    return inode;
}

// The system keeps 15 characters of a program's name; a longer one is taken
// from the name it was started by, where that begins the same.
constexpr std::size_t CommLength = 15;

std::string commandOf(const fs::path& process)
{
    std::ifstream file(process / "comm");
    std::string command;
    std::getline(file, command);
    // A name shorter than the limit is complete; only one of exactly 15 characters may be cut.
    // Example: comm "abcdefghijklmno" with a first cmdline word "/opt/x/abcdefghijklmnopq" gives
    // "abcdefghijklmnopq". A first word that does not start with the comm text leaves the comm
    // text.
    if (command.size() != CommLength) return command;
    std::ifstream cmdline(process / "cmdline");
    std::string started;
    std::getline(cmdline, started, '\0');
    const std::string name = fs::path(started).filename().string();
    return name.size() > command.size() && name.rfind(command, 0) == 0 ? name : command;
}

bool isProcessNumber(const std::string& name)
{
    // Passes over the non-process entries of proc. At most nine digits keeps the later atoi within
    // int.
    return !name.empty() && name.size() < 10 &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

UdpPortHolders findUdpPortHolders(int port, const SystemRoots& roots)
{
    UdpPortHolders result;
    std::vector<ListedSocket> listed;
    readTable(roots, "udp", port, listed);
    readTable(roots, "udp6", port, listed);
    result.listed = !listed.empty();
    // Nothing listed means no process walk at all.
    if (listed.empty()) return result;

    std::map<unsigned long, bool> seen;  // inode: found in a process
    // Inode 0 is never looked for, so a listed socket with inode 0 always ends up among the unseen
    // owners.
    for (const ListedSocket& s : listed)
        if (s.inode != 0) seen.emplace(s.inode, false);

    std::error_code ec;
    // Errors end a walk quietly. A proc folder that cannot be read stops the process walk. A
    // process whose fd folder is closed to this user, or already gone, is passed over, and its
    // sockets stay unseen.
    for (fs::directory_iterator it(roots.proc, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!isProcessNumber(name)) continue;
        bool holds = false;
        std::error_code fdError;
        for (fs::directory_iterator fd(it->path() / "fd", fdError), fdEnd; !fdError && fd != fdEnd;
             fd.increment(fdError)) {
            const std::optional<unsigned long> inode = socketInode(fd->path());
            if (!inode) continue;
            const auto known = seen.find(*inode);
            if (known == seen.end()) continue;
            // A process with several matching descriptors is still listed only once, since holds
            // only decides whether it is added.
            known->second = true;
            holds = true;
        }
        if (!holds) continue;
        result.holders.push_back({std::atoi(name.c_str()), commandOf(it->path()), {}});
    }
    std::sort(result.holders.begin(), result.holders.end(),
              [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; });

    // Owners come from each listed socket whose inode no process showed, deduplicated by a linear
    // search so that the order they are met in is kept.
    for (const ListedSocket& s : listed) {
        const auto known = seen.find(s.inode);
        if (known != seen.end() && known->second) continue;
        if (std::find(result.unseenOwners.begin(), result.unseenOwners.end(), s.uid) ==
            result.unseenOwners.end())
            result.unseenOwners.push_back(s.uid);
    }
    return result;
}

std::string userName(unsigned uid)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it sets no limit; a fixed buffer size is used then.
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_name != nullptr)
        return found->pw_name;
    // A failed lookup and an id with no entry both give "uid N".
    return "uid " + std::to_string(uid);
}

}  // namespace orvane
