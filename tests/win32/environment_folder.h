// A folder that Windows names in the environment ("ProgramFiles", "ProgramFiles(x86)"),
// where the package tests look for what an installer put.
#pragma once

#include <windows.h>

#include <string>

#include "base/win/strings.h"

namespace mv::test {

// UTF-8; empty when the environment does not name it.
inline std::string EnvironmentFolder(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
        return {};
    std::wstring folder(size, L'\0');
    const DWORD n = GetEnvironmentVariableW(name, folder.data(), size);
    folder.resize(n < size ? n : 0);
    return base::win::WideToUtf8(folder);
}

}  // namespace mv::test
