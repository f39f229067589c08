/*
 * Checks how the settings of a run are derived from the machine: its names, user folders, clock,
 * program path and the files it has. Each test builds a simulated laptop from a JSON profile
 * first, because GetLocalConfig and the identity functions read whatever machine is current when
 * they are called. The laptop therefore has to stay alive until the last of those calls. The
 * server base is the exception, as it is set by a call and not by the profile, and its test ends
 * with an empty override.
 */
#include <gtest/gtest.h>

#include "build_settings.h"
#include "core/config.h"
#include "core/files.h"
#include "core/windows.h"
#include "sim_laptop.h"

namespace mv {
namespace {

// The extra text follows a finished member, so it must either be empty or begin with a comma.
std::string Profile(const std::string& extra) {
    return std::string(R"({
  "identity": {"computerName": "PC-01", "lanGroup": "EXAMS", "userName": "jan"},
  "clock": {"biasMinutes": -60, "fixedUtc": "2024-03-02T08:05:07Z"})") +
           extra + "}";
}

TEST(LocalConfig, NamesTheRunsFilesAfterComputerAndStartTime) {
    test::SimLaptop laptop(Profile(""));
    const TLConfig c = GetLocalConfig();
    // The bias is UTC minus local time in minutes, so 08:05:07 UTC with -60 is 09:05:07 local
    // time. That is why the names carry 090507.
    const std::string stem =
        "C:\\Users\\jan\\AppData\\Local\\KVXMorvane\\log\\PC-01_20240302-090507";
    EXPECT_EQ(c.TimeStamp, "20240302-090507");
    EXPECT_EQ(c.LogFile, stem + ".log");
    EXPECT_EQ(c.BodyFile, stem + ".body");
    EXPECT_EQ(c.DiagnoseFile, stem + ".json");
    // The profile does not list this folder, yet it must exist once the configuration has been
    // returned.
    EXPECT_TRUE(DirectoryExists("C:\\Users\\jan\\AppData\\Local\\KVXMorvane\\log"));
    EXPECT_EQ(c.LogLevel, 7);
    EXPECT_EQ(c.RegistryKey, "\\SOFTWARE\\KVX_Proctane\\Diagnostics");
    EXPECT_EQ(c.UpdateHost, std::string("https://") + settings::kSupportHost + "/morvane/");
    EXPECT_EQ(c.StageHost, std::string("https://") + settings::kSupportHost + "/morvane_stage/");
    // A backward search from position 0 can match only at the very start, so this tests the
    // beginning of the address.
    EXPECT_EQ(c.RemoteTimeURL.rfind("http://", 0), 0u);
    EXPECT_NE(c.RemoteTimeURL.find("/api/timezone/Europe/Amsterdam"), std::string::npos);
    EXPECT_EQ(c.SchoolyearWebsocket, "ws://localhost:5047");
    EXPECT_EQ(c.TimeZone, "W. Europe Standard Time");
    EXPECT_FALSE(c.IsDebug || c.IsUpdating || c.IsSparesUpdater || c.IsAnalyze);
    EXPECT_TRUE(c.AddressFile.empty() && c.EventsFile.empty() && c.SchoolyearLogZip.empty() &&
                c.SchoolyearUninstall.empty());
    // Nothing of Schoolyear, no crash dumps, no PowerShell, no device-management log.
    EXPECT_EQ(c.SchoolyearLogPath1 + c.SchoolyearLogPath2 + c.SchoolyearLogPath3 +
                  c.SchoolyearLogPath4 + c.PowerShellExe + c.IntuneLogFile,
              "");
}

TEST(LocalConfig, KeepsTheFoldersAndFilesThatExist) {
    // The files need no content here, as only their presence decides. A path that is not found
    // stays empty, as LogPath1 shows, so a filled setting means the item was there.
    test::SimLaptop laptop(Profile(R"(,
  "folders": {"create": ["C:\\Users\\jan\\AppData\\Roaming\\exams-client\\Crashpad",
                         "C:\\Users\\jan\\AppData\\Local\\CrashDumps"]},
  "files": [{"path": "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"},
            {"path": "C:\\ProgramData\\Microsoft\\IntuneManagementExtension\\Logs\\IntuneManagementExtension.log"}])"));
    const TLConfig c = GetLocalConfig();
    EXPECT_EQ(c.SchoolyearLogPath1, "");
    EXPECT_EQ(c.SchoolyearLogPath3, "C:\\Users\\jan\\AppData\\Roaming\\exams-client\\Crashpad");
    EXPECT_EQ(c.SchoolyearLogPath4, "C:\\Users\\jan\\AppData\\Local\\CrashDumps");
    EXPECT_EQ(c.PowerShellExe, "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
    EXPECT_EQ(
        c.IntuneLogFile,
        "C:\\ProgramData\\Microsoft\\IntuneManagementExtension\\Logs\\IntuneManagementExtension."
        "log");
}

TEST(LocalConfig, The32BitPowerShellWinsWhenBothExist) {
    // The 64-bit path is listed first on purpose: the choice must not depend on the order in the
    // profile.
    test::SimLaptop laptop(Profile(R"(,
  "files": [{"path": "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"},
            {"path": "C:\\Windows\\SysWOW64\\WindowsPowerShell\\v1.0\\powershell.exe"}])"));
    EXPECT_EQ(GetLocalConfig().PowerShellExe,
              "C:\\Windows\\SysWOW64\\WindowsPowerShell\\v1.0\\powershell.exe");
}

TEST(LocalConfig, PageTextsAreFoundBesideTheProgram) {
    struct Case {
        const char* program;
        const char* textFolder;
    };
    const Case cases[] = {
        {"C:\\Program Files (x86)\\KVX Morvane\\Morvane.exe",
         "C:\\Program Files (x86)\\KVX Morvane\\messages\\"},
        {"C:\\src\\morvane\\Win32\\Debug\\Morvane.exe",
         "C:\\src\\morvane\\Win32\\Debug\\..\\..\\messages\\"},
        {"C:\\src\\morvane\\win32\\debug\\Morvane.exe",
         "C:\\src\\morvane\\win32\\debug\\messages\\"},
    };
    for (const auto& c : cases) {
        // The path holds single backslashes at run time and JSON needs them doubled, which the
        // lambda does. The laptop lives for one pass, so each case starts with a new machine.
        test::SimLaptop laptop(Profile(std::string(R"(, "program": {"path": ")") + [&] {
            std::string escaped;
            for (const char* p = c.program; *p; ++p) {
                escaped += *p == '\\' ? "\\\\" : std::string(1, *p);
            }
            return escaped;
        }() + "\"}"));
        EXPECT_EQ(GetLocalConfig().TextFolder, c.textFolder);
    }
}

TEST(Identity, NamesAndFoldersWithTheirSeparators) {
    test::SimLaptop laptop(Profile(""));
    EXPECT_EQ(ComputerName(), "PC-01");
    EXPECT_EQ(GetNetParam(0), "PC-01");
    EXPECT_EQ(GetNetParam(1), "EXAMS");
    EXPECT_EQ(DomainName(), "EXAMS");
    EXPECT_EQ(GetNetParam(2), "");
    // A number outside the known ones gives an empty text, below zero as well as above.
    EXPECT_EQ(GetNetParam(-1), "");
    EXPECT_EQ(UserName(), "jan");
    // This is the one folder here without a closing backslash. Code that appends a file name has
    // to add it for this path and must not for the others.
    EXPECT_EQ(GetAppDataPath(), "C:\\Users\\jan\\AppData\\Roaming");
    EXPECT_EQ(GetAppDataLocalPath(), "C:\\Users\\jan\\AppData\\Local\\");
    EXPECT_EQ(GetCommonDesktopPath(), "C:\\Users\\Public\\Desktop\\");
    EXPECT_EQ(GetTempDirectory(), "C:\\Users\\jan\\AppData\\Local\\Temp\\");
}

// The computer name does not come from the workstation information, so it survives while
// GetNetParam(0) is empty. An empty folder stays empty and does not turn into a lone backslash.
TEST(Identity, WithoutWorkstationInformationTheNamesAreEmpty) {
    test::SimLaptop laptop(R"({
  "identity": {"computerName": "PC-01", "userName": "jan", "workstationAvailable": false},
  "folders": {"appData": "", "localAppData": ""}})");
    EXPECT_EQ(GetNetParam(0), "");
    EXPECT_EQ(DomainName(), "");
    EXPECT_EQ(ComputerName(), "PC-01");
    EXPECT_EQ(GetAppDataPath(), "");
    EXPECT_EQ(GetAppDataLocalPath(), "");
}

TEST(LocalConfig, ServerBaseOverrideReplacesBothHostsUntilCleared) {
    test::SimLaptop laptop(Profile(""));
    const std::string builtIn = std::string("https://") + settings::kSupportHost + "/";
    const struct {
        const char* base;
        std::string update, stage;
    } cases[] = {
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/morvane/",
         "http://127.0.0.1:8080/morvane_stage/"},
        {"https://support.example/sub", "https://support.example/sub/morvane/",
         "https://support.example/sub/morvane_stage/"},
        {"", builtIn + "morvane/", builtIn + "morvane_stage/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        SetServerBaseOverride(c.base);
        const TLConfig config = GetLocalConfig();
        EXPECT_EQ(config.UpdateHost, c.update);
        EXPECT_EQ(config.StageHost, c.stage);
    }
    EXPECT_EQ(ServerBaseOverride(), "");
}

}  // namespace
}  // namespace mv
