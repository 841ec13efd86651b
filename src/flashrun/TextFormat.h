#pragma once
// printf-style texts of any length: the log, trace and status texts hold
// file and port names, which no fixed-size buffer may cut. The texts keep
// their printf form (their bytes are fixed); {fmt} fills them in.

#include <fmt/printf.h>

#include <string>

namespace orvane {

// The text the format makes of the arguments (numbers and C strings, as
// for printf), whole.
template <typename... Args>
[[nodiscard]] std::string formatText(const char* format, const Args&... args)
{
    return fmt::sprintf(format, args...);
}

}  // namespace orvane
