// The Schoolyear exam software on this laptop: whether its service exists and in which
// state, which versions its programs carry, whether the server offers a newer one, its
// uninstall command, and whether the service answers on its local websocket; and its
// installation and removal.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/diagnose_results.h"
#include "core/remote_config.h"

namespace mv {

// The Windows service of Schoolyear.
inline constexpr std::string_view kSchoolyearServiceName = "schoolyear-exams";

// Fills SchoolyearStatus and SchoolyearUpdate in `DiagnoseResults` and
// LocalConfig.SchoolyearUninstall. True when the service exists, whatever its state; the
// program files are looked at on their own and never decide it.
bool SchoolyearIsInstalled(TLConfig& LocalConfig, const TRConfig& RemoteConfig,
                           TDiagnoseResults& DiagnoseResults);

// SchoolyearIsInstalled, and for an installed Schoolyear the websocket probe, which
// decides SchoolyearReachable.
void CheckSchoolyearStatus(TLConfig& LocalConfig, const TRConfig& RemoteConfig,
                           TDiagnoseResults& DiagnoseResults);

// What a re-install does between the check of the new installer and its run: removes
// the installed Schoolyear. nullopt when that failed (it was reported); otherwise what it
// changed, in the student's words (empty: nothing).
using ReplaceOld = std::function<std::optional<std::string>(
    TLConfig& LocalConfig, const TRConfig& RemoteConfig, TDiagnoseResults& DiagnoseResults)>;

// Downloads RemoteConfig.SchoolyearDownload into the temporary folder, checks its size
// and code signature, then lets `replaceOld` (when given) remove the old version, and
// runs the installer and waits for it: with msiexec /i when the saved file is an ".msi"
// (any letter case), otherwise the file itself. True only when the installer ran and
// its exit code means success; every failure is logged as an ERROR and shown to the
// student (DownloadedInstaller), and a failed download or check changes nothing.
bool UpdateSchoolyear(TLConfig& LocalConfig, const TRConfig& RemoteConfig,
                      TDiagnoseResults& DiagnoseResults, const ReplaceOld& replaceOld = {});

// The removal step of a re-install: the uninstall command as the registry holds it now
// (LocalConfig.SchoolyearUninstall is refreshed), run when there is one.
std::optional<std::string> RemoveInstalledSchoolyear(TLConfig& LocalConfig,
                                                     const TRConfig& RemoteConfig,
                                                     TDiagnoseResults& DiagnoseResults);

// Runs LocalConfig.SchoolyearUninstall and waits for it, when it has the two pieces of
// "MsiExec.exe /X{product code}"; true when it ran and its exit code means success.
// Anything else (empty, a quoted path with spaces, an uninstaller that does not start
// or fails) is an ERROR line and an error message, and false.
bool SchoolyearUninstall(TLConfig& LocalConfig, const TRConfig& RemoteConfig,
                         TDiagnoseResults& DiagnoseResults);

}  // namespace mv
