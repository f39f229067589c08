// Installers and programs started on Windows as the software actions start them: a
// Windows Installer package built by the tests (scripts/run-wine-tests.sh, with wixl)
// installed from a folder with spaces by the command the program builds, found through
// its uninstall entry and removed again; and a program started through the shell with a
// verb and parameters.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "core/commands.h"
#include "core/files.h"
#include "core/installer.h"
#include "core/registry.h"
#include "core/windows.h"
#include "environment_folder.h"
#include "platform/platform.h"
#include "platform/shell.h"
#include "platform/win32/win32_machine.h"

namespace mv {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProductCode = "{6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9}";
constexpr const char* kProductName = "KVX Morvane Test Package*";

// A fresh folder whose name holds spaces, in the temporary folder.
std::string FolderWithSpaces(const std::string& what) {
    const std::string folder =
        GetTempDirectory() + "morvane " + what + " " + std::to_string(GetCurrentProcessId()) + "\\";
    fs::remove_all(NativePath(folder));
    fs::create_directories(NativePath(folder));
    return folder;
}

TEST(InstallerOnWindows, PackageInstalledFoundByItsEntryAndRemoved) {
    const char* package = std::getenv("MORVANE_TEST_MSI");
    if (package == nullptr)
        GTEST_SKIP() << "MORVANE_TEST_MSI is not set: scripts/run-wine-tests.sh builds the "
                        "package with wixl (msitools)";
    platform::win32::Win32Machine machine;
    const std::string folder = FolderWithSpaces("installer");
    const std::string copy = folder + "test package.msi";
    ASSERT_TRUE(CopyFileW(std::wstring(package, package + std::strlen(package)).c_str(),
                          NativePath(copy).wstring().c_str(), FALSE));
    const std::string marker =
        test::EnvironmentFolder(L"ProgramFiles(x86)") + "\\KVX Morvane Test\\installed.txt";
    ASSERT_FALSE(FileExists(marker));

    // The program's command, quiet for the test: the system's msiexec, the path quoted.
    const std::string install = MsiInstallCommand(copy);
    EXPECT_EQ(install, "\"" + SystemProgram("msiexec.exe") + "\" /i \"" + copy + "\"");
    ASSERT_TRUE(FileExists(SystemProgram("msiexec.exe")));
    EXPECT_EQ(WinExecAndWait32(install + " /qn", "c:\\", SW_HIDE), 0);
    // Waited for: the package's file is there when the call returns.
    EXPECT_TRUE(FileExists(marker));

    // Windows writes MsiExec.exe /X{code}, Wine /I{code}: two pieces either way.
    const std::string uninstall = GetUnInstallString(kProductName);
    EXPECT_EQ(uninstall.rfind("MsiExec.exe /", 0), 0u) << uninstall;
    EXPECT_NE(uninstall.find(kProductCode), std::string::npos) << uninstall;
    EXPECT_TRUE(HasPieces(uninstall, 2)) << uninstall;

    EXPECT_EQ(
        WinExecAndWait32(std::string("MsiExec.exe /X") + kProductCode + " /qn", "c:\\", SW_HIDE),
        0);
    EXPECT_FALSE(FileExists(marker));
    EXPECT_EQ(GetUnInstallString(kProductName), "");
    fs::remove_all(NativePath(folder));
}

// What a start through the shell does: the program runs with its parameters, and the
// call does not wait for it.
TEST(InstallerOnWindows, ShellStartsAProgramWithVerbAndParameters) {
    platform::win32::Win32Machine machine;
    const std::string printer =
        ExtractFilePath(platform::Current().system->ProgramPath()) + "console_printer.exe";
    const std::string folder = FolderWithSpaces("shell");
    // "runas" asks for elevation on Windows; the test runs it where no one is asked.
    for (const char* verb : {"", "open", "runas"}) {
        SCOPED_TRACE(verb);
        const std::string out = folder + "started by the shell.txt";
        DeleteFileAt(out);
        EXPECT_GT(platform::Current().shell->ShellExecute(verb, printer, "write \"" + out + "\""),
                  32);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::optional<std::string> written;
        while (std::chrono::steady_clock::now() < end) {
            written = ReadFileBytes(out);
            if (written && !written->empty())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(written);
        EXPECT_NE(written->find("write"), std::string::npos) << *written;
        EXPECT_NE(written->find("started by the shell.txt"), std::string::npos) << *written;
    }
    EXPECT_LE(platform::Current().shell->ShellExecute("open", folder + "no such program.exe", ""),
              32);
    fs::remove_all(NativePath(folder));
}

}  // namespace
}  // namespace mv
