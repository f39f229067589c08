// The Schoolyear exam software on this laptop: whether its service exists and in which
// state, which versions its programs carry, whether the server offers a newer one, its
// uninstall command, and whether the service answers on its local websocket.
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

}  // namespace mv
