#pragma once
// Where the serial component looks at the system: sysfs, /dev, /proc and the
// UUCP lock folders. Parameters so that the tests can build a fake tree.

#include <string>
#include <vector>

namespace orvane {

struct SystemRoots {
    std::string sys = "/sys";
    std::string dev = "/dev";
    std::string proc = "/proc";
    // Where programs leave LCK..<device> files; on most systems one is a link to the other.
    std::vector<std::string> locks = {"/var/lock", "/run/lock"};
};

}  // namespace orvane
