/*
 * Reads the state of the Schoolyear installation into the configuration and the diagnose results,
 * and carries out updates and removals. The check stores the uninstall command in LocalConfig,
 * where the removal later picks it up; a re-install reads it afresh first. An update fetches the
 * installer, lets an optional step remove the old version, and only then runs the new one.
 * Failures in updating and removing end as a false or empty result, not as an exception from the
 * guarded steps.
 */
#include "core/schoolyear.h"

#include <array>
#include <exception>
#include <optional>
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

// One service state with its log line and the status word stored in the results. Several states
// share a word: 2, 3, 5 and 6 are all "pending", and a paused service counts as "stopped".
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
// Kept out of kStates because its address is the mark of a missing service: SchoolyearIsInstalled
// compares against it.
constexpr ServiceStateRow kMissing = {0, "Schoolyear service does not exist", "unavailable"};

// Returns a reference to one of the constant rows, never a copy, so that callers can tell kMissing
// by its address.
const ServiceStateRow& RowOf(int state) {
    for (const auto& row : kStates) {
        if (row.state == state)
            return row;
    }
    return kMissing;
}

// LogToFile takes the current level and hands back the one to keep, so the result must be stored
// for the next call to start from it.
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

// Uninstallers run from the root of the system drive, shown (SW_SHOW).
constexpr std::string_view kInstallFolder = "c:\\";
constexpr int kShow = 5;

// What a student is told a failed removal left as it was.
constexpr std::string_view kStillInstalled = "Schoolyear is still installed, as it was.";

}  // namespace

bool SchoolyearIsInstalled(TLConfig& LocalConfig, const TRConfig& RemoteConfig,
                           TDiagnoseResults& DiagnoseResults) {
    constexpr std::string_view kLabel = "Schoolyear";
    // This value stands only until the service has been queried; it is what remains if a step in
    // between throws.
    DiagnoseResults.SchoolyearStatus = "stopped";
    const std::string service = GetApplicationVersion(LocalConfig.SchoolyearService, 4);
    Log(LocalConfig, logInfo, kLabel, "Schoolyear installed service version: " + service);
    const std::string shell = GetApplicationVersion(LocalConfig.SchoolyearShell, 4);
    Log(LocalConfig, logInfo, kLabel, "Schoolyear installed shell version: " + shell);
    Log(LocalConfig, logInfo, kLabel,
        "Schoolyear available version: " + RemoteConfig.SchoolyearVersion);
    // The offer is compared with the version of the shell, not of the service; the service version
    // is only logged.
    DiagnoseResults.SchoolyearUpdate =
        IsOfferedNewer(LocalConfig, RemoteConfig.SchoolyearVersion, shell);
    // Kept in the configuration because SchoolyearUninstall takes its command from there.
    LocalConfig.SchoolyearUninstall = GetUnInstallString("Schoolyear");
    Log(LocalConfig, logInfo, kLabel,
        "Schoolyear uninstall string: " + LocalConfig.SchoolyearUninstall);

    const ServiceStateRow& row = RowOf(ServiceGetStatus(ComputerName(), kSchoolyearServiceName));
    Log(LocalConfig, logInfo, kLabel, row.logText);
    DiagnoseResults.SchoolyearStatus = std::string(row.status);
    // Compares addresses, not contents: a stopped or paused service has a row in kStates and so
    // still counts as installed.
    return &row != &kMissing;
}

void CheckSchoolyearStatus(TLConfig& LocalConfig, const TRConfig& RemoteConfig,
                           TDiagnoseResults& DiagnoseResults) {
    constexpr std::string_view kLabel = "Diagnose";
    // Cleared before the check, so an absent service or a failed probe leaves it false and no
    // earlier result survives.
    DiagnoseResults.SchoolyearReachable = false;
    // The status, update flag and uninstall command are already filled in when this returns early;
    // only the probe is skipped.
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

// The order protects the installed version: nothing is removed until Fetch has succeeded, and the
// new installer does not start unless the removal step, if there is one, succeeded.
bool UpdateSchoolyear(TLConfig& LocalConfig, const TRConfig& RemoteConfig,
                      TDiagnoseResults& DiagnoseResults, const ReplaceOld& replaceOld) {
    DownloadedInstaller installer(LocalConfig, "SchoolyearUpdate", "Schoolyear",
                                  RemoteConfig.SchoolyearDownload);
    // Declared outside the try so that the handler can still tell the student what was already
    // removed when a later step throws.
    std::string changed;
    try {
        if (!installer.Fetch())
            return false;
        Log(LocalConfig, logInfo, "SchoolyearUpdate",
            "Downloaded new version " + RemoteConfig.SchoolyearVersion);
        // An empty function tests false, so a plain update goes straight to the installer.
        if (replaceOld) {
            const auto removed = replaceOld(LocalConfig, RemoteConfig, DiagnoseResults);
            // Tests whether there is a result, not whether its text is empty: an empty text means
            // nothing was removed, and the installation goes on.
            if (!removed)
                return false;
            changed = *removed;
        }
        // The text goes along so that a failure from here on can also say that the old version is
        // gone.
        return installer.RunAndWait(changed);
    } catch (const std::exception& e) {
        installer.Fail("Error updating: " + FailureText(e),
                       "The installation of Schoolyear failed.", changed);
        return false;
    }
}

std::optional<std::string> RemoveInstalledSchoolyear(TLConfig& LocalConfig,
                                                     const TRConfig& RemoteConfig,
                                                     TDiagnoseResults& DiagnoseResults) {
    LocalConfig.SchoolyearUninstall = GetUnInstallString("Schoolyear");
    // With no uninstall command there is nothing to remove. The empty text lets the re-install
    // continue, where nullopt would stop it.
    if (LocalConfig.SchoolyearUninstall.empty())
        return std::string();
    Log(LocalConfig, logInfo, "SchoolyearReinstall", "Started uninstall");
    // SchoolyearUninstall has already reported its own failure, so nullopt is passed on without a
    // second message.
    if (!SchoolyearUninstall(LocalConfig, RemoteConfig, DiagnoseResults))
        return std::nullopt;
    // This becomes `changed` in UpdateSchoolyear, so it is worded for the case that the
    // installation afterwards fails.
    return std::string(
        "The old version of Schoolyear was removed and the new one is not installed: "
        "Schoolyear is NOT on this laptop now.");
}

bool SchoolyearUninstall(TLConfig& LocalConfig, const TRConfig& /*RemoteConfig*/,
                         TDiagnoseResults& /*DiagnoseResults*/) {
    constexpr std::string_view kLabel = "SchoolyearUninstall";
    // A reference to the configuration's own text, so callers must have filled it, by
    // SchoolyearIsInstalled or RemoveInstalledSchoolyear, before they come here.
    const std::string& command = LocalConfig.SchoolyearUninstall;
    try {
        // Only the form MsiExec.exe /X{product code} is run.
        if (!HasPieces(command, 2)) {
            ReportActionFailure(
                LocalConfig, kLabel,
                "Uninstall failed, uninstall string does not consist of 2 parts (" + command + ")",
                "Schoolyear could not be removed: its uninstall command was not found or is not "
                "the expected one.",
                {}, Advice::Help);
            return false;
        }
        std::string failure;
        const int exitCode = WinExecAndWait32(command, kInstallFolder, kShow, failure);
        // -1 marks an uninstaller that never started, with the reason in `failure`. It has to be
        // dealt with before the exit codes are interpreted, and here it is certain that nothing
        // was removed.
        if (exitCode == -1) {
            ReportActionFailure(
                LocalConfig, kLabel,
                "Uninstall failed, the uninstaller could not be started: " + command + " (" +
                    failure + ")",
                "The uninstaller of Schoolyear could not be started (" + failure + ").",
                kStillInstalled, Advice::Help);
            return false;
        }
        const std::string code = std::to_string(exitCode);
        switch (MeaningOfExitCode(exitCode)) {
            case ExitMeaning::Success:
                Log(LocalConfig, logInfo, kLabel, "Uninstaller ended with exit code " + code);
                return true;
            case ExitMeaning::Cancelled:
                ReportActionFailure(
                    LocalConfig, kLabel,
                    "Uninstall cancelled, the uninstaller ended with exit code " + code,
                    "The removal of Schoolyear was cancelled.", kStillInstalled, Advice::Help);
                return false;
            // Leaves the switch for the general report below, which a value without a case would
            // reach as well.
            case ExitMeaning::Failure:
                break;
        }
        // Unlike the cancelled case, this does not promise that Schoolyear is still there: the
        // uninstaller ran and may have removed part of it.
        ReportActionFailure(
            LocalConfig, kLabel, "Uninstall failed, the uninstaller ended with exit code " + code,
            "The removal of Schoolyear did not succeed (the uninstaller ended with code " + code +
                ").",
            "Schoolyear may still be installed: the Schoolyear page shows what is there now.",
            Advice::Help);
        return false;
    } catch (const std::exception& e) {
        // The exception may come from before or after the start of the uninstaller, so the student
        // is told nothing about what is left.
        ReportActionFailure(LocalConfig, kLabel, "Uninstall failed: " + FailureText(e),
                            "The removal of Schoolyear failed.", {}, Advice::Help);
        return false;
    }
}

}  // namespace mv
