#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/errors.h"
#include "platform/win32/win32_handles.h"
#include "platform/win32/win32_services.h"
#include "platform/win32/win32_strings.h"

namespace mv::platform::win32 {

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

ScopedHKey OpenKey(RegRoot root, std::string_view path, REGSAM access) {
    // Owned only on success: what a failed call leaves in the out parameter is no key.
    HKEY opened = nullptr;
    if (RegOpenKeyExW(RootKey(root), Utf8ToWide(path).c_str(), 0, access, &opened) !=
        ERROR_SUCCESS) {
        return ScopedHKey();
    }
    return ScopedHKey(opened);
}

// The value's type and raw data; nullopt when it is missing or cannot be read.
struct RawValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

std::optional<RawValue> QueryValue(HKEY key, const std::wstring& name) {
    RawValue value;
    DWORD size = 0;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &value.type, nullptr, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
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
        if (rc != ERROR_SUCCESS)
            return std::nullopt;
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
    return OpenKey(root, path, kReadAccess).IsValid();
}

std::optional<RegValue> Win32Registry::ReadValue(RegRoot root, std::string_view path,
                                                 std::string_view name) {
    const ScopedHKey key = OpenKey(root, path, kReadAccess);
    if (!key.IsValid())
        return std::nullopt;
    const std::optional<RawValue> raw = QueryValue(key.Get(), Utf8ToWide(name));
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
    const ScopedHKey key = OpenKey(root, path, kReadAccess);
    if (!key.IsValid())
        return names;
    wchar_t name[kMaxKeyNameChars + 1];
    for (DWORD index = 0;; ++index) {
        DWORD length = kMaxKeyNameChars + 1;
        if (RegEnumKeyExW(key.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;  // ERROR_NO_MORE_ITEMS, or the key went away while listing
        }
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
        throw RegistryError(SystemMessage(static_cast<DWORD>(rc)));
    const ScopedHKey key(created);
    const std::wstring text = Utf8ToWide(value);
    // REG_SZ is stored with its terminating NUL, as readers written in C expect.
    const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    rc = RegSetValueExW(key.Get(), Utf8ToWide(name).c_str(), 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(text.c_str()), bytes);
    if (rc != ERROR_SUCCESS)
        throw RegistryError(SystemMessage(static_cast<DWORD>(rc)));
}

void Win32Registry::DeleteValue(RegRoot root, std::string_view path, std::string_view name) {
    const ScopedHKey key = OpenKey(root, path, kWriteAccess);
    if (!key.IsValid())
        return;
    // A value that is already gone is what the caller wanted.
    RegDeleteValueW(key.Get(), Utf8ToWide(name).c_str());
}

}  // namespace mv::platform::win32
