// Rules for file names that come from outside (a server's download address, a client's
// upload): the names Windows opens as devices, and the characters that make a name read
// differently from what it is. Shared by the programs and the support server.
#pragma once

#include <string>
#include <string_view>

namespace mv {

// True when Windows opens `name` as a device instead of a file: CON, PRN, AUX, NUL,
// COM0-COM9 and LPT0-LPT9 (also with the superscript digits ¹ ² ³), CONIN$ and CONOUT$,
// in any letter case, whatever follows the first dot, trailing spaces before it ignored.
// `name` is UTF-8.
bool IsWindowsDeviceName(std::string_view name);

// `utf8` without the bidirectional control characters (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069), with which "exe.txt" can be shown as "txt.exe".
std::string WithoutBidiControls(std::string_view utf8);

}  // namespace mv
