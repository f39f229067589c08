// Positions in a rich-text view's text. The view counts UTF-16 units and keeps one
// "\r" per paragraph break; the window logic holds the same text as UTF-8 with "\r\n"
// (what RtfPlainText gives) and counts bytes. These convert between the two.
#pragma once

#include <string>
#include <string_view>

namespace mv::ui {

// The view's text as the window logic holds it.
std::string ViewTextUtf8(std::u16string_view viewText);
// The byte offset in ViewTextUtf8(viewText) of the view's position `position`.
int Utf8Offset(std::u16string_view viewText, int position);
// The view's position of the byte offset `offset` (an offset inside a character or a
// line break gives the position of that character or break).
int ViewPosition(std::u16string_view viewText, int offset);

}  // namespace mv::ui
