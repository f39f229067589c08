/*
 * Compares the offered version with the running one, downloads and starts installers, and starts
 * the uninstaller. UpdateTool and InstallRegistrationTool share one path: a DownloadedInstaller
 * fetches the file, then opens it, and a false from either step ends the operation. Exceptions
 * from these steps become a reported failure and false. UpdateTool and RemoveTool call terminate
 * last, only once the other program has started, so a failure leaves this one running.
 */
#include "core/tool_update.h"

#include <exception>

#include "core/files.h"
#include "core/installer.h"
#include "core/log.h"
#include "core/registry.h"
#include "core/transfer.h"
#include "core/utils.h"
#include "core/windows.h"
#include "platform/platform.h"
#include "platform/shell.h"
#include "ui/dialogs.h"

namespace mv {

namespace {

constexpr std::string_view kLabel = "DiagnoseUpdate";

// Keeps the level LogToFile returns, so the next line is logged with it.
void Log(TLConfig& config, std::int32_t level, std::string_view text) {
    config.LogLevel = LogToFile(config.LogFile, level, config.LogLevel, kLabel, text);
}

// What a failed update or removal of the tool leaves: the running version.
constexpr std::string_view kToolUnchanged =
    "Nothing was changed: this version of Morvane stays installed.";

}  // namespace

bool IsToolNewerVersion(TLConfig& LocalConfig, const TRConfig& RemoteConfig) {
    const std::string own = GetApplicationVersion("", 4);
    bool newer = false;
    try {
        newer = IsNewerVersion(RemoteConfig.DiagnoseVersion, own);
    } catch (const std::exception& e) {
        Log(LocalConfig, logError, "Version comparison failed: " + FailureText(e));
    }
    // "<" is written for every answer but newer, so it also follows the error line of a failed
    // comparison.
    Log(LocalConfig, logInfo,
        "Remote [" + RemoteConfig.DiagnoseVersion + (newer ? "] > Local [" : "] < Local [") + own +
            "]");
    return newer;
}

bool UpdateTool(TLConfig& LocalConfig, const TRConfig& RemoteConfig,
                TDiagnoseResults& /*DiagnoseResults*/, const TerminateRequest& terminate) {
    DownloadedInstaller installer(LocalConfig, kLabel, "the new version of Morvane",
                                  RemoteConfig.DiagnoseDownload);
    try {
        if (!installer.Fetch())
            return false;
        Log(LocalConfig, logInfo, "Downloaded new version " + RemoteConfig.DiagnoseVersion);
        // True here means only that the file was fetched: IsUpdating keeps its value and terminate
        // is not called, which is how a caller can tell this from a started installer.
        if (RemoteConfig.DiagnoseAutoUpdate != 1) {
            Log(LocalConfig, logInfo, "Installation skipped, no autoupdate");
            return true;
        }
        if (!installer.Open())
            return false;
        // Only an installer that started may replace the running program.
        LocalConfig.IsUpdating = true;
        // IsUpdating is set first, so whatever terminate sets off already sees it. Calling an
        // empty std::function would throw and report a failed update although the installer runs,
        // hence the test.
        if (terminate)
            terminate();
        return true;
    } catch (const std::exception& e) {
        // The caller's "Update failed" line follows this one, which says why.
        installer.Fail("Update failed: " + FailureText(e), "The update of Morvane failed.",
                       kToolUnchanged);
        return false;
    }
}

bool InstallRegistrationTool(TLConfig& LocalConfig, const TRConfig& RemoteConfig) {
    DownloadedInstaller installer(LocalConfig, "RegistrationUpdate", "the registration tool",
                                  RemoteConfig.RegistrationDownload);
    // This operation keeps the configuration's log level as it was.
    installer.storeLogLevel = false;
    try {
        if (!installer.Fetch())
            return false;
        // The returned level is dropped here for the same reason that storeLogLevel is false.
        LogToFile(LocalConfig.LogFile, logInfo, LocalConfig.LogLevel, "RegistrationUpdate",
                  "Downloaded laptop registration");
        // No terminate and no IsUpdating: this installs another program, so the running one
        // carries on.
        return installer.Open();
    } catch (const std::exception& e) {
        installer.Fail("Installation failed: " + FailureText(e),
                       "The installation of the registration tool failed.");
        return false;
    }
}

bool RemoveTool(TLConfig& LocalConfig, const TerminateRequest& terminate) {
    constexpr std::string_view kRemoval = "ToolUninstall";
    const auto log = [&](std::int32_t level, std::string_view text) {
        LocalConfig.LogLevel =
            LogToFile(LocalConfig.LogFile, level, LocalConfig.LogLevel, kRemoval, text);
    };
    // Shared by every failing exit below, so each one says that the tool is still installed.
    const auto fail = [&](std::string_view line, std::string_view headline) {
        ReportActionFailure(LocalConfig, kRemoval, line, headline, kToolUnchanged, Advice::Help);
    };
    try {
        std::string program;
        std::string parameters;
        // A registered uninstaller goes first; the file beside the program is looked for only when
        // this string is empty, not when its form is rejected.
        std::string uninstall = GetUnInstallString("KVX Morvane version*");
        if (!uninstall.empty()) {
            log(logInfo, "Found uninstall string: " + uninstall);
            // The registry's command: the program and at most one parameter
            // (MsiExec.exe /X{product code}).
            if (!HasPieces(uninstall, 1) && !HasPieces(uninstall, 2)) {
                fail("Uninstall failed, uninstall string does not consist of 1 or 2 parts (" +
                         uninstall + ")",
                     "Morvane could not be removed: its uninstall command is not the expected "
                     "one.");
                return false;
            }
            // For "MsiExec.exe /X{code}" the program is "MsiExec.exe" and the parameters are
            // "/X{code}". Without a space, find gives npos, substr takes the whole string and the
            // parameters stay empty.
            const auto space = uninstall.find(' ');
            program = uninstall.substr(0, space);
            parameters = space == std::string::npos ? "" : uninstall.substr(space + 1);
        } else {
            // The uninstaller beside the program is a file, started as it is: its path
            // holds spaces wherever the program is installed under "Program Files".
            const std::string beside =
                ExtractFilePath(platform::Current().system->ProgramPath()) + "unins000.exe";
            if (FileExists(beside))
                program = beside;
            // When the file is missing, program is still empty, so this line logs an empty value
            // before the failure below.
            log(logInfo, "Found uninstall string: " + program);
            if (program.empty()) {
                fail("Uninstall failed, no uninstaller was found",
                     "Morvane could not be removed: no uninstaller was found on this laptop.");
                return false;
            }
        }
        // The program ends only for an uninstaller that really started.
        const int started = platform::Current().shell->ShellExecute("", program, parameters);
        // ShellExecute reports success with a value above 32; the others are error codes, which
        // ShellExecuteFailure puts into words.
        if (started <= 32) {
            const std::string reason = ShellExecuteFailure(started);
            fail("Uninstall failed, the uninstaller could not be started: " + program + " (" +
                     reason + ")",
                 "The uninstaller of Morvane could not be started (" + reason + ").");
            return false;
        }
        if (terminate)
            terminate();
        return true;
    } catch (const std::exception& e) {
        fail("Uninstall failed: " + FailureText(e), "The removal of Morvane failed.");
        return false;
    }
}

}  // namespace mv
