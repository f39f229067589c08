// The school's package of Morvane (scripts/package.sh), when the test runner names it
// (MORVANE_TEST_PACKAGE): installed quietly, as device management installs it, its
// uninstall entry is found by the tool's own removal, whose command removes the product.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/commands.h"
#include "core/config.h"
#include "core/files.h"
#include "core/installer.h"
#include "core/registry.h"
#include "core/tool_update.h"
#include "environment_folder.h"
#include "platform/win32/win32_machine.h"

namespace mv {
namespace {

constexpr const char* kEntry = "KVX Morvane version*";

TEST(MorvanePackageOnWindows, RemoveToolFindsTheEntryAndItsCommandRemovesTheProduct) {
    const char* package = std::getenv("MORVANE_TEST_PACKAGE");
    if (package == nullptr)
        GTEST_SKIP() << "MORVANE_TEST_PACKAGE is not set: scripts/run-wine-tests.sh names "
                        "the x64 package that scripts/package.sh made";
    platform::win32::Win32Machine machine;
    ASSERT_EQ(GetUnInstallString(kEntry), "") << "a Morvane is installed already";

    ASSERT_EQ(WinExecAndWait32(MsiInstallCommand(package) + " /qn", "c:\\", SW_HIDE), 0);
    const std::string program =
        test::EnvironmentFolder(L"ProgramFiles") + "\\KVX Morvane\\Morvane.exe";
    ASSERT_TRUE(FileExists(program));
    const std::string uninstall = GetUnInstallString(kEntry);
    EXPECT_EQ(uninstall.rfind("MsiExec.exe /X{", 0), 0u) << uninstall;
    EXPECT_TRUE(HasPieces(uninstall, 2)) << uninstall;

    // The removal starts the command without waiting and asks the program to end.
    TLConfig config;
    bool terminated = false;
    EXPECT_TRUE(RemoveTool(config, [&terminated] { terminated = true; }));
    EXPECT_TRUE(terminated);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < end &&
           (FileExists(program) || !GetUnInstallString(kEntry).empty()))
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_FALSE(FileExists(program));
    EXPECT_EQ(GetUnInstallString(kEntry), "");
}

}  // namespace
}  // namespace mv
