#include "core/ProgramVersion.h"

#include <fmt/printf.h>

#include <cstdio>

namespace orvane {

std::string formatBuildStamp(const char* date, const char* time)
{
    // __DATE__ is "Mmm dd yyyy" with the day padded by a blank, not a zero.
    char month[4] = {};
    int day = 0;
    int year = 0;
    if (std::sscanf(date, "%3s %d %d", month, &day, &year) != 3) return std::string(date) + ", " + time;
    return fmt::format("{} {} {}, {}", month, day, year, time);
}

std::string programBuildStamp() { return formatBuildStamp(__DATE__, __TIME__); }

std::string versionLine(std::string_view programName)
{
    const std::string name(programName);
    const std::string stamp = programBuildStamp();
    // The name is argv[0]'s last part: any length.
    return fmt::sprintf(VersionLine, name.c_str(), VersionText, stamp.c_str());
}

}  // namespace orvane
