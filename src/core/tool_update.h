// Keeping Morvane current: the server's offered version against the running program's,
// and the download of the new installer, which is checked for a valid code signature
// before it is started; the removal of the tool; and the installer of the login
// registration tool that spare laptops get.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/diagnose_results.h"
#include "core/remote_config.h"

namespace mv {

// Asks the application to end once the current handler has returned. The program's
// window sets its flag; nothing ends the process from inside an operation.
using TerminateRequest = std::function<void()>;

// True when RemoteConfig.DiagnoseVersion is newer than the running program's version.
// A server version that is not a version counts as not newer (an ERROR line says so).
bool IsToolNewerVersion(TLConfig& LocalConfig, const TRConfig& RemoteConfig);

// Downloads RemoteConfig.DiagnoseDownload into the temporary folder and checks its size
// and code signature. With DiagnoseAutoUpdate 1 the installer is opened and, once it
// started, LocalConfig.IsUpdating set and `terminate` called; otherwise it stays there.
// False when any step failed (download, check, start, a raised failure): each is an
// ERROR line and an error message (DownloadedInstaller), and the program keeps running.
bool UpdateTool(TLConfig& LocalConfig, const TRConfig& RemoteConfig,
                TDiagnoseResults& DiagnoseResults, const TerminateRequest& terminate);

// Downloads RemoteConfig.RegistrationDownload into the temporary folder, checks its size
// and code signature and opens it, without waiting; the program goes on. True when the
// installation was offered; every failure is reported as UpdateTool's are.
bool InstallRegistrationTool(TLConfig& LocalConfig, const TRConfig& RemoteConfig);

// Starts the tool's uninstaller and asks the application to end (`terminate`): the
// uninstall command of the installed product "KVX Morvane version*" (one or two pieces:
// the program and its parameters), else "unins000.exe" in the program's folder. True
// when the uninstaller was started; false, with an ERROR line, when there is none or the
// command has more pieces, or the uninstaller did not start (the system's reason, an
// error message, and the program goes on).
bool RemoveTool(TLConfig& LocalConfig, const TerminateRequest& terminate);

}  // namespace mv
