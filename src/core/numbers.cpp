/*
 * Reads a whole text as one 32-bit integer, taking sign, prefix and digits in that order.
 * ReadPlatformInteger strips leading spaces and supplies the prefixes; ParseInt32 does the rest.
 */
#include "core/numbers.h"

namespace mv {

std::optional<std::int32_t> ParseInt32(std::string_view text,
                                       std::initializer_list<std::string_view> hexPrefixes) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    for (const std::string_view prefix : hexPrefixes) {
        if (text.starts_with(prefix)) {
            base = 16;
            text.remove_prefix(prefix.size());
            break;
        }
    }
    if (text.empty())
        return std::nullopt;
    // The limit applies to the magnitude, before the sign: "-2147483648" passes, "2147483648" does
    // not.
    const std::uint64_t limit = base == 16 ? 0xFFFFFFFFu : (negative ? 0x80000000u : 0x7FFFFFFFu);
    std::uint64_t value = 0;
    for (const char c : text) {
        // 99 exceeds both bases, so a character that is no digit fails the same test as "a" in a
        // decimal number.
        int digit = 99;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit >= base)
            return std::nullopt;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        // Testing after each digit keeps the 64-bit value from overflowing on long texts.
        if (value > limit)
            return std::nullopt;
    }
    std::uint32_t bits = static_cast<std::uint32_t>(value);
    // Unsigned negation also works for 0x80000000, which maps to itself.
    if (negative)
        bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
}

std::optional<std::int32_t> ReadPlatformInteger(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    return ParseInt32(text, {"$", "0x", "x", "X"});
}

}  // namespace mv
