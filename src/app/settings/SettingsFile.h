#pragma once
// Loading and saving Settings and the ignore-errors flag in update.ini.
//
// The shell forms the path once at start-up (defaultSettingsPath) and keeps
// it: choosing an update file moves the working directory, and the file must
// go back where it came from, not into the update file's folder.

#include "core/Settings.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane {

inline constexpr const char* SettingsFileName = "update.ini";
// Longest text taken from the file for a value; the rest is cut off.
inline constexpr std::size_t MaxSettingsValueLength = 39;

// The working directory followed by "/update.ini" (no second separator when
// the directory is the root). The length of the directory is not limited.
// Falls back to the relative "update.ini" when the directory is unknown.
[[nodiscard]] std::string defaultSettingsPath();

// Reads the seven keys, in their order, into settings and ignoreErrors. A
// missing or unreadable file, section or key gives the key's default. Never
// fails; it returns why a file that is there could not be read (an errno
// value or a files::FileFault code, 0 otherwise) so that the caller can say
// so, in the words settingsProblemWords gives.
int loadSettings(Settings& settings, int& ignoreErrors, const std::string& iniPath);
[[nodiscard]] std::string settingsProblemWords(int error);

// Writes the seven keys into the file at iniPath, keeping every other line of
// it. The file is read again first, so lines added to it meanwhile are kept
// too; a file that exists but cannot be read is left alone rather than
// replaced by the seven keys alone. 0 on success, else an errno value (or a
// files::FileFault code), with the old file intact. A symbolic link at
// iniPath is replaced by the file, never written through.
[[nodiscard]] int saveSettings(const Settings& settings, int ignoreErrors, const std::string& iniPath);

// The C atoi rule without its undefined overflow: leading white space,
// an optional sign, then decimal digits up to the first other character;
// no digits give 0, a value beyond the int range gives INT_MAX or INT_MIN.
[[nodiscard]] int atoiRule(std::string_view text);

}  // namespace orvane
