#include "core/schoolyear.h"

#include <array>
#include <exception>
#include <string>

#include "core/commands.h"
#include "core/installer.h"
#include "core/log.h"
#include "core/registry.h"
#include "core/system_probes.h"
#include "core/text.h"
#include "core/transfer.h"
#include "core/utils.h"
#include "core/websocket.h"
#include "core/windows.h"

namespace mv {

namespace {

struct ServiceStateRow {
    int state;
    std::string_view logText;
    std::string_view status;
};
// What each state of the service means for Schoolyear; any other state (0 included)
// means the service does not exist.
constexpr std::array<ServiceStateRow, 7> kStates = {{
    {1, "Schoolyear service is stopped", "stopped"},
    {2, "Schoolyear service is pending (start)", "pending"},
    {3, "Schoolyear service is pending (stop)", "pending"},
    {4, "Schoolyear service is running", "running"},
    {5, "Schoolyear service is pending (continue)", "pending"},
    {6, "Schoolyear service is pending (pause)", "pending"},
    {7, "Schoolyear service is paused", "stopped"},
}};
constexpr ServiceStateRow kMissing = {0, "Schoolyear service does not exist", "unavailable"};

const ServiceStateRow& RowOf(int state) {
    for (const auto& row : kStates) {
        if (row.state == state)
            return row;
    }
    return kMissing;
}

void Log(TLConfig& config, std::int32_t level, std::string_view label, std::string_view text) {
    config.LogLevel = LogToFile(config.LogFile, level, config.LogLevel, label, text);
}

// A version text from the server that is not a version must not end the diagnose run:
// it is logged and counts as no update.
bool IsOfferedNewer(TLConfig& config, std::string_view offered, std::string_view installed) {
    try {
        return IsNewerVersion(offered, installed);
    } catch (const std::exception& e) {
        Log(config, logError, "Schoolyear", "Version comparison failed: " + FailureText(e));
        return false;
    }
}

// Installers run from the root of the system drive, shown (SW_SHOW).
constexpr std::string_view kInstallFolder = "c:\\";
constexpr int kShow = 5;

// The installer the address names: a Windows Installer package when the first ".MSI" in
// the upper-cased address is its very end.
bool IsMsiAddress(std::string_view url) {
    const std::string upper = Upper(url);
    const auto at = upper.find(".MSI");
    return at != std::string::npos && at + 4 == upper.size();
}

}  // namespace

bool SchoolyearIsInstalled(TLConfig& LocalConfig, const TRConfig& RemoteConfig,
                           TDiagnoseResults& DiagnoseResults) {
    constexpr std::string_view kLabel = "Schoolyear";
    DiagnoseResults.SchoolyearStatus = "stopped";
    const std::string service = GetApplicationVersion(LocalConfig.SchoolyearService, 4);
    Log(LocalConfig, logInfo, kLabel, "Schoolyear installed service version: " + service);
    const std::string shell = GetApplicationVersion(LocalConfig.SchoolyearShell, 4);
    Log(LocalConfig, logInfo, kLabel, "Schoolyear installed shell version: " + shell);
    Log(LocalConfig, logInfo, kLabel,
        "Schoolyear available version: " + RemoteConfig.SchoolyearVersion);
    DiagnoseResults.SchoolyearUpdate =
        IsOfferedNewer(LocalConfig, RemoteConfig.SchoolyearVersion, shell);
    LocalConfig.SchoolyearUninstall = GetUnInstallString("Schoolyear");
    Log(LocalConfig, logInfo, kLabel,
        "Schoolyear uninstall string: " + LocalConfig.SchoolyearUninstall);

    const ServiceStateRow& row = RowOf(ServiceGetStatus(ComputerName(), kSchoolyearServiceName));
    Log(LocalConfig, logInfo, kLabel, row.logText);
    DiagnoseResults.SchoolyearStatus = std::string(row.status);
    return &row != &kMissing;
}

void CheckSchoolyearStatus(TLConfig& LocalConfig, const TRConfig& RemoteConfig,
                           TDiagnoseResults& DiagnoseResults) {
    constexpr std::string_view kLabel = "Diagnose";
    DiagnoseResults.SchoolyearReachable = false;
    if (!SchoolyearIsInstalled(LocalConfig, RemoteConfig, DiagnoseResults))
        return;
    Log(LocalConfig, logInfo, kLabel, "Schoolyear is installed");
    if (TestWebsocket(LocalConfig.SchoolyearWebsocket)) {
        Log(LocalConfig, logInfo, kLabel, "Schoolyear service is reachable");
        DiagnoseResults.SchoolyearReachable = true;
    } else {
        Log(LocalConfig, logInfo, kLabel, "Unable to reach the Schoolyear service");
    }
}

bool UpdateSchoolyear(TLConfig& LocalConfig, const TRConfig& RemoteConfig,
                      TDiagnoseResults& /*DiagnoseResults*/) {
    constexpr std::string_view kLabel = "SchoolyearUpdate";
    try {
        Log(LocalConfig, logInfo, kLabel,
            "Downloaded new version " + RemoteConfig.SchoolyearVersion);
        const auto target = DownloadTarget(RemoteConfig.SchoolyearDownload);
        if (!target) {
            Log(LocalConfig, logError, kLabel,
                "Download refused, the address names no usable file: " +
                    RemoteConfig.SchoolyearDownload);
            return false;
        }
        if (!DownloadFile(RemoteConfig.SchoolyearDownload, *target, LocalConfig.LogLevel, {})) {
            Log(LocalConfig, logInfo, kLabel, "Download failed: " + *target);
            return true;
        }
        if (const std::string refusal = SignatureRefusal(*target); !refusal.empty()) {
            Log(LocalConfig, logError, kLabel, refusal);
            return false;
        }
        Log(LocalConfig, logInfo, kLabel, "Start installation (" + *target + ")");
        const std::string command = IsMsiAddress(RemoteConfig.SchoolyearDownload)
                                        ? MsiInstallCommand(*target)
                                        : "\"" + *target + "\"";
        const int exitCode = WinExecAndWait32(command, kInstallFolder, kShow);
        // The outcome is judged by the status check that follows; the code helps support.
        Log(LocalConfig, exitCode == -1 ? logError : logInfo, kLabel,
            exitCode == -1 ? "The installer could not be started: " + command
                           : "Installer ended with exit code " + std::to_string(exitCode));
        return true;
    } catch (const std::exception& e) {
        Log(LocalConfig, logError, kLabel, "Error updating: " + FailureText(e));
        return false;
    }
}

bool SchoolyearUninstall(TLConfig& LocalConfig, const TRConfig& /*RemoteConfig*/,
                         TDiagnoseResults& /*DiagnoseResults*/) {
    constexpr std::string_view kLabel = "SchoolyearUninstall";
    try {
        // Only the form MsiExec.exe /X{product code} is run.
        if (!HasPieces(LocalConfig.SchoolyearUninstall, 2)) {
            Log(LocalConfig, logError, kLabel,
                "Uninstall failed, uninstall string does not consist of 2 parts (" +
                    LocalConfig.SchoolyearUninstall + ")");
            return false;
        }
        WinExecAndWait32(LocalConfig.SchoolyearUninstall, kInstallFolder, kShow);
        return true;
    } catch (const std::exception& e) {
        Log(LocalConfig, logError, kLabel, "Uninstall failed: " + FailureText(e));
        return false;
    }
}

}  // namespace mv
