// The Windows implementations of the platform interfaces. Private to the Windows
// platform layer; Win32Machine owns one of each and installs them.
#pragma once

#include "platform/platform.h"

namespace mv::platform::win32 {

// Translates platform calls into Windows API calls, taking and returning UTF-8 while the API side
// works in UTF-16. The classes hold no fields, so their methods need no set order of calls. Facts
// that cannot be had mostly come back as an empty string, nullopt or a default separator, whereas
// failed random bytes, folder restriction or registry writes raise exceptions.
class Win32Clock final : public IClock {
  public:
    std::chrono::system_clock::time_point NowUtc() override;
    LocalTime ToLocal(std::chrono::system_clock::time_point utc) override;
};

class Win32System final : public ISystem {
  public:
    std::string ComputerName() override;
    std::optional<WorkstationInfo> Workstation() override;
    std::string UserName() override;
    std::string ShellFolderPath(ShellFolder folder) override;
    // Ends in a backslash, unlike ShellFolderPath, which strips trailing ones; empty when Windows
    // gives no path.
    std::string TempPath() override;
    std::string ProgramPath() override;
    void RandomBytes(std::span<std::uint8_t> out) override;
};

class Win32Locale final : public ILocale {
  public:
    char DecimalSeparator() override;
    char TimeSeparator() override;
    unsigned AnsiCodePage() override;
    unsigned OemCodePage() override;
    std::string FromUtf8(unsigned codePage, std::string_view utf8) override;
    std::string ToUtf8(unsigned codePage, std::string_view bytes) override;
};

class Win32Files final : public IFiles {
  public:
    std::filesystem::path Native(std::string_view windowsPath) override;
    std::string Drives() override;
    // Replaces inherited access on the folder with full control for the current user and the
    // system; throws FileError on failure.
    void RestrictToUser(std::string_view folder) override;
    std::optional<std::uint64_t> FreeSpace(std::string_view folder) override;
};

class Win32Registry final : public IRegistry {
  public:
    bool KeyExists(RegRoot root, std::string_view path) override;
    std::optional<RegValue> ReadValue(RegRoot root, std::string_view path,
                                      std::string_view name) override;
    std::vector<std::string> SubKeys(RegRoot root, std::string_view path) override;
    void WriteString(RegRoot root, std::string_view path, std::string_view name,
                     std::string_view value) override;
    // Silent on failure, unlike WriteString, which throws RegistryError.
    void DeleteValue(RegRoot root, std::string_view path, std::string_view name) override;
};

class Win32Versions final : public IVersions {
  public:
    std::optional<FileVersion> Read(std::string_view fileName) override;
};

}  // namespace mv::platform::win32
