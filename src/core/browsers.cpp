/*
 * Lists the browsers registered in the machine's and the user's registry, compares an installed
 * version with the configured one, downloads and runs the browser's installer, and has Tazmolt put
 * a shortcut on the common desktop. A browser travels as one text, "name|command":
 * ListRegisteredBrowsers builds it, and the version check and the shortcut code split it again at
 * its single '|'. The shortcut code reads the rights from DiagnoseResults without querying them,
 * so the caller must refresh those first.
 */
#include "core/browsers.h"

#include <algorithm>
#include <exception>
#include <string>

#include "core/commands.h"
#include "core/download_name.h"
#include "core/files.h"
#include "core/installer.h"
#include "core/log.h"
#include "core/registry.h"
#include "core/text.h"
#include "core/transfer.h"
#include "core/windows.h"
#include "platform/platform.h"
#include "platform/shell.h"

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
        // A nameless subkey is dropped before `keep` sees it, since later steps find a browser by
        // its name.
        if (name.empty() || !keep(name))
            continue;
        // The entry is added even when the command is empty; it then ends in '|' and its program
        // part is empty.
        List.push_back(name + "|" + ReadRegistryKey(root, key + "\\shell\\open\\command", ""));
    }
}

// The line break after each entry keeps a search from matching across the end of one entry and the
// start of the next.
std::string JoinLines(const TStringList& list) {
    std::string text;
    for (const auto& entry : list)
        text += entry + "\r\n";
    return text;
}

// LogToFile returns the level to go on with, so it is stored back, which is why the configuration
// cannot be const here.
void Log(TLConfig& config, std::int32_t level, std::string_view text,
         std::string_view label = "Browser") {
    config.LogLevel = LogToFile(config.LogFile, level, config.LogLevel, label, text);
}

}  // namespace

// Appends without clearing the list. The machine's root must go first, because the user's names
// are compared with what is already there.
void ListRegisteredBrowsers(TStringList& List) {
    AppendBrowsers(RegRoot::LocalMachine, List, [](const std::string&) { return true; });
    // A user's browser whose name already stands anywhere in the list is the machine's.
    AppendBrowsers(RegRoot::CurrentUser, List, [&List](const std::string& name) {
        // This is a case-sensitive substring search over names and commands alike: a user's "Fox"
        // is left out when "Foxy|..." is listed.
        return JoinLines(List).find(name) == std::string::npos;
    });
}

// False also covers "cannot tell": a malformed entry, an absent program or an exception.
// BrowserVersion is filled in only once the program file is found.
bool IsBrowserNewerVersion(TLConfig& LocalConfig, const TRConfig& RemoteConfig,
                           TDiagnoseResults& DiagnoseResults, std::string_view strBrowser) {
    try {
        if (std::count(strBrowser.begin(), strBrowser.end(), '|') != 1)
            return false;
        // The registry command usually has quotes, which are no part of a path: X|"C:\B\b.exe"
        // becomes C:\B\b.exe.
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

std::string BrowserInstallerPath(const TRConfig& RemoteConfig) {
    constexpr std::string_view kLeftOut = " <>:\"/\\|?*";
    std::string name;
    for (const char c : RemoteConfig.BrowserName) {
        // The cast keeps UTF-8 bytes from 0x80 up, which are negative where char is signed, from
        // counting as control characters. "My Browser" gives "SetupMyBrowser.msi" as the proposed
        // name.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F &&
            kLeftOut.find(c) == std::string_view::npos)
            name += c;
    }
    return GetTempDirectory() + SafeDownloadName("Setup" + name + ".msi");
}

bool UpdateBrowser(TLConfig& LocalConfig, const TRConfig& RemoteConfig,
                   TDiagnoseResults& /*DiagnoseResults*/) {
    constexpr std::string_view kLabel = "BrowserUpdate";
    constexpr std::int16_t kFound = 302;
    DownloadedInstaller installer(LocalConfig, kLabel, RemoteConfig.BrowserName,
                                  RemoteConfig.BrowserDownload, BrowserInstallerPath(RemoteConfig));
    // 302 is HTTP's "Found", a redirect and not the reply that carries the file.
    installer.ignoreReplies = {kFound};
    try {
        if (!installer.Fetch())
            return false;
        Log(LocalConfig, logInfo, "Downloaded " + RemoteConfig.BrowserName, kLabel);
        return installer.RunAndWait();
    } catch (const std::exception& e) {
        installer.Fail("Error updating: " + FailureText(e),
                       "The installation of " + RemoteConfig.BrowserName + " failed.");
        return false;
    }
}

// An empty result means the shortcut may be made; otherwise it is the text to log. Label and
// address both end up between quotes on an elevated command line.
std::string ShortcutRefusal(const TRConfig& RemoteConfig) {
    const std::string& label = RemoteConfig.BrowserLabel;
    // SafeDownloadName keeps a plain name as it is and changes anything else.
    if (label.empty() || label.find("..") != std::string::npos ||
        SafeDownloadName(label) != label || SafeDownloadName(label + ".lnk") != label + ".lnk")
        return "Shortcut refused, the browser label is not a plain file name: " + label;
    const std::string& url = RemoteConfig.AnsLoginURL;
    const bool web = StartsText(url, "http://") || StartsText(url, "https://");
    // A quote inside the address would end its argument early and turn the rest into further
    // arguments.
    const bool plain = std::ranges::none_of(
        url, [](unsigned char c) { return c == '"' || c < 0x20 || c == 0x7F; });
    if (!web || !plain)
        return "Shortcut refused, the login address is not an http or https address without "
               "quotes: " +
               url;
    return {};
}

bool SetBrowserDesktopLink(TLConfig& LocalConfig, const TRConfig& RemoteConfig,
                           TDiagnoseResults& DiagnoseResults) {
    constexpr std::string_view kLabel = "BrowserShortcut";
    if (!DiagnoseResults.IsAdmin && !DiagnoseResults.IsElevated)
        return false;
    if (const std::string refusal = ShortcutRefusal(RemoteConfig); !refusal.empty()) {
        Log(LocalConfig, logError, refusal, kLabel);
        return false;
    }
    const std::string tazmolt =
        ExtractFilePath(platform::Current().system->ProgramPath()) + "Tazmolt.exe";
    const std::string desktop = GetCommonDesktopPath();
    if (desktop.empty()) {
        // A link without its folder would land wherever the elevated Tazmolt starts.
        Log(LocalConfig, logError, "Shortcut refused, the common desktop is unknown", kLabel);
        return false;
    }
    // No separator is added here, so the folder has to bring its own at the end.
    const std::string link = desktop + RemoteConfig.BrowserLabel + ".lnk";
    bool started = false;
    TStringList browsers;
    ListRegisteredBrowsers(browsers);
    for (const std::string& entry : browsers) {
        // The name is sought without regard to case in the whole entry, so a match in the
        // command's path counts too.
        if (entry.empty() ||
            Upper(entry).find(Upper(RemoteConfig.BrowserName)) == std::string::npos)
            continue;
        if (std::ranges::count(entry, '|') != 1)
            continue;
        std::string program = entry.substr(entry.find('|') + 1);
        std::erase(program, '"');
        // Three quoted arguments, so that spaces do not split them: program, login address, link
        // file.
        const std::string parameters =
            "\"" + program + "\" \"" + RemoteConfig.AnsLoginURL + "\" \"" + link + "\"";
        // Windows asks the user to allow the elevation; a "no" starts nothing.
        if (platform::Current().shell->ShellExecute("runas", tazmolt, parameters) > 32)
            started = true;
    }
    // True means that at least one Tazmolt was started; its outcome is not awaited.
    return started;
}

}  // namespace mv
