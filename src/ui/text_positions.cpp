/*
 * Translates between the text of a view, UTF-16 with a single CR per paragraph, and UTF-8 with CR
 * LF. All three functions step through the text with UnitAt, so the offsets fit the string that
 * ViewTextUtf8 builds.
 */
#include "ui/text_positions.h"

#include <cstdint>

#include "core/utf8.h"

namespace mv::ui {

namespace {

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// The UTF-8 length of the view's character at `i`, and how many units it takes.
struct Unit {
    int bytes;
    int units;
};
Unit UnitAt(std::u16string_view text, std::size_t i) {
    const char16_t c = text[i];
    if (c == u'\r')
        return {2, 1};  // "\r\n"
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1]))
        return {4, 2};
    if (c < 0x80)
        return {1, 1};
    if (c < 0x800)
        return {2, 1};
    return {3, 1};
}

}  // namespace

std::string ViewTextUtf8(std::u16string_view viewText) {
    std::string out;
    out.reserve(viewText.size());
    for (std::size_t i = 0; i < viewText.size();) {
        const Unit unit = UnitAt(viewText, i);
        const char16_t c = viewText[i];
        // A surrogate pair joins to one code point: D83D DE00 gives 10000 + F400 + 200 = 1F600
        // (hex).
        if (c == u'\r')
            out += "\r\n";
        else if (unit.units == 2)
            AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) +
                                (static_cast<char32_t>(viewText[i + 1]) - 0xDC00));
        else
            AppendUtf8(out, c);
        i += static_cast<std::size_t>(unit.units);
    }
    return out;
}

// In "a", CR, "b", position 2 gives 1 + 2 = 3. A position past the end gives the full length.
int Utf8Offset(std::u16string_view viewText, int position) {
    int offset = 0;
    for (std::size_t i = 0; i < viewText.size() && static_cast<int>(i) < position;) {
        const Unit unit = UnitAt(viewText, i);
        offset += unit.bytes;
        i += static_cast<std::size_t>(unit.units);
    }
    return offset;
}

int ViewPosition(std::u16string_view viewText, int offset) {
    int bytes = 0;
    std::size_t i = 0;
    while (i < viewText.size()) {
        const Unit unit = UnitAt(viewText, i);
        // An offset inside a character goes back to its start: in "a", CR, "b", offset 2 lies
        // between CR and LF and gives position 1.
        if (bytes + unit.bytes > offset)
            break;
        bytes += unit.bytes;
        i += static_cast<std::size_t>(unit.units);
    }
    return static_cast<int>(i);
}

}  // namespace mv::ui
