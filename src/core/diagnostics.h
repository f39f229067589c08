// The checks of a diagnose run: each asks the probes, stores their answers in the
// results record and writes what it found to the log. Every check is cut into steps;
// before each step it asks the step gate, and a refused step is skipped (its fields keep
// their earlier value) while the check goes on with its next step.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/diagnose_results.h"

namespace mv {

// The chapter (log tag) of every step of a run.
inline constexpr std::string_view kDiagnoseChapter = "Diagnose";

// The step labels. They are literal: the step protocol compares them with the label
// of the step during which an earlier run ended.
namespace steps {
inline constexpr std::string_view kToolVersion = "Check diagnose tool version";
inline constexpr std::string_view kOSInformation = "Getting OS information";
inline constexpr std::string_view kSystemLanguage = "Getting the system language";
inline constexpr std::string_view kTimeInformation = "Getting time information";
inline constexpr std::string_view kComputerDetails = "Getting computer details";
inline constexpr std::string_view kProcessorDetails = "Getting processor details";
inline constexpr std::string_view kGraphicsCard = "Getting graphic card details";
inline constexpr std::string_view kWindowsUpdates = "Getting windows update status";
inline constexpr std::string_view kAdminStatus = "Getting the admin status of the current user";
inline constexpr std::string_view kElevatedStatus =
    "Getting the elevated status of the current user";
inline constexpr std::string_view kSchoolyear = "Getting Schoolyear details";
inline constexpr std::string_view kNetworkAdapters = "Getting network adapter details";
inline constexpr std::string_view kConnectionDetails = "Getting connection details";
inline constexpr std::string_view kWifiDetails = "Getting WiFi details";
inline constexpr std::string_view kWifiDriver = "Getting WiFi driver details";
inline constexpr std::string_view kWifiAdapter = "Getting WiFi adapter configuration details";
inline constexpr std::string_view kIPv6 = "Checking if IPv6 is enabled";
inline constexpr std::string_view kVirusscanner = "Getting virusscanner details";
inline constexpr std::string_view kVPNDetails = "Getting VPN details";
inline constexpr std::string_view kVPNConnected = "Checking if VPN is connected";
inline constexpr std::string_view kLocation = "Getting the location of this laptop";
}  // namespace steps

// The steps of a run of an administrator outside spares mode, in their order (a
// standard user has the elevated step after the admin step; spares mode drops the
// virus-scanner and VPN steps).
inline constexpr std::array<std::string_view, 19> kRunSteps = {
    steps::kToolVersion,     steps::kOSInformation,
    steps::kSystemLanguage,  steps::kTimeInformation,
    steps::kComputerDetails, steps::kProcessorDetails,
    steps::kGraphicsCard,    steps::kWindowsUpdates,
    steps::kAdminStatus,     steps::kSchoolyear,
    steps::kNetworkAdapters, steps::kConnectionDetails,
    steps::kWifiDetails,     steps::kWifiDriver,
    steps::kWifiAdapter,     steps::kIPv6,
    steps::kVirusscanner,    steps::kVPNDetails,
    steps::kVPNConnected,
};

// The checks. They read LogFile, LogLevel, RemoteTimeURL and PowerShellExe of the
// configuration and store every returned log level back into it. None catches a
// failure: the probes handle their own, except the processor probe's damaged firmware
// table, which reaches the caller (and so the step protocol).
void CheckOSVersion(TLConfig& LocalConfig, TDiagnoseResults& DiagnoseResults, const StepGate& gate);
void CheckComputerDetails(TLConfig& LocalConfig, TDiagnoseResults& DiagnoseResults,
                          const StepGate& gate);
void CheckWindowsUpdates(TLConfig& LocalConfig, TDiagnoseResults& DiagnoseResults,
                         const StepGate& gate);
void CheckAdminStatus(TLConfig& LocalConfig, TDiagnoseResults& DiagnoseResults,
                      const StepGate& gate);
void CheckNetwork(TLConfig& LocalConfig, TDiagnoseResults& DiagnoseResults, const StepGate& gate);
void CheckIPv6(TLConfig& LocalConfig, TDiagnoseResults& DiagnoseResults, const StepGate& gate);
void CheckVirusscanner(TLConfig& LocalConfig, TDiagnoseResults& DiagnoseResults,
                       const StepGate& gate);

// The local time as the time check writes it: "yyyy-mm-dd hh:nn:ss".
std::string LocalTimeText();

// Logs one line with the configuration's log file and level, the level stored back.
void LogLine(TLConfig& LocalConfig, std::int32_t level, std::string_view label,
             std::string_view text);

}  // namespace mv
