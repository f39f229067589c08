// The seam between the program and the operating system. Every fact that comes from
// outside the process (names, folders, files, registry, clock, locale) is asked for
// through one of these interfaces; Windows answers for real (platform/win32), the
// simulated laptop answers from its machine profile (platform/sim).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace mv::platform {

// Local wall-clock time as the user's clock shows it.
struct LocalTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

class IClock {
  public:
    virtual ~IClock() = default;
    virtual std::chrono::system_clock::time_point NowUtc() = 0;
    virtual LocalTime ToLocal(std::chrono::system_clock::time_point utc) = 0;
    LocalTime Now() { return ToLocal(NowUtc()); }
    // Lets `time` pass without handling window messages: the thread sleeps, or, on the
    // simulated laptop, its clock moves on at once.
    virtual void Sleep(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }
};

// Shell folder identifiers, numbered as Windows numbers them.
enum class ShellFolder : int {
    System = 0x25,  // the system folder (SysWOW64 for a 32-bit program on 64-bit Windows)
    CommonDesktop = 0x19,
    AppData = 0x1A,
    LocalAppData = 0x1C,
};

struct WorkstationInfo {
    std::string computerName;
    std::string lanGroup;  // domain or workgroup
};

class ISystem {
  public:
    virtual ~ISystem() = default;
    // NetBIOS name of the computer.
    virtual std::string ComputerName() = 0;
    // Workstation information (level 100); nullopt when it cannot be read.
    virtual std::optional<WorkstationInfo> Workstation() = 0;
    // Account name of the user the process runs as, without domain.
    virtual std::string UserName() = 0;
    // The folder as the shell reports it, without trailing separator; empty on failure.
    virtual std::string ShellFolderPath(ShellFolder folder) = 0;
    // The temporary folder with its trailing "\"; empty when it cannot be read whole.
    virtual std::string TempPath() = 0;
    // Full Windows path of the running program.
    virtual std::string ProgramPath() = 0;
    // Fills `out` from the system's cryptographic random source. Throws Error
    // when it fails.
    virtual void RandomBytes(std::span<std::uint8_t> out) = 0;
};

class ILocale {
  public:
    virtual ~ILocale() = default;
    virtual char DecimalSeparator() = 0;
    virtual char TimeSeparator() = 0;
    virtual unsigned AnsiCodePage() = 0;
    virtual unsigned OemCodePage() = 0;
    // Text conversion between UTF-8 and an 8-bit code page. Characters the code page
    // lacks become '?'.
    virtual std::string FromUtf8(unsigned codePage, std::string_view utf8) = 0;
    virtual std::string ToUtf8(unsigned codePage, std::string_view bytes) = 0;
};

// Files are addressed by Windows paths ("C:\Users\jan\..."). The platform maps such a
// path to the file system path that the standard library can open.
class IFiles {
  public:
    virtual ~IFiles() = default;
    virtual std::filesystem::path Native(std::string_view windowsPath) = 0;
    // The letters of the drives the machine has, in upper case and in order.
    virtual std::string Drives() = 0;
    // Lets only the user the program runs as (and the system) open the folder and what
    // it holds, whatever its parent allows. Throws FileError when that fails.
    virtual void RestrictToUser(std::string_view folder) = 0;
    // The bytes this user may still write on the drive that holds `folder`; nullopt when
    // the system cannot tell.
    virtual std::optional<std::uint64_t> FreeSpace(std::string_view /*folder*/) {
        return std::nullopt;
    }
};

// Root keys, numbered as Windows numbers them.
enum class RegRoot : std::uint32_t {
    ClassesRoot = 0x80000000u,
    CurrentUser = 0x80000001u,
    LocalMachine = 0x80000002u,
    Users = 0x80000003u,
};

enum class RegType : std::uint32_t {
    None = 0,
    String = 1,        // REG_SZ
    ExpandString = 2,  // REG_EXPAND_SZ
    Binary = 3,
    DWord = 4,
    MultiString = 7,
    QWord = 11,
};

struct RegValue {
    RegType type = RegType::None;
    std::string text;  // UTF-8 text for String and ExpandString
};

// Registry access in the 64-bit view. Paths are relative to the root, without a
// leading "\". Missing keys and values are never errors. Every other failure keeps its
// reason: a RegistryError with the system's text (a value this user may not read is
// "Access is denied.", not missing).
class IRegistry {
  public:
    virtual ~IRegistry() = default;
    // False only when the key is missing; a key that may not be opened exists.
    virtual bool KeyExists(RegRoot root, std::string_view path) = 0;
    // nullopt when the key or the value is missing. Raises when it cannot be read.
    virtual std::optional<RegValue> ReadValue(RegRoot root, std::string_view path,
                                              std::string_view name) = 0;
    // Names of the direct subkeys in enumeration order; empty when the key is missing or
    // may not be listed. Raises when the listing fails on the way.
    virtual std::vector<std::string> SubKeys(RegRoot root, std::string_view path) = 0;
    // Creates the key and its parents when needed; stores REG_SZ. Raises on failure.
    virtual void WriteString(RegRoot root, std::string_view path, std::string_view name,
                             std::string_view value) = 0;
    // Removes one value; missing keys or values, and keys that may not be changed, are
    // left as they are.
    virtual void DeleteValue(RegRoot root, std::string_view path, std::string_view name) = 0;
};

using FileVersion = std::array<std::uint16_t, 4>;  // major, minor, release, build

class IVersions {
  public:
    virtual ~IVersions() = default;
    // The fixed file version of a program file's version resource. A name without a
    // folder is looked up the way Windows looks up a module (the program's own
    // folder first). nullopt when the file has no version resource.
    virtual std::optional<FileVersion> Read(std::string_view fileName) = 0;
};

class IWmi;
class IProcesses;
class ISecurity;
class IServices;
class ISystemInfo;
class IShell;

// The services one machine offers. The program asks Current() for them; a test or
// the native program installs the simulated laptop, the Windows build the real one.
struct Machine {
    IClock* clock = nullptr;
    ISystem* system = nullptr;
    ILocale* locale = nullptr;
    IFiles* files = nullptr;
    IRegistry* registry = nullptr;
    IVersions* versions = nullptr;
    IWmi* wmi = nullptr;
    IProcesses* processes = nullptr;
    ISecurity* security = nullptr;
    IServices* services = nullptr;
    ISystemInfo* systemInfo = nullptr;
    IShell* shell = nullptr;
};

Machine& Current();
void Install(const Machine& machine);

}  // namespace mv::platform
