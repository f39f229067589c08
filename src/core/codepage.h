// Conversion between UTF-8 and the Windows code pages the program meets on a laptop:
// 1252 (Western European, ANSI), 850 and 437 (OEM, console), 65001 (UTF-8).
// Any other code page, 20127 included, is treated as 7-bit ASCII.
#pragma once

#include <string>
#include <string_view>

namespace mv {

inline constexpr unsigned kCodePageAscii = 20127;
inline constexpr unsigned kCodePageUtf8 = 65001;

// True for the code pages with a full table or native handling: 1252, 850, 437, 65001.
bool IsSupportedCodePage(unsigned codePage);

// UTF-8 text as bytes of `codePage`. A character the page lacks becomes '?'. Malformed
// UTF-8 is decoded with replacement (each bad sequence counts as one U+FFFD, which an
// 8-bit page writes as '?'); for 65001 the result is the input with those replacements.
std::string Utf8ToCodePage(unsigned codePage, std::string_view utf8);

// Bytes of `codePage` as UTF-8. Every byte of 1252, 850 and 437 has a character. For
// 65001 malformed sequences become U+FFFD; for ASCII every byte from 0x80 does.
std::string CodePageToUtf8(unsigned codePage, std::string_view bytes);

}  // namespace mv
