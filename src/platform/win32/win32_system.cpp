// Clock, system facts, locale, file paths and version resources as Windows reports them.
#include <windows.h>
// After windows.h, which these need for their types.
#include <aclapi.h>
#include <lm.h>
#include <ntsecapi.h>
#include <shlobj.h>

#include <algorithm>
#include <vector>

#include "base/win/handles.h"
#include "base/win/strings.h"
#include "platform/errors.h"
#include "platform/win32/win32_services.h"

namespace mv::platform::win32 {

using base::win::CodePageToWide;
using base::win::ScopedHandle;
using base::win::SystemMessage;
using base::win::Utf8ToWide;
using base::win::WideToCodePage;
using base::win::WideToUtf8;

namespace {

// Difference between the FILETIME epoch (1601) and the Unix epoch, in 100 ns units.
constexpr long long kUnixEpochAsFileTime = 116444736000000000LL;

// A buffer the network API allocated for us.
class ScopedNetApiBuffer {
  public:
    ScopedNetApiBuffer() = default;
    ~ScopedNetApiBuffer() {
        if (buffer_ != nullptr)
            NetApiBufferFree(buffer_);
    }
    ScopedNetApiBuffer(const ScopedNetApiBuffer&) = delete;
    ScopedNetApiBuffer& operator=(const ScopedNetApiBuffer&) = delete;

    LPBYTE* Receive() { return &buffer_; }
    template <typename T>
    const T* As() const {
        return reinterpret_cast<const T*>(buffer_);
    }

  private:
    LPBYTE buffer_ = nullptr;
};

std::string NullableWideToUtf8(const wchar_t* text) {
    return text == nullptr ? std::string() : WideToUtf8(text);
}

// The first character of a locale setting when it fits in one byte; separators outside
// ASCII (Arabic, for one) cannot be handed out as a char, so those get the default too.
char LocaleChar(LCTYPE type, char fallback) {
    wchar_t buffer[16];
    const int length = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, buffer, 16);
    if (length < 2 || buffer[0] == L'\0' || buffer[0] > 0x7F)
        return fallback;
    return static_cast<char>(buffer[0]);
}

}  // namespace

// ---- clock --------------------------------------------------------------------------

std::chrono::system_clock::time_point Win32Clock::NowUtc() {
    return std::chrono::system_clock::now();
}

LocalTime Win32Clock::ToLocal(std::chrono::system_clock::time_point utc) {
    using Ticks = std::chrono::duration<long long, std::ratio<1, 10'000'000>>;
    long long ticks =
        std::chrono::duration_cast<Ticks>(utc.time_since_epoch()).count() + kUnixEpochAsFileTime;
    if (ticks < 0)
        ticks = 0;  // FILETIME cannot go before 1601
    ULARGE_INTEGER value;
    value.QuadPart = static_cast<ULONGLONG>(ticks);
    FILETIME fileTime;
    fileTime.dwLowDateTime = value.LowPart;
    fileTime.dwHighDateTime = value.HighPart;

    SYSTEMTIME utcTime{};
    SYSTEMTIME local{};
    // The time zone's rules for that instant (summer time or not), rather than the
    // offset in force now, which is all FileTimeToLocalFileTime knows.
    if (!FileTimeToSystemTime(&fileTime, &utcTime) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &utcTime, &local)) {
        FILETIME localFileTime;
        if (!FileTimeToLocalFileTime(&fileTime, &localFileTime) ||
            !FileTimeToSystemTime(&localFileTime, &local)) {
            local = utcTime;
        }
    }
    return LocalTime{local.wYear,   local.wMonth,  local.wDay,         local.wHour,
                     local.wMinute, local.wSecond, local.wMilliseconds};
}

// ---- system -------------------------------------------------------------------------

std::string Win32System::ComputerName() {
    // MAX_COMPUTERNAME_LENGTH + 1 is far below this.
    wchar_t buffer[256];
    DWORD length = 256;
    if (!GetComputerNameW(buffer, &length))
        return {};
    return WideToUtf8(std::wstring_view(buffer, length));
}

std::optional<WorkstationInfo> Win32System::Workstation() {
    ScopedNetApiBuffer buffer;
    if (NetWkstaGetInfo(nullptr, 100, buffer.Receive()) != NERR_Success ||
        buffer.As<WKSTA_INFO_100>() == nullptr) {
        return std::nullopt;
    }
    const WKSTA_INFO_100* info = buffer.As<WKSTA_INFO_100>();
    return WorkstationInfo{NullableWideToUtf8(info->wki100_computername),
                           NullableWideToUtf8(info->wki100_langroup)};
}

std::string Win32System::UserName() {
    wchar_t buffer[1024];
    DWORD length = 1024;  // in: buffer size; out: characters including the NUL
    if (!GetUserNameW(buffer, &length))
        return {};
    return WideToUtf8(buffer);
}

std::string Win32System::ShellFolderPath(ShellFolder folder) {
    wchar_t buffer[MAX_PATH];
    if (SHGetFolderPathW(nullptr, static_cast<int>(folder), nullptr, SHGFP_TYPE_CURRENT, buffer) !=
        S_OK) {
        return {};
    }
    std::wstring_view path(buffer);
    while (!path.empty() && path.back() == L'\\')
        path.remove_suffix(1);
    return WideToUtf8(path);
}

std::string Win32System::TempPath() {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    // The answer is either the length written (without NUL) or, when the buffer is too
    // small, the size needed (with NUL). The environment may change between calls, so
    // a few rounds are allowed before giving up.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = GetTempPathW(size, buffer.data());
        if (length == 0)
            return {};
        if (length < size) {
            std::string path = WideToUtf8(std::wstring_view(buffer.data(), length));
            if (path.empty() || path.back() != '\\')
                path += '\\';
            return path;
        }
        buffer.assign(static_cast<size_t>(length) + 1, L'\0');
    }
    return {};
}

std::string Win32System::ProgramPath() {
    // Paths may exceed MAX_PATH (long path support, \\?\ prefixes); the API truncates
    // silently and returns the buffer size, so grow until the answer is shorter.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0)
            return {};
        if (length < size)
            return WideToUtf8(std::wstring_view(buffer.data(), length));
        if (size >= 32768 * 2)
            return {};  // beyond the longest path Windows allows
        buffer.resize(buffer.size() * 2);
    }
}

void Win32System::RandomBytes(std::span<std::uint8_t> out) {
    // RtlGenRandom takes a ULONG length: large requests go in slices.
    constexpr std::size_t kSlice = 1u << 20;
    for (std::size_t done = 0; done < out.size(); done += kSlice) {
        const auto size = static_cast<ULONG>(std::min(kSlice, out.size() - done));
        if (!RtlGenRandom(out.data() + done, size))
            throw Error("The system's random source failed");
    }
}

// ---- locale -------------------------------------------------------------------------

char Win32Locale::DecimalSeparator() {
    return LocaleChar(LOCALE_SDECIMAL, '.');
}

char Win32Locale::TimeSeparator() {
    return LocaleChar(LOCALE_STIME, ':');
}

unsigned Win32Locale::AnsiCodePage() {
    return GetACP();
}

unsigned Win32Locale::OemCodePage() {
    return GetOEMCP();
}

std::string Win32Locale::FromUtf8(unsigned codePage, std::string_view utf8) {
    return WideToCodePage(codePage, Utf8ToWide(utf8));
}

std::string Win32Locale::ToUtf8(unsigned codePage, std::string_view bytes) {
    return WideToUtf8(CodePageToWide(codePage, bytes));
}

// ---- files --------------------------------------------------------------------------

std::filesystem::path Win32Files::Native(std::string_view windowsPath) {
    // The wide form keeps every character, whatever the ANSI code page is.
    return std::filesystem::path(Utf8ToWide(windowsPath));
}

void Win32Files::RestrictToUser(std::string_view folder) {
    ScopedHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive()))
        throw FileError(std::string(folder) + ": " + SystemMessage(GetLastError()));
    DWORD size = 0;
    GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    if (size == 0 || !GetTokenInformation(token.Get(), TokenUser, user.data(), size, &size))
        throw FileError(std::string(folder) + ": " + SystemMessage(GetLastError()));
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;

    // The user and the system (which backs up and scans the profile), nobody else; the
    // folder's files inherit the same.
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID system = nullptr;
    if (!AllocateAndInitializeSid(&ntAuthority, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0,
                                  &system))
        throw FileError(std::string(folder) + ": " + SystemMessage(GetLastError()));
    EXPLICIT_ACCESSW access[2] = {};
    for (int i = 0; i < 2; ++i) {
        access[i].grfAccessPermissions = GENERIC_ALL;
        access[i].grfAccessMode = SET_ACCESS;
        access[i].grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
        access[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
        access[i].Trustee.TrusteeType = TRUSTEE_IS_USER;
    }
    access[0].Trustee.ptstrName = static_cast<LPWSTR>(sid);
    access[1].Trustee.ptstrName = static_cast<LPWSTR>(system);
    PACL acl = nullptr;
    DWORD status = SetEntriesInAclW(2, access, nullptr, &acl);
    if (status == ERROR_SUCCESS) {
        std::wstring path = Utf8ToWide(folder);
        status =
            SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, acl, nullptr);
        LocalFree(acl);
    }
    FreeSid(system);
    if (status != ERROR_SUCCESS)
        throw FileError(std::string(folder) + ": " + SystemMessage(status));
}

std::optional<std::uint64_t> Win32Files::FreeSpace(std::string_view folder) {
    ULARGE_INTEGER available = {};
    if (!GetDiskFreeSpaceExW(Utf8ToWide(folder).c_str(), &available, nullptr, nullptr))
        return std::nullopt;
    return available.QuadPart;
}

std::string Win32Files::Drives() {
    const DWORD mask = GetLogicalDrives();
    std::string letters;
    for (int i = 0; i < 26; ++i)
        if ((mask & (1u << i)) != 0)
            letters += static_cast<char>('A' + i);
    return letters;
}

// ---- versions -----------------------------------------------------------------------

std::optional<FileVersion> Win32Versions::Read(std::string_view fileName) {
    // A bare name is passed as is so Windows finds it as it finds modules.
    const std::wstring name = Utf8ToWide(fileName);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(name.c_str(), &ignored);
    if (size == 0)
        return std::nullopt;
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoW(name.c_str(), 0, size, data.data()))
        return std::nullopt;
    void* block = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\", &block, &length) || block == nullptr ||
        length < sizeof(VS_FIXEDFILEINFO)) {
        return std::nullopt;
    }
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(block);
    if (info->dwSignature != 0xFEEF04BD)
        return std::nullopt;
    return FileVersion{HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
                       HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS)};
}

}  // namespace mv::platform::win32
