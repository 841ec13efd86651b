/*
 * Finds why a port will not open by opening it as the component does and sorting the errno into a
 * PortProblem. Details are gathered only for the case that shows them: the existing ports when it
 * is absent, the device's group and this user's membership when permission is denied, and the
 * holders when it is busy. portProblemText then picks one operator line from the filled fields.
 * The group and password databases are only read.
 */
#include "links/serial/PortDiagnosis.h"

#include "links/serial/PosixTty.h"
#include "links/serial/SerialDevicePath.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace orvane {

namespace {

std::string groupName(gid_t gid)
{
    // A gid with no database entry is shown as its number.
    if (const group* g = ::getgrgid(gid)) return g->gr_name;
    return std::to_string(gid);
}

bool processHasGroup(gid_t gid)
{
    // The effective group is checked on its own, since getgroups need not include it.
    if (::getegid() == gid) return true;
    // A size of 0 asks only for the count; the second call fills the vector. If that call fails,
    // got is not above 0 and the answer is false.
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// Whether the group database lists the user in the group, which a session
// started before `usermod -aG` does not yet reflect.
bool userListedInGroup(gid_t gid)
{
    const passwd* user = ::getpwuid(::geteuid());
    if (user == nullptr) return false;
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // With more than 64 groups, getgrouplist returns -1 and sets count to the number needed, so
    // the retry uses that size.
    if (::getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0) return false;
    }
    // count now holds how many entries were filled.
    return std::find(groups.begin(), groups.begin() + count, gid) != groups.begin() + count;
}

std::string portLabel(const PortDiagnosis& d)
{
    // A configured COM3 naming /dev/ttyS2 gives "COM3 (/dev/ttyS2)"; a path given directly is
    // shown once.
    if (d.devicePath.empty() || d.devicePath == d.portName) return d.portName;
    return d.portName + " (" + d.devicePath + ")";
}

std::string presentPorts(const std::vector<SerialPortInfo>& ports)
{
    if (ports.empty()) return "no serial ports were found; check that the adapter is plugged in";
    std::string text = "ports present: ";
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (i > 0) text += ", ";
        text += portDisplayText(ports[i]);
    }
    return text;
}

}  // namespace

PortDiagnosis diagnosePort(const std::string& portName, const SystemRoots& roots)
{
    PortDiagnosis d;
    d.portName = portName;
    d.devicePath = serialDevicePath(portName);
    // An empty path means the name maps to no device, so no open is tried.
    if (d.devicePath.empty()) {
        d.problem = PortProblem::NotAPortName;
        return d;
    }
    // The same path and roots as the component's open, so the errno matches what the run met.
    const serial::posix::OpenedTty opened = serial::posix::openTty(d.devicePath, roots);
    d.error = opened.error;
    switch (opened.error) {
    case 0: d.problem = PortProblem::None; break;
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case EIO:  // a ttyS slot with no UART behind it
        d.problem = PortProblem::Absent;
        d.present = listSerialPorts(roots);
        break;
    case EACCES:
    case EPERM: {
        d.problem = PortProblem::PermissionDenied;
        struct stat info {};
        // If stat fails, group stays empty and the text falls back to asking the administrator.
        if (::stat(d.devicePath.c_str(), &info) == 0) {
            d.group = groupName(info.st_gid);
            d.inGroup = processHasGroup(info.st_gid);
            // True only when the session lacks the group that the database already lists for the
            // user.
            d.groupAfterLogin = !d.inGroup && userListedInGroup(info.st_gid);
        }
        break;
    }
    case EBUSY: {
        d.problem = PortProblem::Busy;
        // Without a rival the refusal came from the exclusive mark or lock of
        // a process that is otherwise left alone (the far end, this process):
        // naming it still tells what holds the port.
        PortHolders found = findPortHolders(d.devicePath, roots);
        d.holders = !found.rivals.empty() ? std::move(found.rivals) : std::move(found.partners);
        break;
    }
    case ENOTTY: d.problem = PortProblem::NotASerialPort; break;
    default: d.problem = PortProblem::Other; break;
    }
    return d;
}

std::string portProblemText(const PortDiagnosis& d)
{
    const std::string port = portLabel(d);
    switch (d.problem) {
    case PortProblem::None: return {};
    case PortProblem::NotAPortName:
        return d.portName + ": not a port name; choose COM1 to COM15 or a device path such as /dev/ttyUSB0";
    case PortProblem::Absent: return port + ": no such device; " + presentPorts(d.present);
    case PortProblem::PermissionDenied:
        // The checks go from least known (no group) through a stale session and existing
        // membership (so the mode bits refuse) to plain non-membership.
        if (d.group.empty())
            return port + ": permission denied; ask the administrator for access to the device";
        if (d.groupAfterLogin)
            return port + ": permission denied; this user was added to group " + d.group +
                   " after logging in: log out and in again";
        if (d.inGroup)
            return port + ": permission denied, although this user is in group " + d.group +
                   "; the device does not let its group read and write it (a udev rule can set "
                   "MODE=\"0660\")";
        return port + ": permission denied; the device belongs to group " + d.group +
               ", which this user is not in: run 'sudo usermod -aG " + d.group + " $USER' and log in again";
    case PortProblem::Busy: {
        // Empty when neither /proc nor any lock file showed a holder.
        if (d.holders.empty()) return port + ": in use by another program; close it and try again";
        std::string names;
        for (std::size_t i = 0; i < d.holders.size(); ++i) {
            if (i > 0) names += ", ";
            names += holderText(d.holders[i]);
        }
        return port + ": in use by " + names + "; close it and try again";
    }
    case PortProblem::NotASerialPort: return port + ": not a serial port";
    // The system's text for the errno kept from the open.
    case PortProblem::Other: return port + ": " + std::strerror(d.error);
    }
    // Reached only for a value outside the enumerators.
    return {};
}

}  // namespace orvane
