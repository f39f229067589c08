// What a native control shows, read back from the control itself.
#pragma once

#include <windows.h>

#include <string>

namespace mv::ui::win32 {

// The window text (caption, edit contents) in UTF-8.
std::string TextOf(HWND window);
// A rich-text view's plain text as the view holds it: UTF-16, "\r" between paragraphs.
std::u16string RichText(HWND view);

}  // namespace mv::ui::win32
