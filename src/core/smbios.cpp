#include "core/smbios.h"

#include "platform/errors.h"

namespace mv {

namespace {

constexpr std::size_t kHeaderSize = 4;             // type, length, handle
constexpr std::size_t kProcessorVersionAt = 0x10;  // string number of the version

[[noreturn]] void Malformed(std::size_t at, const std::string& problem) {
    throw SmbiosError("SMBIOS table damaged at byte " + std::to_string(at) + ": " + problem);
}

std::uint8_t At(std::string_view table, std::size_t offset) {
    return static_cast<std::uint8_t>(table[offset]);
}

// Reads the string set that starts at `pos`: strings ended by NUL, the set ended by an
// extra NUL (two NULs when it holds no string). Returns where the next structure starts.
std::size_t ReadStrings(std::string_view table, std::size_t pos,
                        std::vector<std::string_view>& strings) {
    const std::size_t start = pos;
    if (pos + 1 < table.size() && table[pos] == '\0' && table[pos + 1] == '\0')
        return pos + 2;
    while (true) {
        const std::size_t end = table.find('\0', pos);
        if (end == std::string_view::npos)
            Malformed(start, "the string set has no end");
        // A set without strings is two NULs, checked above; here a lone NUL first is
        // either the table cut off after it or an empty string, which sets never hold.
        if (end == pos && pos == start)
            Malformed(start, "the string set is not ended by two NULs");
        if (end == pos)
            return pos + 1;  // the extra NUL after the last string
        strings.push_back(table.substr(pos, end - pos));
        pos = end + 1;
    }
}

}  // namespace

std::uint8_t SmbiosStructure::Byte(std::size_t offset) const {
    if (offset >= formatted.size()) {
        throw SmbiosError("SMBIOS structure of type " + std::to_string(type) + " has " +
                          std::to_string(formatted.size()) + " bytes, no byte " +
                          std::to_string(offset));
    }
    return At(formatted, offset);
}

std::string_view SmbiosStructure::String(std::uint8_t number) const {
    if (number == 0)
        return {};
    if (number > strings.size()) {
        throw SmbiosError("SMBIOS structure of type " + std::to_string(type) +
                          " refers to string " + std::to_string(number) + " of " +
                          std::to_string(strings.size()));
    }
    return strings[number - 1];
}

std::vector<SmbiosStructure> ParseSmbiosTable(std::string_view table) {
    std::vector<SmbiosStructure> structures;
    std::size_t pos = 0;
    while (pos < table.size()) {
        if (table.size() - pos < kHeaderSize)
            Malformed(pos, "the structure header is cut off");
        const std::size_t length = At(table, pos + 1);
        if (length < kHeaderSize)
            Malformed(pos, "structure length " + std::to_string(length) + " is too small");
        if (length > table.size() - pos)
            Malformed(pos, "the structure runs past the end of the table");
        SmbiosStructure s;
        s.type = At(table, pos);
        s.handle = static_cast<std::uint16_t>(At(table, pos + 2) | (At(table, pos + 3) << 8));
        s.formatted = table.substr(pos, length);
        pos = ReadStrings(table, pos + length, s.strings);
        structures.push_back(std::move(s));
        if (structures.back().type == kSmbiosEndOfTable)
            break;
    }
    return structures;
}

std::vector<std::string> SmbiosProcessorVersions(std::string_view table) {
    std::vector<std::string> versions;
    for (const SmbiosStructure& s : ParseSmbiosTable(table)) {
        if (s.type == kSmbiosProcessorInformation)
            versions.emplace_back(s.String(s.Byte(kProcessorVersionAt)));
    }
    return versions;
}

}  // namespace mv
