// Reads the file version of a Windows program file (PE32 or PE32+) from its version
// resource, without loading it. The simulated laptop uses this for the program files
// in its sandbox, where the Windows version functions are not available.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace mv::sim {

// The FILEVERSION of the file's version resource as {major, minor, release, build}.
// Takes the first version resource (first name, first language). nullopt when the
// bytes are not a whole PE file, have no version resource, or any structure on the
// way is damaged; no byte outside `fileBytes` is ever read.
std::optional<std::array<std::uint16_t, 4>> ReadPeFileVersion(std::string_view fileBytes);

}  // namespace mv::sim
