/*
 * Runs the checks of a diagnose run as tables of steps, where a step is a label and a function
 * that calls probes, fills its fields of the results record and logs what it found. RunSteps puts
 * the gate before each step of a table; CheckAdminStatus asks the gate itself, because its second
 * step depends on the answer of the first. Configuration and record go by reference through all of
 * them, so the log level stored after one line is used for the next. Some steps derive a flag from
 * the text they have just read, which fixes the order inside them.
 */
#include "core/diagnostics.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "core/commands.h"
#include "core/diagnose_document.h"
#include "core/log.h"
#include "core/network.h"
#include "core/registry.h"
#include "core/system_probes.h"
#include "core/text.h"
#include "core/transfer.h"
#include "core/wifi.h"
#include "core/windows.h"
#include "core/wmi_probes.h"
#include "platform/platform.h"
#include "platform/probes.h"

namespace mv {

namespace {

void Info(TLConfig& c, std::string_view label, std::string_view text) {
    LogLine(c, logInfo, label, text);
}
// Lines without a label of their own go under the chapter, the same tag the gate is given.
void Info(TLConfig& c, std::string_view text) {
    LogLine(c, logInfo, kDiagnoseChapter, text);
}
void Fault(TLConfig& c, std::string_view text) {
    LogLine(c, logError, kDiagnoseChapter, text);
}

// One step of a check: its label and its work.
struct CheckStep {
    std::string_view label;
    // A plain function pointer, so the step tables can be constexpr; all state a step needs comes
    // through its two arguments.
    void (*work)(TLConfig&, TDiagnoseResults&);
};

// The gate is asked once per step, directly before the work, since asking also announces the step.
// A refusal skips only that step. An exception from a step leaves the loop, and the later steps
// are neither announced nor run.
void RunSteps(std::span<const CheckStep> list, TLConfig& c, TDiagnoseResults& r,
              const StepGate& gate) {
    for (const CheckStep& step : list) {
        if (gate(kDiagnoseChapter, step.label))
            step.work(c, r);
    }
}

// ---- the steps ------------------------------------------------------------------------

void OSInformation(TLConfig& c, TDiagnoseResults& r) {
    const std::string text = GetOSVersion();
    // With 10, 0 and 19045 the stored text ends in " [10.0.19045]".
    const auto [major, minor, build] = platform::Current().systemInfo->OsVersionNumbers();
    r.OSDetails = text + " [" + std::to_string(major) + "." + std::to_string(minor) + "." +
                  std::to_string(build) + "]";
    Info(c, "OS: " + r.OSDetails);
    // The registry values go to the log only; the record keeps the version text and numbers from
    // above.
    const auto read = [](std::string_view name) {
        return ReadRegistryKey(RegRoot::LocalMachine, kCurrentVersionKey, name);
    };
    Info(c, "OS (from registry): " + read("ProductName") + " version " + read("ReleaseId") +
                " build " + read("CurrentBuildNumber"));
    // Only the major number is kept as a number; minor and build survive in OSDetails alone.
    r.OSVersion = major;
}

void SystemLanguage(TLConfig& c, TDiagnoseResults& r) {
    r.SysLanguage = GetSystemLanguage();
    Info(c, "Language: " + r.SysLanguage);
}

void TimeInformation(TLConfig& c, TDiagnoseResults& r) {
    // Fills both fields through its reference arguments.
    GetSystemTimeZone(r.TimeZone, r.TimeBias);
    Info(c, "Time zone: " + r.TimeZone + "; Bias: " + r.TimeBias);
    // The local time is taken before the server is asked, so a slow answer shows as skew.
    const std::string local = LocalTimeText();
    const std::string remote = GetRemoteTime(c.RemoteTimeURL, c.LogLevel);
    // Written as name=value elements divided by ";", a form AddSubRecord can take apart.
    r.CurrentTime = "Local=" + local + ";Remote=" + remote;
    Info(c, "Current time " + r.CurrentTime);
}

void ComputerDetails(TLConfig& c, TDiagnoseResults& r) {
    r.SysDetails = GetComputerInformation();
    Info(c, "Computer: " + r.SysDetails);
    Info(c, "Computer name: " + ComputerName());
    Info(c, "Computer domain: " + DomainName());
    // Must follow the reading of SysDetails. The same function serves FindingsFromDocument, so a
    // live run and a document read back judge the same text alike.
    r.IsVirtual = IsVirtualMachine(r.SysDetails);
}

void ProcessorDetails(TLConfig& c, TDiagnoseResults& r) {
    // If this throws, the memory is not read and RunSteps does not reach the graphics card; both
    // fields keep their earlier value.
    r.Processor = GetProcessorInfo();
    Info(c, "Computer processor: " + r.Processor);
    r.AvailableMemory = GetSystemMem();
    Info(c, "Computer usable memory: " + r.AvailableMemory);
}

void GraphicsCard(TLConfig& c, TDiagnoseResults& r) {
    r.GraphicsCard = GetGraphicsCardInformation();
    Info(c, "Graphics card: " + r.GraphicsCard);
}

void WindowsUpdates(TLConfig& c, TDiagnoseResults& r) {
    // EvaluateWindowsUpdates later compares the first eight characters of the two dates and draws
    // no conclusion when either is empty.
    r.UpdatesSearched = GetUpdatesLastSearchDate(c);
    Info(c, "UpdateStatus", "Last checked for updates: " + r.UpdatesSearched);
    r.UpdatesInstalled = GetUpdatesInstallationDate(c);
    Info(c, "UpdateStatus", "Last time updates were installed: " + r.UpdatesInstalled);
}

void NetworkAdapters(TLConfig& c, TDiagnoseResults& r) {
    r.NetworkAdapters = GetNetworkAdapters();
    Info(c, "Found network adapters: " + r.NetworkAdapters);
}

void ConnectionDetails(TLConfig& c, TDiagnoseResults& r) {
    r.ConnectionDetails = GetConnectionDetails(c);
    Info(c, "ConnectionDetails", "ConnectionDetails: " + r.ConnectionDetails);
}

void WifiDetails(TLConfig& c, TDiagnoseResults& r) {
    r.WifiDetails = GetWifiDetails();
    Info(c, "WifiDetails", r.WifiDetails);
}

void WifiDriver(TLConfig& c, TDiagnoseResults& r) {
    r.WifiDriver = GetWifiDriverDetails();
    Info(c, "WifiDriver", r.WifiDriver);
}

// The adapter's advanced settings only mean something while a network is connected.
void WifiAdapter(TLConfig& c, TDiagnoseResults& r) {
    // Stored before the test, so a laptop without a connection gets an empty SSID, while
    // WifiAdapterDetails keeps whatever it held.
    r.SSID = GetWifiConnectedSSID();
    if (r.SSID.empty())
        return;
    r.WifiAdapterDetails = GetWiFiAdapterDetails(c);
    Info(c, "WifiAdapterDetails", "WifiAdapterDetails: " + r.WifiAdapterDetails);
}

void IPv6(TLConfig& c, TDiagnoseResults& r) {
    r.WifiIPv6 = GetWiFi_IPv6(c);
    Info(c, "MS IPv6: " + r.WifiIPv6);
}

void Virusscanner(TLConfig& c, TDiagnoseResults& r) {
    r.VirusScanner = GetVirusScanner();
    // Derived from the text just stored, by the function that also serves a document read back.
    r.VirusScannerActive = IsVirusScannerActive(r.VirusScanner);
    Info(c, "Found virusscanner: " + r.VirusScanner);
}

// The order here is the order of the run and has to agree with kRunSteps in the header, as do the
// labels.
constexpr CheckStep kComputerSteps[] = {
    {steps::kSystemLanguage, SystemLanguage},   {steps::kTimeInformation, TimeInformation},
    {steps::kComputerDetails, ComputerDetails}, {steps::kProcessorDetails, ProcessorDetails},
    {steps::kGraphicsCard, GraphicsCard},
};

// Kept in the order of kRunSteps, like the computer steps. WifiAdapter reads the SSID itself and
// needs no result of the steps before it.
constexpr CheckStep kNetworkSteps[] = {
    {steps::kNetworkAdapters, NetworkAdapters}, {steps::kConnectionDetails, ConnectionDetails},
    {steps::kWifiDetails, WifiDetails},         {steps::kWifiDriver, WifiDriver},
    {steps::kWifiAdapter, WifiAdapter},
};

}  // namespace

void LogLine(TLConfig& LocalConfig, std::int32_t level, std::string_view label,
             std::string_view text) {
    // The returned level replaces the configured one, so whatever LogToFile decides holds for the
    // lines that follow.
    LocalConfig.LogLevel = LogToFile(LocalConfig.LogFile, level, LocalConfig.LogLevel, label, text);
}

std::string LocalTimeText() {
    const platform::LocalTime t = platform::Current().clock->Now();
    char text[32];
    // Each part is padded with zeros: 5 March 2024, 7:04:09 gives "2024-03-05 07:04:09", 19
    // characters. A longer text would be cut to fit the buffer.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

void CheckOSVersion(TLConfig& LocalConfig, TDiagnoseResults& DiagnoseResults,
                    const StepGate& gate) {
    // A table of one step, so that the gate is asked in the same way as for the longer checks.
    constexpr CheckStep kSteps[] = {{steps::kOSInformation, OSInformation}};
    RunSteps(kSteps, LocalConfig, DiagnoseResults, gate);
}

void CheckComputerDetails(TLConfig& LocalConfig, TDiagnoseResults& DiagnoseResults,
                          const StepGate& gate) {
    RunSteps(kComputerSteps, LocalConfig, DiagnoseResults, gate);
}

void CheckWindowsUpdates(TLConfig& LocalConfig, TDiagnoseResults& DiagnoseResults,
                         const StepGate& gate) {
    constexpr CheckStep kSteps[] = {{steps::kWindowsUpdates, WindowsUpdates}};
    RunSteps(kSteps, LocalConfig, DiagnoseResults, gate);
}

void CheckAdminStatus(TLConfig& LocalConfig, TDiagnoseResults& DiagnoseResults,
                      const StepGate& gate) {
    // Asked before the user and computer names are read, so a refused step calls no probe and logs
    // nothing.
    if (!gate(kDiagnoseChapter, steps::kAdminStatus))
        return;
    const std::string who = "Current user (" + UserName() + ") is ";
    const std::string where = " on " + ComputerName();
    DiagnoseResults.IsAdmin = IsAdmin();
    // An administrator never gets the elevated step: its label is not announced and IsElevated
    // keeps its earlier value.
    if (DiagnoseResults.IsAdmin) {
        Info(LocalConfig, who + "administrator" + where);
        return;
    }
    Fault(LocalConfig, who + "NOT administrator" + where);
    // When this is refused, the missing administrator rights are already stored and logged; only
    // IsElevated stays as it was.
    if (!gate(kDiagnoseChapter, steps::kElevatedStatus))
        return;
    DiagnoseResults.IsElevated = IsElevated();
    if (DiagnoseResults.IsElevated)
        Info(LocalConfig, who + "running elevated" + where);
    else
        Fault(LocalConfig, who + "NOT running elevated" + where);
}

void CheckNetwork(TLConfig& LocalConfig, TDiagnoseResults& DiagnoseResults, const StepGate& gate) {
    RunSteps(kNetworkSteps, LocalConfig, DiagnoseResults, gate);
}

void CheckIPv6(TLConfig& LocalConfig, TDiagnoseResults& DiagnoseResults, const StepGate& gate) {
    constexpr CheckStep kSteps[] = {{steps::kIPv6, IPv6}};
    RunSteps(kSteps, LocalConfig, DiagnoseResults, gate);
}

void CheckVirusscanner(TLConfig& LocalConfig, TDiagnoseResults& DiagnoseResults,
                       const StepGate& gate) {
    constexpr CheckStep kSteps[] = {{steps::kVirusscanner, Virusscanner}};
    RunSteps(kSteps, LocalConfig, DiagnoseResults, gate);
}

}  // namespace mv
