// The web browsers Windows has registered, and whether the server offers a newer version
// of the extra browser that spare laptops carry.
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

}  // namespace mv
