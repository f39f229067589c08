#include "core/spares.h"

#include <limits>
#include <string>

#include "core/windows.h"

namespace mv {

namespace {

// The value of a digit in `base`, or -1.
int DigitValue(char c, int base) {
    int value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value < base ? value : -1;
}

// The base its prefix announces, with the prefix removed from `text`.
int TakeBase(std::string_view& text) {
    for (const std::string_view prefix : {"$", "0x", "x", "X"}) {
        if (text.starts_with(prefix)) {
            text.remove_prefix(prefix.size());
            return 16;
        }
    }
    return 10;
}

}  // namespace

std::optional<std::int32_t> ReadPlatformInteger(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const int base = TakeBase(text);
    if (text.empty())
        return std::nullopt;
    // Decimal keeps to the signed range; hexadecimal may fill all 32 bits, as "$FFFFFFFF"
    // reads as -1.
    const std::uint64_t limit =
        base == 16
            ? 0xFFFFFFFFull
            : static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) + negative;
    std::uint64_t value = 0;
    for (const char c : text) {
        const int digit = DigitValue(c, base);
        if (digit < 0)
            return std::nullopt;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        if (value > limit)
            return std::nullopt;
    }
    const auto bits = static_cast<std::uint32_t>(negative ? 0 - value : value);
    return static_cast<std::int32_t>(bits);
}

bool CheckSpareStatus(bool IsSparesUpdater, std::string_view SparesLabel) {
    if (SparesLabel.empty())
        return false;
    const std::string name = ComputerName();
    const bool result = name.find(SparesLabel) != std::string::npos || IsSparesUpdater;
    const auto hash = SparesLabel.find('#');
    if (hash == std::string_view::npos)
        return result;
    const std::string_view prefix = SparesLabel.substr(0, hash);
    if (name.find(prefix) == std::string::npos)
        return result;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    return ReadPlatformInteger(rest).has_value() || result;
}

}  // namespace mv
