// Plain registry functions over the platform's registry, always in the 64-bit view.
#pragma once

#include <string>
#include <string_view>

#include "core/utils.h"
#include "platform/platform.h"

namespace mv {

using platform::RegRoot;

// Windows' own description of itself (ProductName, CurrentBuild, ...), under
// HKEY_LOCAL_MACHINE.
inline constexpr std::string_view kCurrentVersionKey =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// The text of a REG_SZ or REG_EXPAND_SZ value (unexpanded); empty when the key or the
// value is missing. Throws RegistryError for a value of another type.
std::string ReadRegistryKey(RegRoot KeyRoot, std::string_view strKeyPath, std::string_view strKey);
// Appends the names of the key's direct subkeys to List.
void ReadRegistryKeys(RegRoot KeyRoot, std::string_view strKeyPath, TStringList& List);
// Stores a REG_SZ value, creating the key when needed. Throws RegistryError.
void WriteRegistryKey(RegRoot KeyRoot, std::string_view strKeyPath, std::string_view strKey,
                      std::string_view strValue);
// Removes one value (not a key); anything missing is ignored.
void DeleteRegistryKey(RegRoot KeyRoot, std::string_view strKeyPath, std::string_view strKey);
// The uninstall command of the installed product with this display name ("Name*" matches
// names that contain "Name"); the last match wins; empty when none matches.
std::string GetUnInstallString(std::string_view strDisplayName);

}  // namespace mv
