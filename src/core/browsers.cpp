#include "core/browsers.h"

#include <algorithm>
#include <exception>
#include <string>

#include "core/files.h"
#include "core/log.h"
#include "core/registry.h"

namespace mv {

namespace {

using platform::RegRoot;

// The browsers of one root: entries of those whose name `keep` accepts.
template <typename Keep>
void AppendBrowsers(RegRoot root, TStringList& List, Keep keep) {
    TStringList subkeys;
    ReadRegistryKeys(root, kStartMenuInternet, subkeys);
    for (const auto& subkey : subkeys) {
        const std::string key = std::string(kStartMenuInternet) + "\\" + subkey;
        const std::string name = ReadRegistryKey(root, key, "");
        if (name.empty() || !keep(name))
            continue;
        List.push_back(name + "|" + ReadRegistryKey(root, key + "\\shell\\open\\command", ""));
    }
}

std::string JoinLines(const TStringList& list) {
    std::string text;
    for (const auto& entry : list)
        text += entry + "\r\n";
    return text;
}

void Log(TLConfig& config, std::int32_t level, std::string_view text) {
    config.LogLevel = LogToFile(config.LogFile, level, config.LogLevel, "Browser", text);
}

}  // namespace

void ListRegisteredBrowsers(TStringList& List) {
    AppendBrowsers(RegRoot::LocalMachine, List, [](const std::string&) { return true; });
    // A user's browser whose name already stands anywhere in the list is the machine's.
    AppendBrowsers(RegRoot::CurrentUser, List, [&List](const std::string& name) {
        return JoinLines(List).find(name) == std::string::npos;
    });
}

bool IsBrowserNewerVersion(TLConfig& LocalConfig, const TRConfig& RemoteConfig,
                           TDiagnoseResults& DiagnoseResults, std::string_view strBrowser) {
    try {
        if (std::count(strBrowser.begin(), strBrowser.end(), '|') != 1)
            return false;
        std::string program(strBrowser.substr(strBrowser.find('|') + 1));
        std::erase(program, '"');
        if (!FileExists(program))
            return false;
        DiagnoseResults.BrowserVersion = GetApplicationVersion(program, 4);
        const std::string shortVersion = GetApplicationVersion(program, 2);
        Log(LocalConfig, logInfo,
            "Browser (" + RemoteConfig.BrowserName +
                ") installed version: " + DiagnoseResults.BrowserVersion);
        Log(LocalConfig, logInfo, "Browser available version: " + RemoteConfig.BrowserVersion);
        return IsNewerVersion(RemoteConfig.BrowserVersion, shortVersion);
    } catch (const std::exception& e) {
        Log(LocalConfig, logError, "Error getting browser version: " + FailureText(e));
        return false;
    }
}

}  // namespace mv
