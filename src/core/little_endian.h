// Little-endian numbers in byte strings, as file formats of Windows (zip, PE) store them.
// The caller checks that the bytes are there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mv {

inline std::uint16_t LoadLe16(std::string_view bytes, std::size_t pos) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[pos]) |
                                      (static_cast<unsigned char>(bytes[pos + 1]) << 8));
}

inline std::uint32_t LoadLe32(std::string_view bytes, std::size_t pos) {
    return static_cast<std::uint32_t>(LoadLe16(bytes, pos)) |
           (static_cast<std::uint32_t>(LoadLe16(bytes, pos + 2)) << 16);
}

inline void AppendLe16(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

inline void AppendLe32(std::string& out, std::uint64_t value) {
    AppendLe16(out, static_cast<std::uint32_t>(value & 0xFFFF));
    AppendLe16(out, static_cast<std::uint32_t>((value >> 16) & 0xFFFF));
}

}  // namespace mv
