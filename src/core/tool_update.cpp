#include "core/tool_update.h"

#include <exception>

#include "core/download_name.h"
#include "core/log.h"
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

std::string_view SignatureWord(platform::SignatureState state) {
    switch (state) {
        case platform::SignatureState::Valid:
            return "valid";
        case platform::SignatureState::Invalid:
            return "invalid";
        case platform::SignatureState::Unsigned:
            return "unsigned";
        case platform::SignatureState::Missing:
            break;
    }
    return "missing";
}

// Opens the downloaded installer when its signature verifies; false when it does not.
bool StartVerifiedInstaller(TLConfig& config, const std::string& target,
                            const TerminateRequest& terminate) {
    const auto state = platform::Current().shell->VerifySignature(target);
    if (state != platform::SignatureState::Valid) {
        Log(config, logError,
            "Signature check failed (" + std::string(SignatureWord(state)) +
                "), the file is not started: " + target);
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
        const std::string name = SafeDownloadName(RemoteConfig.DiagnoseDownload);
        if (name.empty()) {
            Log(LocalConfig, logError,
                "Download refused, the address names no usable file: " +
                    RemoteConfig.DiagnoseDownload);
            return false;
        }
        const std::string target = GetTempDirectory() + name;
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
    } catch (const std::exception&) {
        return false;  // the callers log their own failure line
    }
}

}  // namespace mv
