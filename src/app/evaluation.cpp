// The evaluation rules that turn a diagnose run's findings into result rows, advice
// texts and button marks; the result list and its double-click routes; the browser rule
// of spares mode; and the version check of the tool itself.
#include <algorithm>
#include <cctype>
#include <map>
#include <string>

#include "app/main_window.h"
#include "core/browsers.h"
#include "core/spares.h"
#include "core/tool_update.h"
#include "core/utils.h"
#include "core/windows.h"
#include "platform/errors.h"
#include "platform/platform.h"
#include "platform/shell.h"
#include "ui/dialogs.h"

namespace mv::app {

namespace {

using ui::Glyph;

constexpr std::string_view kGrid = "grdResults";

std::string Upper(std::string_view text) {
    std::string upper(text);
    std::ranges::transform(upper, upper.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The pages a result row opens on a double-click. "tools", "spares", "failedstep" and
// rows without a key open nothing; "timezone" opens the Windows settings instead.
const std::map<std::string, std::string, std::less<>> kRowPages = {
    {"schoolyear", "tabSchoolyear"},
    {"virusscanner", "tabVirusscanner"},
    {"extra", "tabExtra"},
};

// The SSIDs a spare laptop may be on; other laptops must be on eduroam.
constexpr std::string_view kSparesNetworks[] = {"KVX", "KVX_IOT", "KVXNET"};

// The date part "yyyyMMdd" of a "yyyyMMddHHmm" text as a number.
std::int64_t DatePart(std::string_view stamp) {
    const std::string part(stamp.substr(0, 8));
    const auto value = ReadPlatformInteger(part);
    if (!value)
        throw ConvertError("'" + part + "' is not a valid integer value");
    return *value;
}

}  // namespace

// ---- the result list

void TfrmMain::AddResult(std::string_view Page, std::string_view ResultText) {
    lstResultsPage.emplace_back(Page);
    lstResultsText.emplace_back(ResultText);
    const int rows = static_cast<int>(lstResultsText.size());
    form.SetRowCount(kGrid, rows);
    form.SetRow(kGrid, rows - 1);
}

void TfrmMain::ClearResults() {
    lstResultsText.clear();
    lstResultsPage.clear();
    form.SetRowCount(kGrid, 1);
    form.SetRow(kGrid, 0);
}

void TfrmMain::grdResultsDblClick() {
    const int row = form.Get(kGrid).row;
    // The single empty row of an empty list carries no page: nothing to open.
    if (row < 0 || static_cast<std::size_t>(row) >= lstResultsPage.size())
        return;
    const std::string& strPage = lstResultsPage[static_cast<std::size_t>(row)];
    if (strPage == "timezone") {
        platform::Current().shell->ShellExecute("open", "timedate.cpl", "");
        return;
    }
    if (const auto page = kRowPages.find(strPage); page != kRowPages.end())
        ShowPage(page->second);
}

// ---- the rules

void TfrmMain::EvaluateSchoolyear() {
    const std::string& S = DiagnoseResults.SchoolyearStatus;
    const bool uninstallKnown = !LocalConfig.SchoolyearUninstall.empty();
    const bool spares = LocalConfig.IsSparesUpdater;
    const std::string folder = LocalConfig.TextFolder;

    LoadText("redSchoolyearIntro", folder + "schoolyear_unreachable.rtf");
    form.SetCaption("btnSchoolyearReinstall", "Re-&install");
    form.SetVisible("btnSchoolyearReinstall", true);
    form.SetVisible("btnSchoolyearUninstall", true);
    form.SetEnabled("btnSparesSchoolyear", true);
    form.SetGlyph("btnSparesSchoolyear", Glyph::None);

    if (!uninstallKnown) {
        form.SetVisible("btnSchoolyearUninstall", false);
        if (S == "unavailable") {
            form.SetCaption("btnSchoolyearReinstall", "&Install");
            if (spares)
                form.SetGlyph("btnSparesSchoolyear", Glyph::Warning);
        } else if (spares && !DiagnoseResults.SchoolyearUpdate && S == "running") {
            form.SetGlyph("btnSparesSchoolyear", Glyph::Checked);
        }
    }
    if (DiagnoseResults.IsVirtual) {
        AddResult("", "This is a virtual computer. Schoolyear will not work.");
        return;
    }
    if ((S != "running" || DiagnoseResults.SchoolyearUpdate) && !DiagnoseResults.IsAdmin &&
        !DiagnoseResults.IsElevated)
        AddResult("", "You are not an administrator on this computer, some actions may not work.");
    if (uninstallKnown && S == "running") {
        if (DiagnoseResults.SchoolyearUpdate) {
            form.SetCaption("btnSchoolyearReinstall", "&Update");
            LoadText("redSchoolyearIntro", folder + "schoolyear_update.rtf");
            AddResult("schoolyear",
                      "There is an updated version available of Schoolyear. Use the update button "
                      "on the next page.");
            if (spares)
                form.SetGlyph("btnSparesSchoolyear", Glyph::Warning);
        } else {
            form.SetVisible("btnSchoolyearReinstall", false);
            LoadText("redSchoolyearIntro", folder + "schoolyear_introduction.rtf");
            if (!DiagnoseResults.SchoolyearReachable)
                LoadText("redSchoolyearIntro", folder + "schoolyear_unreachable.rtf");
            else if (spares)
                form.SetGlyph("btnSparesSchoolyear", Glyph::Checked);
        }
    }
    if (S != "running")
        AddResult("schoolyear",
                  "Schoolyear is not working properly. Please use the (re)install button on the "
                  "next page.");
}

void TfrmMain::EvaluateTimeZone() {
    if (DiagnoseResults.TimeZone != LocalConfig.TimeZone)
        AddResult("timezone",
                  "Your TimeZone configuration is not correct. This should be " +
                      LocalConfig.TimeZone +
                      " (UTC+1, Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna etc.).");
}

void TfrmMain::EvaluateNetwork() {
    const std::string ssid = Upper(DiagnoseResults.SSID);
    if (LocalConfig.IsSparesUpdater) {
        if (std::ranges::find(kSparesNetworks, ssid) == std::end(kSparesNetworks))
            AddResult("", "The spare computers should be connected to the KVX WiFi network.");
    } else if (ssid != "EDUROAM") {
        AddResult("", "For taking an exam you should be connected to the EDUROAM WiFi network.");
    }
}

void TfrmMain::EvaluateWindowsUpdates() {
    const std::string& searched = DiagnoseResults.UpdatesSearched;
    const std::string& installed = DiagnoseResults.UpdatesInstalled;
    if (searched.empty() || installed.empty())
        return;
    try {
        // A difference of the two numbers, not of calendar days: across a month's change
        // it is far larger than the days between them.
        if (DatePart(searched) - DatePart(installed) > 14)
            form.SetGlyph("btnSparesUpdates", Glyph::Warning);
    } catch (const std::exception& e) {
        Log(logError, "WindowsUpdates", FailureText(e));
    }
}

void TfrmMain::EvaluateVPN() {
    if (DiagnoseResults.IsVPNConnected &&
        !Contains(Upper(DiagnoseResults.VirusScanner), "KASPERSKY"))
        AddResult(
            "", "There is a VPN connection active. Schoolyear does not work. Disconnect the VPN.");
}

void TfrmMain::EvaluateVirusscanner() {
    const std::string V = Upper(DiagnoseResults.VirusScanner);
    const std::string folder = LocalConfig.TextFolder;
    if (Contains(V, "DEFENDER"))
        LoadText("redVirusscannerIntro", folder + "virusscanner_defender.rtf");
    if (Contains(V, "LEVIX "))
        LoadText("redVirusscannerIntro", folder + "virusscanner_levix.rtf");
    if (!Contains(V, "KASPERSKY"))
        return;
    LoadText("redVirusscannerIntro", folder + "virusscanner_kaspersky.rtf");
    AddResult("virusscanner", DiagnoseResults.VirusScannerActive
                                  ? "The Kaspersky virusscanner is known to block Schoolyear. Use "
                                    "the next button twice to go to the solution page."
                                  : "The Kaspersky virusscanner is known to block Schoolyear but "
                                    "is not active at this time.");
    if (!DiagnoseResults.SchoolyearReachable && DiagnoseResults.IsVPNConnected) {
        LoadText("redVirusscannerIntro", folder + "vpn_kaspersky.rtf");
        AddResult("virusscanner",
                  "The Kaspersky VPN is blocking Schoolyear. Use the next button twice to go to "
                  "the solution page.");
    }
}

void TfrmMain::EvaluateIntuneConnection() {
    // Administrator membership is taken as the sign that the laptop is synced.
    if (DiagnoseResults.IsAdmin) {
        form.SetGlyph("btnSparesConnect", Glyph::Checked);
        return;
    }
    AddResult("spares",
              "The laptop is not synced to the network. Please use the Connect button to force "
              "sync.");
    form.SetGlyph("btnSparesConnect", Glyph::Warning);
}

void TfrmMain::EvaluateLocation() {
    if (!DiagnoseResults.IsAdmin && !DiagnoseResults.IsElevated)
        return;
    if (LocalConfig.IsSparesUpdater)
        form.SetVisible("btnSparesLocation", true);
    if (!DiagnoseResults.Location.empty()) {
        form.SetGlyph("btnSparesLocation", Glyph::Checked);
        return;
    }
    form.SetGlyph("btnSparesLocation", Glyph::Warning);
    AddResult("spares",
              "The location of this laptop is not registered. Please use the Location button.");
}

void TfrmMain::EvaluateBrowser() {
    if (!LocalConfig.IsSparesUpdater || RemoteConfig.BrowserAutoUpdate != 1)
        return;
    const std::string& N = RemoteConfig.BrowserName;
    const std::string& L = RemoteConfig.BrowserLabel;
    form.SetGlyph("btnSparesBrowser", Glyph::Warning);
    bool boolFound = false;
    TStringList browsers;
    ListRegisteredBrowsers(browsers);
    for (const std::string& entry : browsers) {
        if (entry.empty() || !Contains(Upper(entry), Upper(N)))
            continue;
        if (IsBrowserNewerVersion(LocalConfig, RemoteConfig, DiagnoseResults, entry))
            AddResult("spares", "There is a newer version of the extra webbrowser (" + N + ")");
        else if (FileExistsCS(GetCommonDesktopPath() + L + ".lnk"))
            boolFound = true;
    }
    if (!boolFound) {
        AddResult("spares", "Please install the extra webbrowser (" + N + ")");
        return;
    }
    DiagnoseResults.BrowserDetails = N + " installed and icon placed on common desktop";
    form.SetGlyph("btnSparesBrowser", Glyph::Checked);
}

// ---- the version check of the tool

void TfrmMain::CheckDiagnoseVersion(bool force) {
    if (!AddProgress("Diagnose", "Check diagnose tool version"))
        return;
    Log(logInfo, "Diagnose", "Diagnose version " + GetApplicationVersion("", 4));
    Log(logInfo, "Diagnose", "Checking if there is a newer version of the diagnose tool");
    const bool newer = IsToolNewerVersion(LocalConfig, RemoteConfig);
    if (force || newer) {
        AddResult("tools", "There is a newer version of the diangostic tool. Please update.");
        const auto answer = ui::Dialogs().MessageDlg(
            "There is a newer version of the diagnose tool. \r\nWhen you continue this new "
            "version will be downloaded and started.\r\n",
            ui::DlgType::Confirmation, ui::DlgButtons::OKCancel);
        if (answer == ui::DlgAnswer::OK) {
            ClearProgress();
            if (UpdateTool(LocalConfig, RemoteConfig, DiagnoseResults, TerminateRequest()))
                Log(logInfo, "Diagnose", "Updated to latest version");
            else
                Log(logError, "Update", "Update failed");
        }
    }
    // The forced check runs at start-up, outside a run: a step left recorded would be
    // refused by the next run as if the program had ended inside it.
    if (force)
        ClearProgress();
}

}  // namespace mv::app
