#pragma once
// The version both programs print with --version and the About box shows.
// The number comes from the CMake project's VERSION (version/ProjectVersion.h,
// generated); the build stamp is taken in one file of this library, so the
// two programs of one build print the same line but for their names.

#include "version/ProjectVersion.h"

#include <string>
#include <string_view>

namespace orvane {

inline constexpr const char* VersionText = "Version " ORVANE_PROJECT_VERSION;

// --version: the program's name, the product, VersionText and the build time.
inline constexpr const char* VersionLine = "%s (Halvex Orvane Flash Update Utility) %s, built %s\n";

// "May 19 2011, 11:54:43" from the compiler's __DATE__ ("May 19 2011" or
// "May  9 2011") and __TIME__ ("11:54:43"); the day loses its padding.
[[nodiscard]] std::string formatBuildStamp(const char* date, const char* time);
// The moment this library was built.
[[nodiscard]] std::string programBuildStamp();
// The --version line of the program called programName, with its line end.
[[nodiscard]] std::string versionLine(std::string_view programName);

}  // namespace orvane
