#include "base/win/strings.h"

#include <climits>
#include <cstdio>

#include "base/win/handles.h"
#include "platform/errors.h"

namespace mv::base::win {

namespace {

// The conversion APIs count in int; larger texts are a caller's bug, not a machine fact.
int CheckedLength(size_t size) {
    if (size > static_cast<size_t>(INT_MAX))
        throw ConvertError("Text too long to convert");
    return static_cast<int>(size);
}

// UTF-7 and UTF-8 refuse a default character (the call fails), so only other code
// pages get the '?'.
bool AcceptsDefaultChar(unsigned codePage) {
    return codePage != CP_UTF7 && codePage != CP_UTF8;
}

}  // namespace

std::wstring CodePageToWide(unsigned codePage, std::string_view bytes) {
    if (bytes.empty())
        return {};
    const int length = CheckedLength(bytes.size());
    const int needed = MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
    if (needed <= 0)
        return {};
    std::wstring wide(static_cast<size_t>(needed), L'\0');
    const int written = MultiByteToWideChar(codePage, 0, bytes.data(), length, wide.data(), needed);
    wide.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return wide;
}

std::string WideToCodePage(unsigned codePage, std::wstring_view wide) {
    if (wide.empty())
        return {};
    const int length = CheckedLength(wide.size());
    const char* defaultChar = AcceptsDefaultChar(codePage) ? "?" : nullptr;
    // A character the code page lacks becomes '?', not a look-alike letter, as on every
    // other machine the program runs on.
    const DWORD flags = defaultChar != nullptr ? WC_NO_BEST_FIT_CHARS : 0;
    const int needed =
        WideCharToMultiByte(codePage, flags, wide.data(), length, nullptr, 0, defaultChar, nullptr);
    if (needed <= 0)
        return {};
    std::string bytes(static_cast<size_t>(needed), '\0');
    const int written = WideCharToMultiByte(codePage, flags, wide.data(), length, bytes.data(),
                                            needed, defaultChar, nullptr);
    bytes.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return bytes;
}

std::wstring Utf8ToWide(std::string_view utf8) {
    return CodePageToWide(CP_UTF8, utf8);
}

std::string WideToUtf8(std::wstring_view wide) {
    return WideToCodePage(CP_UTF8, wide);
}

std::string SystemMessage(DWORD code) {
    return SystemMessage(code, nullptr);
}

std::string SystemMessage(DWORD code, HMODULE module) {
    ScopedLocalMemory<wchar_t> buffer;
    DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    if (module != nullptr)
        flags |= FORMAT_MESSAGE_FROM_HMODULE;
    const DWORD length =
        FormatMessageW(flags, module, code, 0,
                       // With ALLOCATE_BUFFER the API writes the address of its buffer here.
                       reinterpret_cast<LPWSTR>(buffer.Receive()), 0, nullptr);
    std::wstring_view text;
    if (length > 0 && buffer.Get() != nullptr)
        text = std::wstring_view(buffer.Get(), length);
    while (!text.empty() && (text.back() <= L' ' || text.back() == L'.'))
        text.remove_suffix(1);
    if (text.empty()) {
        char fallback[40];
        std::snprintf(fallback, sizeof(fallback), "System error %lu",
                      static_cast<unsigned long>(code));
        return fallback;
    }
    return WideToUtf8(text);
}

}  // namespace mv::base::win
