// The access token, services and system facts of the real Windows machine.
#include <windows.h>
// After windows.h, which they need for their types.
#include <sddl.h>
#include <winsvc.h>

#include <cstring>
#include <memory>
#include <utility>

#include "base/win/handles.h"
#include "base/win/strings.h"
#include "platform/win32/win32_probes.h"

namespace mv::platform::win32 {

using base::win::ScopedHandle;
using base::win::ScopedLocalMemory;
using base::win::ScopedServiceHandle;
using base::win::Utf8ToWide;
using base::win::WideToUtf8;

namespace {

// ---- access token -------------------------------------------------------------------

// The thread's token when it impersonates, otherwise the process's token.
bool OpenQueryToken(ScopedHandle& token) {
    if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.Receive()))
        return true;
    if (GetLastError() != ERROR_NO_TOKEN)
        return false;
    return OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive()) != FALSE;
}

// A token information class of variable size, read whole: the size is asked first, so
// a user in many directory groups still gets every group. The buffer is made of
// pointer-sized words so the structures inside are aligned.
std::unique_ptr<ULONG_PTR[]> TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD needed = 0;
        if (GetTokenInformation(token, kind, nullptr, 0, &needed) ||
            GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) {
            return nullptr;
        }
        auto buffer = std::make_unique<ULONG_PTR[]>(needed / sizeof(ULONG_PTR) + 1);
        if (GetTokenInformation(token, kind, buffer.get(), needed, &needed))
            return buffer;
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return nullptr;  // else the groups grew between the calls: ask again
    }
    return nullptr;
}

std::optional<std::string> SidText(PSID sid) {
    ScopedLocalMemory<wchar_t> text;
    if (!ConvertSidToStringSidW(sid, text.Receive()))
        return std::nullopt;
    return WideToUtf8(text.Get());
}

class Win32Security final : public ISecurity {
  public:
    std::optional<std::vector<std::string>> TokenGroupSids() override {
        ScopedHandle token;
        if (!OpenQueryToken(token))
            return std::nullopt;
        const auto buffer = TokenInformation(token.Get(), TokenGroups);
        if (!buffer)
            return std::nullopt;
        const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.get());
        std::vector<std::string> sids;
        for (DWORD i = 0; i < groups->GroupCount; ++i) {
            if (auto sid = SidText(groups->Groups[i].Sid))
                sids.push_back(std::move(*sid));
        }
        return sids;
    }

    std::optional<bool> TokenElevated() override {
        ScopedHandle token;
        if (!OpenQueryToken(token))
            return std::nullopt;
        TOKEN_ELEVATION elevation{};
        DWORD size = 0;
        if (!GetTokenInformation(token.Get(), TokenElevation, &elevation, sizeof(elevation),
                                 &size)) {
            return std::nullopt;
        }
        return elevation.TokenIsElevated != 0;
    }
};

// ---- services -----------------------------------------------------------------------

class Win32Services final : public IServices {
  public:
    int ServiceState(std::string_view machine, std::string_view service) override {
        const std::wstring machineName = Utf8ToWide(machine);
        ScopedServiceHandle manager(OpenSCManagerW(
            machineName.empty() ? nullptr : machineName.c_str(), nullptr, SC_MANAGER_CONNECT));
        if (manager.Get() == nullptr)
            return 0;
        ScopedServiceHandle handle(
            OpenServiceW(manager.Get(), Utf8ToWide(service).c_str(), SERVICE_QUERY_STATUS));
        if (handle.Get() == nullptr)
            return 0;
        SERVICE_STATUS status{};
        if (!QueryServiceStatus(handle.Get(), &status))
            return 0;
        const bool known =
            status.dwCurrentState >= SERVICE_STOPPED && status.dwCurrentState <= SERVICE_PAUSED;
        return known ? static_cast<int>(status.dwCurrentState) : 0;
    }
};

// ---- system facts -------------------------------------------------------------------

std::string LocaleText(LCTYPE item) {
    wchar_t buffer[256];
    const int length = GetLocaleInfoW(LOCALE_USER_DEFAULT, item, buffer, 256);
    return length > 1 ? WideToUtf8(std::wstring_view(buffer, length - 1)) : std::string();
}

// The real version numbers: GetVersionEx reports what the program's manifest allows.
std::optional<RTL_OSVERSIONINFOW> RealVersion() {
    using RtlGetVersionFn = LONG(WINAPI*)(RTL_OSVERSIONINFOW*);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr)
        return std::nullopt;
    // Through the generic function type, which GCC lets convert to any other.
    const auto fn = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (fn == nullptr)
        return std::nullopt;
    RTL_OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    if (fn(&info) != 0)
        return std::nullopt;
    return info;
}

// The product name in the 64-bit view, which a 32-bit program would not see otherwise.
std::string ProductName() {
    wchar_t buffer[256];
    DWORD size = sizeof(buffer);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                     L"ProductName", RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, buffer,
                     &size) != ERROR_SUCCESS) {
        return "Windows";
    }
    return WideToUtf8(buffer);
}

bool Is64BitMachine(USHORT machine) {
    return machine == IMAGE_FILE_MACHINE_AMD64 || machine == IMAGE_FILE_MACHINE_ARM64 ||
           machine == IMAGE_FILE_MACHINE_IA64;
}

// Whether Windows itself is 64-bit, also when asked from a 32-bit program. IsWow64Process2
// (Windows 10) also sees through x86 emulation on ARM; older Windows lacks it.
bool Is64BitWindows() {
    using IsWow64Process2Fn = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto fn = kernel == nullptr
                        ? nullptr
                        : reinterpret_cast<IsWow64Process2Fn>(reinterpret_cast<void (*)()>(
                              GetProcAddress(kernel, "IsWow64Process2")));
    USHORT processMachine = 0, nativeMachine = 0;
    if (fn != nullptr && fn(GetCurrentProcess(), &processMachine, &nativeMachine))
        return Is64BitMachine(nativeMachine);
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    static constexpr WORD k64Bit[] = {PROCESSOR_ARCHITECTURE_AMD64, PROCESSOR_ARCHITECTURE_ARM64,
                                      PROCESSOR_ARCHITECTURE_IA64};
    for (const WORD architecture : k64Bit) {
        if (info.wProcessorArchitecture == architecture)
            return true;
    }
    return false;
}

// GetSystemFirmwareTable('RSMB') gives the RawSMBIOSData header before the table:
// calling method, major, minor and DMI revision bytes, then the table's length.
constexpr DWORD kRawSmbiosProvider = 'R' << 24 | 'S' << 16 | 'M' << 8 | 'B';
constexpr std::size_t kRawSmbiosHeader = 8;
constexpr std::size_t kRawSmbiosLengthAt = 4;

std::optional<std::string> FirmwareSmbiosTable() {
    std::string raw;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const UINT needed = GetSystemFirmwareTable(kRawSmbiosProvider, 0, nullptr, 0);
        if (needed == 0)
            return std::nullopt;
        raw.assign(needed, '\0');
        const UINT got = GetSystemFirmwareTable(kRawSmbiosProvider, 0, raw.data(), needed);
        if (got == 0)
            return std::nullopt;
        if (got <= needed) {
            raw.resize(got);
            break;
        }
        raw.clear();  // the table grew between the calls: ask again
    }
    if (raw.size() < kRawSmbiosHeader)
        return std::nullopt;
    DWORD length = 0;
    std::memcpy(&length, raw.data() + kRawSmbiosLengthAt, sizeof(length));
    // A length beyond the bytes given is cut to them; the reader judges what is left.
    return raw.substr(kRawSmbiosHeader,
                      std::min<std::size_t>(length, raw.size() - kRawSmbiosHeader));
}

class Win32SystemInfo final : public ISystemInfo {
  public:
    std::string LanguageEnglishName() override { return LocaleText(LOCALE_SENGLANGUAGE); }

    std::optional<int> TimeZoneBias() override {
        TIME_ZONE_INFORMATION zone{};
        if (GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID)
            return std::nullopt;
        return static_cast<int>(zone.Bias);
    }

    std::string OsDescription() override {
        const auto v = RealVersion();
        if (!v)
            return ProductName();
        return ProductName() + " " + std::to_string(v->dwMajorVersion) + "." +
               std::to_string(v->dwMinorVersion) + " (Build " + std::to_string(v->dwBuildNumber) +
               ") " + (Is64BitWindows() ? "64-bit" : "32-bit");
    }

    int OsMajorVersion() override {
        const auto v = RealVersion();
        return v ? static_cast<int>(v->dwMajorVersion) : 0;
    }

    std::array<int, 3> OsVersionNumbers() override {
        const auto v = RealVersion();
        if (!v)
            return {0, 0, 0};
        return {static_cast<int>(v->dwMajorVersion), static_cast<int>(v->dwMinorVersion),
                static_cast<int>(v->dwBuildNumber)};
    }

    std::optional<std::uint64_t> TotalPhysicalMemory() override {
        MEMORYSTATUSEX status{};
        status.dwLength = sizeof(status);
        if (!GlobalMemoryStatusEx(&status))
            return std::nullopt;
        return status.ullTotalPhys;
    }

    std::optional<std::string> SmbiosTable() override { return FirmwareSmbiosTable(); }

    // A pattern is always needed to write a date, so a failure gives the US one.
    std::string ShortDateFormat() override {
        const std::string pattern = LocaleText(LOCALE_SSHORTDATE);
        return pattern.empty() ? "M/d/yyyy" : pattern;
    }
    std::string LongTimeFormat() override {
        const std::string pattern = LocaleText(LOCALE_STIMEFORMAT);
        return pattern.empty() ? "HH:mm:ss" : pattern;
    }
};

}  // namespace

std::unique_ptr<ISecurity> MakeWin32Security() {
    return std::make_unique<Win32Security>();
}
std::unique_ptr<IServices> MakeWin32Services() {
    return std::make_unique<Win32Services>();
}
std::unique_ptr<ISystemInfo> MakeWin32SystemInfo() {
    return std::make_unique<Win32SystemInfo>();
}

}  // namespace mv::platform::win32
