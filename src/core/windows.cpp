/*
 * Answers questions about the machine, the user and the standard folders by passing each call on
 * to the platform's system interface. Nothing is cached here, so every call asks again.
 */
#include "core/windows.h"

#include "core/files.h"
#include "platform/platform.h"

namespace mv {

namespace {

platform::ISystem& System() {
    return *platform::Current().system;
}

// An unknown folder stays empty. Adding the separator to it would give "\", which names the root
// of the current drive, and callers could no longer tell that the lookup failed.
std::string FolderWithSeparator(platform::ShellFolder folder) {
    const std::string path = System().ShellFolderPath(folder);
    return path.empty() ? path : IncludeTrailingBackslash(path);
}

}  // namespace

std::string GetNetParam(int AParam) {
    if (AParam != 0 && AParam != 1)
        return {};
    const auto info = System().Workstation();
    if (!info)
        return {};
    return AParam == 0 ? info->computerName : info->lanGroup;
}

std::string ComputerName() {
    return System().ComputerName();
}
std::string DomainName() {
    return GetNetParam(1);
}
std::string UserName() {
    return System().UserName();
}
std::string GetAppDataPath() {
    return System().ShellFolderPath(platform::ShellFolder::AppData);
}
std::string GetAppDataLocalPath() {
    return FolderWithSeparator(platform::ShellFolder::LocalAppData);
}
std::string GetCommonDesktopPath() {
    return FolderWithSeparator(platform::ShellFolder::CommonDesktop);
}
std::string GetTempDirectory() {
    return System().TempPath();
}

}  // namespace mv
