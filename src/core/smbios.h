// Reading the SMBIOS structure table the firmware publishes: the structures in table
// order and the strings they refer to. Every read is checked against the table's end,
// since the bytes come from the laptop's firmware and may be damaged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mv {

inline constexpr std::uint8_t kSmbiosProcessorInformation = 4;
inline constexpr std::uint8_t kSmbiosEndOfTable = 127;

// One structure: its header fields, its formatted area (header included, `length`
// bytes) and its string set. The views point into the table passed to the parser.
struct SmbiosStructure {
    std::uint8_t type = 0;
    std::uint16_t handle = 0;
    std::string_view formatted;
    std::vector<std::string_view> strings;

    // The byte of the formatted area at `offset`. Throws SmbiosError when it lies
    // beyond the structure's length.
    std::uint8_t Byte(std::size_t offset) const;
    // The string a string number refers to; 0 means none and gives "". Throws
    // SmbiosError when the structure has no such string.
    std::string_view String(std::uint8_t number) const;
};

// The structures up to and including the end-of-table structure (type 127), or up to
// the end of the bytes when they end exactly after a structure. Throws SmbiosError
// when a structure or its string set runs past the end or a length is impossible.
std::vector<SmbiosStructure> ParseSmbiosTable(std::string_view table);

// The Processor Version string of every Processor Information structure, in table
// order ("" for a processor without one). Throws SmbiosError as above.
std::vector<std::string> SmbiosProcessorVersions(std::string_view table);

}  // namespace mv
