// The local configuration: what the program knows of its own environment before it
// talks to the server. Every value is built in; nothing is read from a file.
#pragma once

#include <cstdint>
#include <string>

namespace mv {

struct TLConfig {
    bool IsDebug = false;
    bool IsUpdating = false;
    bool IsSparesUpdater = false;
    bool IsAnalyze = false;
    std::string TimeStamp;
    std::string UpdateHost;
    std::string StageHost;
    std::string LogfileSenderURL;
    std::string RemoteTimeURL;
    std::string TextFolder;
    std::string LogFile;
    std::int32_t LogLevel = 7;
    std::string BodyFile;
    std::string AddressFile;
    std::string DiagnoseFile;
    std::string EventsFile;
    std::string TimeZone;
    std::string SchoolyearService;
    std::string SchoolyearShell;
    std::string SchoolyearUninstall;
    std::string SchoolyearWebsocket;
    std::string SchoolyearLogZip;
    std::string SchoolyearLogPath1;
    std::string SchoolyearLogPath2;
    std::string SchoolyearLogPath3;
    std::string SchoolyearLogPath4;
    std::string PowerShellExe;
    std::string DSRegStatsCMD;
    std::string DSRegStatsResults;
    std::string CrashReportsBase;
    std::string CrashReportsPath;
    std::string IntuneLogFile;
    std::string RegistryKey;
};

// Replaces the support server's base address for the rest of the run (the local demo
// and the tests point the program at their own server); empty restores the built-in
// one. GetLocalConfig then gives UpdateHost = base + "morvane/" and StageHost = base +
// "morvane_stage/"; a '/' is put after a base that lacks one.
void SetServerBaseOverride(std::string base);
std::string ServerBaseOverride();

// A fresh record with every default. Creates the log folder when it is missing.
TLConfig GetLocalConfig();

// The record's fields as "name=value" lines, in their order, for people to read.
std::string DescribeConfig(const TLConfig& config);

}  // namespace mv
