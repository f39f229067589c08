#include "core/schoolyear.h"

#include <array>
#include <exception>
#include <string>

#include "core/log.h"
#include "core/registry.h"
#include "core/system_probes.h"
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

}  // namespace mv
