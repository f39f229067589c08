#include "platform/sim/executable_path.h"

#ifdef _WIN32
#include <windows.h>

#include <string>
#endif

namespace mv::sim {

std::filesystem::path ExecutablePath() {
#ifdef _WIN32
    // The simulated laptop also runs inside the Windows test build of the window.
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return std::filesystem::path(path);
#else
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path{} : self;
#endif
}

}  // namespace mv::sim
