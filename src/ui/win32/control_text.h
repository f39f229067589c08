// What a native control shows, read back from the control itself.
#pragma once

#include <windows.h>

#include <string>

namespace mv::ui::win32 {

// The window text (caption, edit contents) in UTF-8.
std::string TextOf(HWND window);
// One entry of a list box or of a combo box's list, in UTF-8; empty when there is none.
std::string ListItemText(HWND list, int index);
std::string ComboItemText(HWND combo, int index);
// A rich-text view's plain text as the view holds it: UTF-16, "\r" between paragraphs.
std::u16string RichText(HWND view);

}  // namespace mv::ui::win32
