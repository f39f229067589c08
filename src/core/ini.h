// A read-only INI text, read the way Windows reads a profile file, so a configuration
// text gives the same values here as it would through the profile functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mv {

// Longest value a read returns, in characters; longer values are cut.
inline constexpr std::size_t kIniMaxValueChars = 2047;

// Rules: lines end at CR, LF or CR LF; a leading UTF-8 byte order mark is skipped;
// blank lines and lines starting with ";" are skipped; "[name]" starts a section;
// "key=value" is an entry of the current section; other lines are ignored. Section and
// key names are trimmed and compared without regard to ASCII case; the first section
// of a name and the first key of a name in it win. Values are trimmed, one pair of
// matching enclosing quotes (" or ') is removed, a NUL ends them, and they are cut
// at kIniMaxValueChars characters.
class TIniFile {
  public:
    explicit TIniFile(std::string text);

    // The value, or Default when the key is absent; a present empty value is empty.
    std::string ReadString(std::string_view Section, std::string_view Ident,
                           std::string_view Default) const;
    // Decimal, or hexadecimal with "$" or "0x"; Default when absent or not an integer.
    std::int32_t ReadInteger(std::string_view Section, std::string_view Ident,
                             std::int32_t Default) const;
    // ReadInteger with Default as 0 or 1; nonzero is true.
    bool ReadBool(std::string_view Section, std::string_view Ident, bool Default) const;
    // True when the section holds at least one key, as the profile functions list it.
    bool SectionExists(std::string_view Section) const;
    bool ValueExists(std::string_view Section, std::string_view Ident) const;

  private:
    std::string text_;
};

// The 32-bit integer a profile value stands for: an optional sign, then decimal digits,
// or "$", "0x" or "0X" and up to 32 bits of hexadecimal digits (a two's complement
// pattern). nullopt for anything else, an empty text included.
std::optional<std::int32_t> ParseIniInteger(std::string_view text);

}  // namespace mv
