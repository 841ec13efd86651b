#pragma once
// One network namespace shared by the UDP tests of a program, made on first
// use and removed at exit, and a UDP port number free on this side.

#include "NetNamespace.h"

#include <string>

namespace orvane::e2e {

// The namespace, or nullptr with the reason in whyNot (no root, no `ip`).
[[nodiscard]] const test::NetNamespace* sharedNamespace(std::string& whyNot);

// A UDP port number nobody on this side uses now: the CLI binds it here and
// the radio binds the same number inside the namespace.
[[nodiscard]] int freeUdpPort();

}  // namespace orvane::e2e
