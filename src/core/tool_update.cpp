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

void Log(TLConfig& config, std::int32_t level, std::string_view text) {
    config.LogLevel = LogToFile(config.LogFile, level, config.LogLevel, kLabel, text);
}

// Opens the downloaded installer when its signature verifies; false when it does not.
bool StartVerifiedInstaller(TLConfig& config, const std::string& target,
                            const TerminateRequest& terminate) {
    if (const std::string refusal = SignatureRefusal(target); !refusal.empty()) {
        Log(config, logError, refusal);
        return false;
    }
    config.IsUpdating = true;
    platform::Current().shell->ShellExecute("", target, "");
    if (terminate)
        terminate();
    return true;
}

}  // namespace

bool IsToolNewerVersion(TLConfig& LocalConfig, const TRConfig& RemoteConfig) {
    const std::string own = GetApplicationVersion("", 4);
    bool newer = false;
    try {
        newer = IsNewerVersion(RemoteConfig.DiagnoseVersion, own);
    } catch (const std::exception& e) {
        Log(LocalConfig, logError, "Version comparison failed: " + FailureText(e));
    }
    Log(LocalConfig, logInfo,
        "Remote [" + RemoteConfig.DiagnoseVersion + (newer ? "] > Local [" : "] < Local [") + own +
            "]");
    return newer;
}

bool UpdateTool(TLConfig& LocalConfig, const TRConfig& RemoteConfig,
                TDiagnoseResults& /*DiagnoseResults*/, const TerminateRequest& terminate) {
    try {
        const auto name = DownloadTarget(RemoteConfig.DiagnoseDownload);
        if (!name) {
            Log(LocalConfig, logError,
                "Download refused, the address names no usable file: " +
                    RemoteConfig.DiagnoseDownload);
            return false;
        }
        const std::string& target = *name;
        if (!DownloadFile(RemoteConfig.DiagnoseDownload, target, LocalConfig.LogLevel, {})) {
            Log(LocalConfig, logError, "Download failed: " + target);
            ui::Dialogs().MessageDlg("Downloading the latest version failed.\r\nPlease try again.",
                                     ui::DlgType::Error, ui::DlgButtons::OK);
            return true;
        }
        Log(LocalConfig, logInfo, "Downloaded new version " + RemoteConfig.DiagnoseVersion);
        if (RemoteConfig.DiagnoseAutoUpdate != 1) {
            Log(LocalConfig, logInfo, "Installation skipped, no autoupdate");
            return true;
        }
        return StartVerifiedInstaller(LocalConfig, target, terminate);
    } catch (const std::exception& e) {
        // The caller's "Update failed" line follows this one, which says why.
        Log(LocalConfig, logError, "Update failed: " + FailureText(e));
        return false;
    }
}

bool InstallRegistrationTool(TLConfig& LocalConfig, const TRConfig& RemoteConfig) {
    constexpr std::string_view kRegistration = "RegistrationUpdate";
    // This operation keeps the configuration's log level as it was.
    const auto log = [&](std::int32_t level, std::string_view text) {
        LogToFile(LocalConfig.LogFile, level, LocalConfig.LogLevel, kRegistration, text);
    };
    try {
        const auto target = DownloadTarget(RemoteConfig.RegistrationDownload);
        if (!target) {
            log(logError, "Download refused, the address names no usable file: " +
                              RemoteConfig.RegistrationDownload);
            return false;
        }
        if (!DownloadFile(RemoteConfig.RegistrationDownload, *target, LocalConfig.LogLevel, {})) {
            log(logError, "Download failed: " + *target);
            ui::Dialogs().MessageDlg(
                "Downloading of the registration tool failed.\r\nPlease try again.",
                ui::DlgType::Error, ui::DlgButtons::OK);
            // Nothing was offered: the caller starts no polling for a location.
            return false;
        }
        log(logInfo, "Downloaded laptop registration");
        if (const std::string refusal = SignatureRefusal(*target); !refusal.empty()) {
            log(logError, refusal);
            return false;
        }
        platform::Current().shell->ShellExecute("", *target, "");
        return true;
    } catch (const std::exception& e) {
        log(logError, "Installation failed: " + FailureText(e));
        return false;
    }
}

bool RemoveTool(TLConfig& LocalConfig, const TerminateRequest& terminate) {
    constexpr std::string_view kRemoval = "ToolUninstall";
    const auto log = [&](std::int32_t level, std::string_view text) {
        LocalConfig.LogLevel =
            LogToFile(LocalConfig.LogFile, level, LocalConfig.LogLevel, kRemoval, text);
    };
    try {
        std::string program;
        std::string parameters;
        std::string uninstall = GetUnInstallString("KVX Morvane version*");
        if (!uninstall.empty()) {
            log(logInfo, "Found uninstall string: " + uninstall);
            // The registry's command: the program and at most one parameter
            // (MsiExec.exe /X{product code}).
            if (!HasPieces(uninstall, 1) && !HasPieces(uninstall, 2)) {
                log(logError,
                    "Uninstall failed, uninstall string does not consist of 1 or 2 parts (" +
                        uninstall + ")");
                return false;
            }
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
            log(logInfo, "Found uninstall string: " + program);
            if (program.empty())
                return false;
        }
        // Whether it started is not examined: the program ends either way.
        platform::Current().shell->ShellExecute("", program, parameters);
        if (terminate)
            terminate();
        return true;
    } catch (const std::exception& e) {
        log(logError, "Uninstall failed: " + FailureText(e));
        return false;
    }
}

}  // namespace mv
