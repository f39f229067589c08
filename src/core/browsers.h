// The web browsers Windows has registered, whether the server offers a newer version of
// the extra browser that spare laptops carry, its installation, and its shortcut on the
// desktop of all users.
#pragma once

#include <string_view>

#include "core/config.h"
#include "core/diagnose_results.h"
#include "core/remote_config.h"
#include "core/utils.h"

namespace mv {

// Where Windows registers browsers, under HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER.
inline constexpr std::string_view kStartMenuInternet = "\\SOFTWARE\\Clients\\StartMenuInternet";

// Appends one entry "name|command" per registered browser: the machine's first, in
// enumeration order, then the user's whose name does not occur in the list's text yet.
// The command is the "shell\open\command" default value as stored, quotes included.
void ListRegisteredBrowsers(TStringList& List);

// For an entry "name|command" whose command, unquoted, is an existing program: stores its
// version (4 fields) in DiagnoseResults.BrowserVersion and compares the server's version
// with the program's major and minor version. False for anything else, failures included.
bool IsBrowserNewerVersion(TLConfig& LocalConfig, const TRConfig& RemoteConfig,
                           TDiagnoseResults& DiagnoseResults, std::string_view strBrowser);

// The installer's path: the temporary folder + "Setup" + RemoteConfig.BrowserName without
// spaces, path separators and the characters a file name may not hold + ".msi".
std::string BrowserInstallerPath(const TRConfig& RemoteConfig);

// Downloads RemoteConfig.BrowserDownload (a 302 answer is followed) over an old file of
// that name, checks its size and code signature, installs it with msiexec /i and waits.
// True only when the installer's exit code means success; every failure is an ERROR
// line and an error message (DownloadedInstaller).
bool UpdateBrowser(TLConfig& LocalConfig, const TRConfig& RemoteConfig,
                   TDiagnoseResults& DiagnoseResults);

// Why the shortcut of `RemoteConfig` may not be made, or empty when it may: the label
// must be a plain file name (no separator, "..", quote, device name or character a file
// name cannot hold), the login address an http:// or https:// address without a quote.
// Tazmolt runs elevated with both, so nothing from the server may move the shortcut
// elsewhere or break the quoting of its arguments.
std::string ShortcutRefusal(const TRConfig& RemoteConfig);

// For an administrator or an elevated program: starts Tazmolt (beside the program) with
// the "runas" verb for every registered browser that matches RemoteConfig.BrowserName,
// to put the shortcut RemoteConfig.BrowserLabel + ".lnk" opening RemoteConfig.AnsLoginURL
// on the common desktop. True when Tazmolt started at least once.
bool SetBrowserDesktopLink(TLConfig& LocalConfig, const TRConfig& RemoteConfig,
                           TDiagnoseResults& DiagnoseResults);

}  // namespace mv
