// The core's routines on the real Windows layer: the same code the native tests run
// against the simulated laptop, here with Wine's registry, folders and files.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "build_settings.h"
#include "core/config.h"
#include "core/files.h"
#include "core/log.h"
#include "core/registry.h"
#include "core/utils.h"
#include "core/windows.h"
#include "core/zip.h"
#include "platform/platform.h"
#include "platform/win32/win32_machine.h"

namespace mv {
namespace {

// GoogleTest builds a new fixture object for each test, so machine is constructed before the body
// runs and destroyed after it.
class CoreOnWindows : public ::testing::Test {
  protected:
    platform::win32::Win32Machine machine;
};

TEST_F(CoreOnWindows, ReadsItsOwnVersionResource) {
    const std::string full = std::to_string(settings::kVersionMajor) + "." +
                             std::to_string(settings::kVersionMinor) + "." +
                             std::to_string(settings::kVersionRelease) + "." +
                             std::to_string(settings::kVersionBuild);
    // An empty path means the running program, which is why it must agree with the full path on
    // the next line. The number is how many parts to keep: 4 gives all of them, 1 only the major
    // version. A file without a version resource, such as win.ini, gives "0".
    EXPECT_EQ(GetApplicationVersion("", 4), full);
    EXPECT_EQ(GetApplicationVersion(platform::Current().system->ProgramPath(), 4), full);
    EXPECT_EQ(GetApplicationVersion("", 1), std::to_string(settings::kVersionMajor));
    EXPECT_EQ(GetApplicationVersion("C:\\windows\\win.ini", 4), "0");
}

TEST_F(CoreOnWindows, RegistryFunctionsAndTheUninstallSearch) {
    const std::string key = "\\Software\\MorvaneCoreTest";
    WriteRegistryKey(RegRoot::CurrentUser, key, "SenderMailAddress", "jan@example.org");
    // Written with a leading backslash and read back without one: both spellings must reach the
    // same key.
    EXPECT_EQ(
        ReadRegistryKey(RegRoot::CurrentUser, "Software\\MorvaneCoreTest", "SenderMailAddress"),
        "jan@example.org");
    DeleteRegistryKey(RegRoot::CurrentUser, key, "SenderMailAddress");
    EXPECT_EQ(ReadRegistryKey(RegRoot::CurrentUser, key, "SenderMailAddress"), "");

    // The made-up user identifier keeps these products apart from installed ones, so the whole
    // branch can be deleted at the end.
    const std::string userData =
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-21-"
        "7357\\Products\\";
    WriteRegistryKey(RegRoot::LocalMachine, userData + "AA\\InstallProperties", "DisplayName",
                     "KVX Morvane version 1.0.20");
    WriteRegistryKey(RegRoot::LocalMachine, userData + "AA\\InstallProperties", "UninstallString",
                     "MsiExec.exe /X{AA}");
    WriteRegistryKey(RegRoot::LocalMachine, userData + "BB\\InstallProperties", "DisplayName",
                     "Schoolyear Exams");
    // The trailing * stands for the rest of the display name, here " 1.0.20", and the
    // UninstallString beside that name is returned.
    EXPECT_EQ(GetUnInstallString("KVX Morvane version*"), "MsiExec.exe /X{AA}");
    EXPECT_EQ(GetUnInstallString("Schoolyear"), "");

    // Deletes the keys with everything below them. The checks above are EXPECT, not ASSERT, so a
    // failed one still lets this cleanup run.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\MorvaneCoreTest");
    RegDeleteTreeW(
        HKEY_LOCAL_MACHINE,
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-21-7357");
}

TEST_F(CoreOnWindows, LogFileIsTheViewInTheAnsiCodePage) {
    const std::string folder = GetTempDirectory() + "MorvaneLogTest\\";
    ASSERT_TRUE(ForceDirectories(folder));
    const std::string file = folder + "run.log";
    // The log is appended to, so lines left by an earlier run would break the comparison of the
    // whole file.
    DeleteFileAt(file);
    TLogView view;
    SetLogView(&view);
    LogToFile(file, logInfo, logInfo, "Diagnose", "caf\xC3\xA9");
    EXPECT_EQ(LogToFile(file, logError, logError, "Diagnose", "second"), logInfo);
    // The view is a local variable, so the log must let go of it before the test ends. Its lines
    // can still be read below.
    SetLogView(nullptr);
    auto* locale = platform::Current().locale;
    // The view holds UTF-8 and the file the ANSI code page: in code page 1252 the two bytes C3 A9
    // become the single byte E9. Only the first message has such a character, so the second line
    // is compared as it stands.
    const std::string expected = locale->FromUtf8(locale->AnsiCodePage(), view.Lines()[0]) +
                                 "\r\n" + view.Lines()[1] + "\r\n";
    EXPECT_EQ(ReadFileBytes(file).value_or(""), expected);
}

TEST_F(CoreOnWindows, ZipArchiveCreatesAndAppends) {
    const std::string folder = GetTempDirectory() + "MorvaneZipTest\\";
    ASSERT_TRUE(ForceDirectories(folder + "a"));
    ASSERT_TRUE(ForceDirectories(folder + "b"));
    WriteFileBytes(folder + "a\\main.log", std::string(5000, 'a'));
    WriteFileBytes(folder + "b\\main.log", "second file of the same name");
    const std::string zip = folder + "logs.zip";
    // Entries from an earlier run would be counted too, and the total would no longer be 2.
    DeleteFileAt(zip);
    TStringList first = {folder + "a\\main.log"};
    ASSERT_TRUE(ZipArchive(first, zip, true));
    TStringList second = {folder + "b\\main.log"};
    ASSERT_TRUE(ZipArchive(second, zip, true));
    // The end record counts both entries.
    const std::string bytes = ReadFileBytes(zip).value_or("");
    // The end record takes 22 bytes when the archive has no comment, so it is the last 22 bytes of
    // the file. With fewer bytes the subtraction below would wrap around, hence ASSERT.
    ASSERT_GE(bytes.size(), 22u);
    const std::string end = bytes.substr(bytes.size() - 22);
    EXPECT_EQ(end.substr(0, 4), std::string("PK\x05\x06", 4));
    // Bytes 10 and 11 hold the total number of entries, low byte first.
    EXPECT_EQ(static_cast<unsigned char>(end[10]), 2);
}

TEST_F(CoreOnWindows, LocalConfigUsesTheUsersFolders) {
    const TLConfig config = GetLocalConfig();
    const std::string logFolder = GetAppDataLocalPath() + "KVXMorvane\\log";
    EXPECT_TRUE(DirectoryExists(logFolder));
    // The time stamp comes from the config itself, since a second reading of the clock could
    // differ from the one in the file name.
    EXPECT_EQ(config.LogFile, logFolder + "\\" + ComputerName() + "_" + config.TimeStamp + ".log");
    EXPECT_EQ(config.TextFolder,
              ExtractFilePath(platform::Current().system->ProgramPath()) + "messages\\");
}

}  // namespace
}  // namespace mv
