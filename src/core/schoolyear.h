// The Schoolyear exam software on this laptop: whether its service exists and in which
// state, which versions its programs carry, whether the server offers a newer one, its
// uninstall command, and whether the service answers on its local websocket; and its
// installation and removal.
#pragma once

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

// Downloads RemoteConfig.SchoolyearDownload into the temporary folder and, when its code
// signature verifies, runs it and waits for its end: with msiexec /i when the address
// ends in ".msi" (any letter case), otherwise the file itself. A failed download is
// logged and still gives true (the status check that follows shows the outcome); false
// when the file's name or signature is refused or a failure was raised.
bool UpdateSchoolyear(TLConfig& LocalConfig, const TRConfig& RemoteConfig,
                      TDiagnoseResults& DiagnoseResults);

// Runs LocalConfig.SchoolyearUninstall and waits for it, when it has the two pieces of
// "MsiExec.exe /X{product code}"; true when it was run. Anything else (empty, a quoted
// path with spaces) is refused with an ERROR line.
bool SchoolyearUninstall(TLConfig& LocalConfig, const TRConfig& RemoteConfig,
                         TDiagnoseResults& DiagnoseResults);

}  // namespace mv
