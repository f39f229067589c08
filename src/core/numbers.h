// Integers read from text as the programs read them. Apart from utils.h and spares.h,
// which need the platform, so that the rules shared with the support server have them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace mv {

// A 32-bit integer: an optional sign, then decimal digits, or hexadecimal digits after
// one of `hexPrefixes` (up to 32 bits, read as a two's complement pattern), and nothing
// after them. Decimal values must fit the signed range. nullopt otherwise (also for "").
std::optional<std::int32_t> ParseInt32(std::string_view text,
                                       std::initializer_list<std::string_view> hexPrefixes);

// The text as a 32-bit integer in the platform's integer syntax: leading spaces, an
// optional sign, then decimal digits or hexadecimal digits after "$", "x", "X" or "0x",
// and nothing after them. nullopt when it is not one (an empty text is not).
std::optional<std::int32_t> ReadPlatformInteger(std::string_view text);

}  // namespace mv
