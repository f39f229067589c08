/*
 * Builds the program's local settings from fixed strings, the clock, the computer name and a look
 * at which files and folders exist. GetLocalConfig does the work and also creates the log folder.
 * The server addresses come from one process-wide base string, which is read while the record is
 * built, so an override has to be set before GetLocalConfig is called; records made earlier keep
 * their old addresses. DescribeConfig turns a finished record into text and changes nothing.
 */
#include "core/config.h"

#include <cstdio>
#include <utility>

#include "build_settings.h"
#include "core/files.h"
#include "core/windows.h"
#include "platform/platform.h"

namespace mv {

namespace {

// Zero-padded, so stamps sort in time order, and without characters a file name may not hold: 5
// March 2024, 09:07:02 gives "20240305-090702".
std::string FormatTimeStamp(const platform::LocalTime& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return text;
}

// The one copy of the override, handed out by reference so that SetServerBaseOverride can write to
// it. Empty means that no override is set.
std::string& ServerBase() {
    static std::string base;
    return base;
}

// The support server's base address with its closing '/'.
std::string SupportBase() {
    // The empty case must be handled first, because back() needs at least one character.
    const std::string& base = ServerBase();
    if (base.empty())
        return std::string("https://") + settings::kSupportHost + "/";
    return base.back() == '/' ? base : base + "/";
}

// Checked once, while the record is built: a folder that appears later is still empty in that
// record.
std::string ExistingFolderOrEmpty(const std::string& folder) {
    return DirectoryExists(folder) ? folder : std::string();
}

}  // namespace

void SetServerBaseOverride(std::string base) {
    ServerBase() = std::move(base);
}

std::string ServerBaseOverride() {
    return ServerBase();
}

TLConfig GetLocalConfig() {
    auto& machine = platform::Current();
    TLConfig config;
    config.TimeStamp = FormatTimeStamp(machine.clock->Now());

    const std::string localAppData = GetAppDataLocalPath();
    // The local folder is joined as it is and so has to end in a backslash already, whereas the
    // result of GetAppDataPath gets one added further down.
    const std::string logFolder = localAppData + "KVXMorvane\\log";
    if (!DirectoryExists(logFolder))
        ForceDirectories(logFolder);  // the log reports a failure

    config.LogLevel = 7;
    config.RegistryKey = "\\SOFTWARE\\KVX_Proctane\\Diagnostics";
    config.UpdateHost = SupportBase() + "morvane/";
    config.StageHost = SupportBase() + "morvane_stage/";
    config.RemoteTimeURL =
        std::string("http://") + settings::kTimeHost + "/api/timezone/Europe/Amsterdam";
    config.LogfileSenderURL = "logfilesubmitter.php";
    config.SchoolyearService =
        "C:\\Program Files (x86)\\Schoolyear\\Schoolyear\\schoolyear-exams-service.exe";
    config.SchoolyearShell =
        "C:\\Program Files (x86)\\Schoolyear\\Schoolyear\\shell\\Schoolyear Exams.exe";

    // One time stamp serves all three names, so the files of a run share a stem and differ only in
    // extension, such as LAPTOP7_20240305-090702.log and LAPTOP7_20240305-090702.json.
    const std::string stem = logFolder + "\\" + ComputerName() + "_" + config.TimeStamp;
    config.BodyFile = stem + ".body";
    config.LogFile = stem + ".log";
    config.DiagnoseFile = stem + ".json";
    config.SchoolyearLogZip.clear();
    config.EventsFile.clear();

    const std::string appData = GetAppDataPath() + "\\";
    config.SchoolyearLogPath1 =
        ExistingFolderOrEmpty(appData + "schoolyear-exams-electron\\schoolyear-exams\\logs");
    config.SchoolyearLogPath2 = ExistingFolderOrEmpty(appData + "exams-client\\logs");
    config.SchoolyearLogPath3 = ExistingFolderOrEmpty(appData + "exams-client\\Crashpad");
    config.SchoolyearLogPath4 = ExistingFolderOrEmpty(localAppData + "CrashDumps");
    config.CrashReportsBase = "C:\\ProgramData\\Microsoft\\Windows\\WER\\ReportArchive";
    config.CrashReportsPath = "AppCrash_SchoolyearExams*";
    config.TimeZone = "W. Europe Standard Time";

    config.SchoolyearWebsocket = "ws://localhost:5047";
    config.IsDebug = config.IsUpdating = config.IsSparesUpdater = config.IsAnalyze = false;

    // The 32-bit PowerShell wins when both exist.
    for (const char* candidate :
         {"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe",
          "C:\\Windows\\SysWOW64\\WindowsPowerShell\\v1.0\\powershell.exe"}) {
        // There is no break, so the second candidate overwrites the first. With neither present
        // the path stays empty, and the update dates are then not asked for.
        if (FileExists(candidate))
            config.PowerShellExe = candidate;
    }

    config.DSRegStatsCMD = "c:\\temp\\dsregstats.cmd";
    config.DSRegStatsResults = "c:\\temp\\dsregcmdresult.txt";
    config.IntuneLogFile =
        "C:\\ProgramData\\Microsoft\\IntuneManagementExtension\\Logs\\IntuneManagementExtension."
        "log";
    if (!FileExists(config.IntuneLogFile))
        config.IntuneLogFile.clear();

    // Page texts sit beside the program, wherever it was started from; a development
    // build's output folder keeps them two folders up.
    const std::string programPath = machine.system->ProgramPath();
    const bool debugBuild = programPath.find("Win32\\Debug") != std::string::npos;
    config.TextFolder =
        ExtractFilePath(programPath) + (debugBuild ? "..\\..\\messages\\" : "messages\\");
    return config;
}

// Each field is listed by hand, in the order of the struct, so a new field shows up here only when
// a line is added for it. Values are written as they are, without quotes or escapes.
std::string DescribeConfig(const TLConfig& c) {
    std::string text;
    auto line = [&text](const char* name, const std::string& value) {
        text.append(name).append("=").append(value).append("\n");
    };
    auto flag = [&line](const char* name, bool value) { line(name, value ? "true" : "false"); };
    flag("IsDebug", c.IsDebug);
    flag("IsUpdating", c.IsUpdating);
    flag("IsSparesUpdater", c.IsSparesUpdater);
    flag("IsAnalyze", c.IsAnalyze);
    line("TimeStamp", c.TimeStamp);
    line("UpdateHost", c.UpdateHost);
    line("StageHost", c.StageHost);
    line("LogfileSenderURL", c.LogfileSenderURL);
    line("RemoteTimeURL", c.RemoteTimeURL);
    line("TextFolder", c.TextFolder);
    line("LogFile", c.LogFile);
    line("LogLevel", std::to_string(c.LogLevel));
    line("BodyFile", c.BodyFile);
    line("AddressFile", c.AddressFile);
    line("DiagnoseFile", c.DiagnoseFile);
    line("EventsFile", c.EventsFile);
    line("TimeZone", c.TimeZone);
    line("SchoolyearService", c.SchoolyearService);
    line("SchoolyearShell", c.SchoolyearShell);
    line("SchoolyearUninstall", c.SchoolyearUninstall);
    line("SchoolyearWebsocket", c.SchoolyearWebsocket);
    line("SchoolyearLogZip", c.SchoolyearLogZip);
    line("SchoolyearLogPath1", c.SchoolyearLogPath1);
    line("SchoolyearLogPath2", c.SchoolyearLogPath2);
    line("SchoolyearLogPath3", c.SchoolyearLogPath3);
    line("SchoolyearLogPath4", c.SchoolyearLogPath4);
    line("PowerShellExe", c.PowerShellExe);
    line("DSRegStatsCMD", c.DSRegStatsCMD);
    line("DSRegStatsResults", c.DSRegStatsResults);
    line("CrashReportsBase", c.CrashReportsBase);
    line("CrashReportsPath", c.CrashReportsPath);
    line("IntuneLogFile", c.IntuneLogFile);
    line("RegistryKey", c.RegistryKey);
    return text;
}

}  // namespace mv
