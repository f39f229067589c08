// The report code a student quotes to the support desk: 8 characters of Crockford's
// base 32 (digits and capitals without I, L, O, U), 40 random bits, shown as
// "K7QM-4ZP2". The program makes it; the server stores and finds reports by it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace mv {

inline constexpr std::size_t kReportCodeBytes = 5;  // 40 bits, 5 bits a character

// The code of 40 bits, most significant first: "XXXX-XXXX".
std::string FormatReportCode(const std::array<std::uint8_t, kReportCodeBytes>& bits);

// A code as typed or read back, in its stored form: 8 capitals and digits without the
// dash ("K7QM4ZP2"). Letter case, blanks and dashes do not count, and the look-alikes a
// person may type are read as Crockford reads them (I and L as 1, O as 0). Empty when
// the text is not a code.
std::string CanonicalReportCode(std::string_view text);

// The stored form shown to a person: "K7QM-4ZP2"; other texts are returned unchanged.
std::string DisplayReportCode(std::string_view canonical);

}  // namespace mv
