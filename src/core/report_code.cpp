/*
 * Turns bytes into a code of eight characters and typed text back into the same form. Both
 * directions share one alphabet of 32 characters, in which a character's position is its value of
 * five bits.
 */
#include "core/report_code.h"

namespace mv {

namespace {

// I, L, O and U are absent. ValueOf reads the first three as 1, 1 and 0, so U is the one letter it
// refuses.
constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::size_t kCodeLength = 8;

// The value of a typed character, or -1.
int ValueOf(char c) {
    if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
    if (c == 'I' || c == 'L')
        c = '1';
    else if (c == 'O')
        c = '0';
    const std::size_t at = kAlphabet.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::string FormatReportCode(const std::array<std::uint8_t, kReportCodeBytes>& bits) {
    std::uint64_t value = 0;
    for (std::uint8_t byte : bits)
        value = (value << 8) | byte;
    std::string code(kCodeLength, '0');
    // Filled from the right, five bits at a time: a value of 33 gives 1, then 1, then zeros, so
    // "00000011".
    for (std::size_t i = kCodeLength; i-- > 0; value >>= 5)
        code[i] = kAlphabet[value & 0x1F];
    return DisplayReportCode(code);
}

std::string CanonicalReportCode(std::string_view text) {
    std::string code;
    for (char c : text) {
        if (c == '-' || c == ' ')
            continue;
        const int value = ValueOf(c);
        // Testing the length before appending makes a ninth character refuse the whole text
        // instead of being cut off. "k7qm 4zp2" becomes "K7QM4ZP2".
        if (value < 0 || code.size() == kCodeLength)
            return {};
        code += kAlphabet[static_cast<std::size_t>(value)];
    }
    return code.size() == kCodeLength ? code : std::string{};
}

std::string DisplayReportCode(std::string_view canonical) {
    if (canonical.size() != kCodeLength)
        return std::string(canonical);
    return std::string(canonical.substr(0, 4)) + "-" + std::string(canonical.substr(4));
}

}  // namespace mv
