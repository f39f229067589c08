// Text conversion between the program's UTF-8 and the UTF-16 that Windows speaks.
// Shared by the Windows platform layer, the WinHTTP client and the Windows window.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace mv::base::win {

// Invalid input sequences become U+FFFD rather than failing: the text comes from the
// user's machine and must never stop a diagnosis.
std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);

// Conversion to and from an 8-bit code page; characters the code page lacks become '?'.
std::string WideToCodePage(unsigned codePage, std::wstring_view wide);
std::wstring CodePageToWide(unsigned codePage, std::string_view bytes);

// The system's text for an error code, without trailing line break or full stop so it
// reads well after a class name ("Access is denied").
std::string SystemMessage(DWORD code);
// The same, looked up first in a module's own message table (winhttp.dll's errors).
std::string SystemMessage(DWORD code, HMODULE module);

}  // namespace mv::base::win
