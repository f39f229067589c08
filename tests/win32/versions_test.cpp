// Version resources read from real program files.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "build_settings.h"
#include "platform/platform.h"
#include "platform/win32/win32_machine.h"

namespace {

using mv::platform::Current;
using mv::platform::FileVersion;
using mv::platform::IVersions;
using mv::platform::win32::Win32Machine;

// Reads version resources through the platform's IVersions and compares them with what is known
// about each file: the build settings for the test program, a minimum for a system library, and
// nothing for files that have no version or do not exist. The machine member lives as long as each
// test, and the tests reach the interface through Current().
class VersionsTest : public ::testing::Test {
  protected:
    IVersions& Versions() { return *Current().versions; }
    Win32Machine machine_;
};

TEST_F(VersionsTest, OwnProgramCarriesTheBuildVersion) {
    const FileVersion built{static_cast<std::uint16_t>(mv::settings::kVersionMajor),
                            static_cast<std::uint16_t>(mv::settings::kVersionMinor),
                            static_cast<std::uint16_t>(mv::settings::kVersionRelease),
                            static_cast<std::uint16_t>(mv::settings::kVersionBuild)};
    // The bare name is found the way Windows finds modules: the program's folder first.
    for (const std::string& name :
         {std::string("win32_tests.exe"), Current().system->ProgramPath()}) {
        // Names the lookup that failed, as both passes expect the same version.
        SCOPED_TRACE(name);
        const auto version = Versions().Read(name);
        ASSERT_TRUE(version.has_value());
        EXPECT_EQ(*version, built);
    }
}

TEST_F(VersionsTest, SystemLibraryFoundByBareName) {
    const auto version = Versions().Read("kernel32.dll");
    ASSERT_TRUE(version.has_value());
    // The first element is the major number. Only a lower bound is checked, because the rest
    // depends on the system.
    EXPECT_GE((*version)[0], 5);
}

TEST_F(VersionsTest, FilesWithoutVersionResourceGiveNothing) {
    const std::string folder = Current().system->TempPath();
    const std::string text =
        folder + "morvane-no-version-" + std::to_string(GetCurrentProcessId()) + ".txt";
    const std::filesystem::path native = Current().files->Native(text);
    {
        // The inner block closes the stream, so the text is written out before Read opens the
        // file.
        std::ofstream out(native, std::ios::binary);
        // Begins with the two letters that open a real program file, so a look at those alone
        // would be fooled.
        out << "MZ is not enough to be a program\r\n";
    }
    ASSERT_TRUE(std::filesystem::exists(native));
    EXPECT_FALSE(Versions().Read(text).has_value());
    std::filesystem::remove(native);

    // A missing file gives an empty result, both by full path and by bare module name.
    EXPECT_FALSE(Versions().Read(folder + "morvane-missing-file.exe").has_value());
    EXPECT_FALSE(Versions().Read("morvane-missing-module.dll").has_value());
}

}  // namespace
