// Whether this laptop is one of the spare laptops that support staff lend out: its name
// carries the server's spares label, or the program was started with "/spare".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace mv {

// The text as a 32-bit integer in the platform's integer syntax: leading spaces, an
// optional sign, then decimal digits or hexadecimal digits after "$", "x", "X" or "0x",
// and nothing after them. nullopt when it is not one (an empty text is not).
std::optional<std::int32_t> ReadPlatformInteger(std::string_view text);

// True for a spare laptop. An empty label never marks one. Otherwise the computer name
// containing the label, or `IsSparesUpdater`, does; a label "PREFIX#" also marks every
// computer whose name continues after the prefix's length with an integer.
bool CheckSpareStatus(bool IsSparesUpdater, std::string_view SparesLabel);

}  // namespace mv
