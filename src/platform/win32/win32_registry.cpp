#include <windows.h>

#include <cstring>
#include <vector>

#include "base/win/handles.h"
#include "base/win/strings.h"
#include "platform/errors.h"
#include "platform/win32/win32_services.h"

namespace mv::platform::win32 {

using base::win::ScopedHKey;
using base::win::SystemMessage;
using base::win::Utf8ToWide;
using base::win::WideToUtf8;

namespace {

// Always the 64-bit view, so a 32-bit build sees the same keys as a 64-bit one instead
// of being redirected to WOW6432Node.
constexpr REGSAM kReadAccess = KEY_READ | KEY_WOW64_64KEY;
constexpr REGSAM kWriteAccess = KEY_WRITE | KEY_WOW64_64KEY;

// Key names are at most 255 characters.
constexpr DWORD kMaxKeyNameChars = 256;

HKEY RootKey(RegRoot root) {
    return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<std::uint32_t>(root)));
}

// A missing key or value is an answer ("none"), every other status a failure.
bool IsMissing(LSTATUS status) {
    return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND;
}

[[noreturn]] void Fail(LSTATUS status) {
    throw RegistryError(SystemMessage(static_cast<DWORD>(status)));
}

// The key opened, or the status that kept it closed; the key is owned only on success,
// since what a failed call leaves in the out parameter is no key.
struct OpenedKey {
    LSTATUS status = ERROR_SUCCESS;
    ScopedHKey key;
};

OpenedKey OpenKey(RegRoot root, std::string_view path, REGSAM access) {
    HKEY opened = nullptr;
    const LSTATUS status =
        RegOpenKeyExW(RootKey(root), Utf8ToWide(path).c_str(), 0, access, &opened);
    if (status != ERROR_SUCCESS)
        return {status, ScopedHKey()};
    return {status, ScopedHKey(opened)};
}

// The value's type and raw data; nullopt when it is missing. Raises on other failures.
struct RawValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

std::optional<RawValue> QueryValue(HKEY key, const std::wstring& name) {
    RawValue value;
    DWORD size = 0;
    const LSTATUS status =
        RegQueryValueExW(key, name.c_str(), nullptr, &value.type, nullptr, &size);
    if (IsMissing(status))
        return std::nullopt;
    if (status != ERROR_SUCCESS)
        Fail(status);
    // The value may grow between the size query and the read; ask again until it fits.
    for (;;) {
        value.data.resize(size);
        DWORD got = size;
        const LSTATUS rc = RegQueryValueExW(key, name.c_str(), nullptr, &value.type,
                                            value.data.empty() ? nullptr : value.data.data(), &got);
        if (rc == ERROR_MORE_DATA) {
            size = got > size ? got : size + 256;
            continue;
        }
        if (IsMissing(rc))
            return std::nullopt;  // deleted between the two calls
        if (rc != ERROR_SUCCESS)
            Fail(rc);
        value.data.resize(got);
        return value;
    }
}

// REG_SZ data as text: stored strings may or may not carry their terminating NULs (and
// may hold several), none of which belong to the text.
std::string StringData(const std::vector<BYTE>& data) {
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    if (!text.empty())
        std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return WideToUtf8(text);
}

}  // namespace

bool Win32Registry::KeyExists(RegRoot root, std::string_view path) {
    // A key this user may not open still exists; reading it then says why it fails.
    const LSTATUS status = OpenKey(root, path, kReadAccess).status;
    return status == ERROR_SUCCESS || status == ERROR_ACCESS_DENIED;
}

std::optional<RegValue> Win32Registry::ReadValue(RegRoot root, std::string_view path,
                                                 std::string_view name) {
    const OpenedKey opened = OpenKey(root, path, kReadAccess);
    if (IsMissing(opened.status))
        return std::nullopt;
    if (opened.status != ERROR_SUCCESS)
        Fail(opened.status);
    const std::optional<RawValue> raw = QueryValue(opened.key.Get(), Utf8ToWide(name));
    if (!raw)
        return std::nullopt;
    RegValue value;
    value.type = static_cast<RegType>(raw->type);
    // Environment references in REG_EXPAND_SZ stay as stored: whoever reads the value
    // decides whether and in whose environment to expand them.
    if (raw->type == REG_SZ || raw->type == REG_EXPAND_SZ)
        value.text = StringData(raw->data);
    return value;
}

std::vector<std::string> Win32Registry::SubKeys(RegRoot root, std::string_view path) {
    std::vector<std::string> names;
    // A key this user may not list adds nothing, like a missing one: the uninstall search
    // walks the products of every user and must get past the ones it cannot see.
    const OpenedKey opened = OpenKey(root, path, kReadAccess);
    if (IsMissing(opened.status) || opened.status == ERROR_ACCESS_DENIED)
        return names;
    if (opened.status != ERROR_SUCCESS)
        Fail(opened.status);
    wchar_t name[kMaxKeyNameChars + 1];
    for (DWORD index = 0;; ++index) {
        DWORD length = kMaxKeyNameChars + 1;
        const LSTATUS status = RegEnumKeyExW(opened.key.Get(), index, name, &length, nullptr,
                                             nullptr, nullptr, nullptr);
        // The end of the list, or the key went away while listing.
        if (status == ERROR_NO_MORE_ITEMS || status == ERROR_KEY_DELETED)
            break;
        if (status != ERROR_SUCCESS)
            Fail(status);
        names.push_back(WideToUtf8(std::wstring_view(name, length)));
    }
    return names;
}

void Win32Registry::WriteString(RegRoot root, std::string_view path, std::string_view name,
                                std::string_view value) {
    HKEY created = nullptr;
    LSTATUS rc = RegCreateKeyExW(RootKey(root), Utf8ToWide(path).c_str(), 0, nullptr,
                                 REG_OPTION_NON_VOLATILE, kWriteAccess, nullptr, &created, nullptr);
    // No fallback to another place: a value written where nobody looks is worse than
    // a reported failure.
    if (rc != ERROR_SUCCESS)
        Fail(rc);
    const ScopedHKey key(created);
    const std::wstring text = Utf8ToWide(value);
    // REG_SZ is stored with its terminating NUL, as readers written in C expect.
    const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    rc = RegSetValueExW(key.Get(), Utf8ToWide(name).c_str(), 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(text.c_str()), bytes);
    if (rc != ERROR_SUCCESS)
        Fail(rc);
}

void Win32Registry::DeleteValue(RegRoot root, std::string_view path, std::string_view name) {
    // Tidying up: a key that is missing or may not be changed is left as it is, and a
    // value that is already gone is what the caller wanted.
    const OpenedKey opened = OpenKey(root, path, kWriteAccess);
    if (opened.status != ERROR_SUCCESS)
        return;
    RegDeleteValueW(opened.key.Get(), Utf8ToWide(name).c_str());
}

}  // namespace mv::platform::win32
