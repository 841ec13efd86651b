#pragma once
// printf-style texts of any length: the log, trace and status texts hold
// file and port names, which no fixed-size buffer may cut.

#include <cstdio>
#include <string>

namespace orvane {

// The text the format makes of the arguments (numbers and C strings, as
// for printf), whole.
template <typename... Args>
[[nodiscard]] std::string formatText(const char* format, Args... args)
{
    const int length = std::snprintf(nullptr, 0, format, args...);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    (void)std::snprintf(text.data(), text.size() + 1, format, args...);
    return text;
}

}  // namespace orvane
