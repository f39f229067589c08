/*
 * Two independent checks on UTF-8 names that share no state. One reduces a name to its part before
 * the first dot and compares that with the Windows device names; the other copies a text and
 * leaves out the byte sequences of bidirectional controls.
 */
#include "core/file_names.h"

#include <algorithm>
#include <array>

#include "core/text.h"

namespace mv {

namespace {

// The UTF-8 forms of the bidirectional controls.
constexpr std::array<std::string_view, 12> kBidiControls = {
    "\xD8\x9C",                                                      // U+061C
    "\xE2\x80\x8E", "\xE2\x80\x8F",                                  // U+200E, U+200F
    "\xE2\x80\xAA", "\xE2\x80\xAB", "\xE2\x80\xAC", "\xE2\x80\xAD",  // U+202A-U+202D
    "\xE2\x80\xAE",                                                  // U+202E
    "\xE2\x81\xA6", "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9",  // U+2066-U+2069
};

// The digits a COM or LPT device name may end with: 0-9 and the superscripts, which
// Windows maps to 1, 2 and 3.
bool IsPortDigit(std::string_view rest) {
    // Each superscript takes two bytes in UTF-8, so it is compared as a whole text and not as a
    // single char.
    static constexpr std::array<std::string_view, 3> kSuperscripts = {"\xC2\xB9", "\xC2\xB2",
                                                                      "\xC2\xB3"};
    if (rest.size() == 1)
        return rest[0] >= '0' && rest[0] <= '9';
    return std::find(kSuperscripts.begin(), kSuperscripts.end(), rest) != kSuperscripts.end();
}

}  // namespace

bool IsWindowsDeviceName(std::string_view name) {
    // Without a dot, find gives npos and the whole name is the stem. "com1 .txt" becomes "COM1 ",
    // loses its space below and matches as a device.
    std::string stem = Upper(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    static constexpr std::array<std::string_view, 6> kDevices = {"CON", "PRN",    "AUX",
                                                                 "NUL", "CONIN$", "CONOUT$"};
    if (std::find(kDevices.begin(), kDevices.end(), stem) != kDevices.end())
        return true;
    const std::string_view text = stem;
    // The prefix test guarantees three characters, so substr(3) cannot throw. "COM" leaves an
    // empty rest and "COM10" leaves "10"; neither is a port digit, so both are ordinary names.
    return (text.starts_with("COM") || text.starts_with("LPT")) && IsPortDigit(text.substr(3));
}

std::string WithoutBidiControls(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        const auto* control = std::find_if(kBidiControls.begin(), kBidiControls.end(),
                                           [&](std::string_view c) { return utf8.starts_with(c); });
        // A control is dropped as a whole sequence, while other characters are copied byte by
        // byte.
        if (control != kBidiControls.end()) {
            utf8.remove_prefix(control->size());
            continue;
        }
        out += utf8.front();
        utf8.remove_prefix(1);
    }
    return out;
}

}  // namespace mv
