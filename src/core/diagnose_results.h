// Everything a diagnose run learns about the laptop. One record lives for the whole
// run of the program; checks overwrite only what their executed steps write.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace mv {

struct TDiagnoseResults {
    std::string FileName;
    std::string SysDetails;
    std::string GraphicsCard;
    std::string OSDetails;
    bool IsVirtual = false;
    std::int32_t OSVersion = 0;
    std::string Processor;
    std::string AvailableMemory;
    std::string SysLanguage;
    std::string TimeZone;
    std::string TimeBias;
    std::string CurrentTime;
    std::string SchoolyearStatus;
    bool SchoolyearReachable = false;
    bool SchoolyearUpdate = false;
    std::string VirusScanner;
    bool VirusScannerActive = false;
    bool IsAdmin = false;
    bool IsElevated = false;
    bool IsMailSent = false;
    // The code of the report being sent, made when Send is pressed and kept for every
    // try of that report; empty before the first Send and after a report was sent.
    std::string ReportCode;
    std::string VPNName;
    bool IsVPNConnected = false;
    std::string AzureADStatus;
    std::string NetworkAdapters;
    std::string ConnectionDetails;
    std::string WifiDetails;
    std::string WifiDriver;
    std::string WifiAdapterDetails;
    std::string WifiLogfile;
    std::string WifiIPv6;
    std::string SSID;
    std::string UpdatesSearched;
    std::string UpdatesInstalled;
    std::string Location;
    std::string BrowserVersion;
    std::string BrowserDetails;

    bool operator==(const TDiagnoseResults&) const = default;
};

// The step protocol as the checks see it: announces a step (chapter, label) and answers
// whether the step may run. The main window's AddProgress stands behind it.
using StepGate = std::function<bool(std::string_view chapter, std::string_view label)>;

}  // namespace mv
