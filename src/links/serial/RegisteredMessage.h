#pragma once
// Process-wide message numbers registered by name, so that the serial
// listener and the main window agree on the number of the serial
// notification without passing it around. The same name (compared without
// regard to case) always gives the same number; numbers start at 0xC000,
// clear of the program's own fixed message numbers.
//
// Thread contract: both functions may be called from any thread.

#include <string_view>

namespace orvane {

inline constexpr std::string_view DefaultComMessageName = "CSerialWnd_DefaultComMsg";

[[nodiscard]] unsigned registerMessage(std::string_view name);

// The number registered for "CSerialWnd_DefaultComMsg".
[[nodiscard]] unsigned defaultComMessage();

}  // namespace orvane
