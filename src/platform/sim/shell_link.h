// Shell-link (".lnk") files in the published Shell Link Binary File Format
// (MS-SHLLINK): the header, the link information with the target's path, and the
// Unicode strings for the working folder, the arguments and the icon location. What
// the simulated laptop writes, Windows and independent readers such as lnkinfo read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace mv::sim {

// Facts about the target file that a link records in its header.
struct LinkTargetFacts {
    std::uint32_t attributes = 0x20;  // FILE_ATTRIBUTE_ARCHIVE
    std::uint64_t writeTime = 0;      // FILETIME: 100 ns since 1601-01-01 UTC
    std::uint32_t size = 0;
};

// Converts UTF-8 to the system's ANSI code page and back, for the 8-bit copies of
// paths that the format keeps beside the Unicode ones.
using AnsiConverter = std::function<std::string(std::string_view)>;

// nullopt when a text is too long for the format (65535 UTF-16 units).
std::optional<std::string> EncodeShellLink(const platform::ShellLinkSpec& link,
                                           const LinkTargetFacts& facts,
                                           const AnsiConverter& toAnsi);

// nullopt when the bytes are not a shell link or are cut short.
std::optional<platform::ShellLinkSpec> DecodeShellLink(std::string_view bytes,
                                                       const AnsiConverter& fromAnsi);

}  // namespace mv::sim
