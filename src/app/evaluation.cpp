// The window's side of the evaluation rules (core/evaluation.h decides, the window
// carries out: result rows, advice texts, button captions and marks); the result list
// and its double-click routes; the browser rule of spares mode; and the version check of
// the tool itself.
#include <algorithm>
#include <map>
#include <string>

#include "app/main_window.h"
#include "core/browsers.h"
#include "core/evaluation.h"
#include "core/spares.h"
#include "core/text.h"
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

}  // namespace

// ---- the result list

void TfrmMain::AddResult(std::string_view Page, std::string_view ResultText) {
    for (std::size_t row = 0; row < lstResultsText.size(); ++row) {
        if (lstResultsText[row] == ResultText && lstResultsPage[row] == Page)
            return;
    }
    lstResultsPage.emplace_back(Page);
    lstResultsText.emplace_back(ResultText);
    ShowResultRows();
    const int rows = static_cast<int>(lstResultsText.size());
    form.SetRowCount(kGrid, rows);
    form.SetRow(kGrid, rows - 1);
}

void TfrmMain::ClearResults() {
    lstResultsText.clear();
    lstResultsPage.clear();
    ShowResultRows();
    form.SetRowCount(kGrid, 1);
    form.SetRow(kGrid, 0);
}

void TfrmMain::ShowResultRows() {
    form.SetRows(kGrid, lstResultsText, lstResultsPage);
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

// ---- the rules: decided in core, carried out here

rules::Facts TfrmMain::RuleFacts() const {
    return {LocalConfig.TimeZone, !LocalConfig.SchoolyearUninstall.empty(),
            LocalConfig.IsSparesUpdater};
}

void TfrmMain::ApplyRules(const rules::Evaluation& evaluation) {
    using Kind = rules::Effect::Kind;
    for (const rules::Effect& e : evaluation.effects) {
        switch (e.kind) {
            case Kind::AddRow:
                AddResult(e.target, e.text);
                break;
            case Kind::LoadAdvice:
                LoadText(e.target, LocalConfig.TextFolder + e.text);
                break;
            case Kind::SetCaption:
                form.SetCaption(e.target, e.text);
                break;
            case Kind::SetVisible:
                form.SetVisible(e.target, e.on);
                break;
            case Kind::SetEnabled:
                form.SetEnabled(e.target, e.on);
                break;
            case Kind::SetMark:
                form.SetGlyph(e.target, e.mark == rules::Mark::Warning   ? Glyph::Warning
                                        : e.mark == rules::Mark::Checked ? Glyph::Checked
                                                                         : Glyph::None);
                break;
            case Kind::LogError:
                Log(logError, e.target, e.text);
                break;
        }
    }
}

namespace {

// Each rule on its own, for the callers that apply one (the run, the analysis, the
// spares timers, the software actions).
template <auto Rule>
void ApplyRule(TfrmMain& w) {
    rules::Evaluation evaluation;
    Rule(w.DiagnoseResults, w.RuleFacts(), evaluation);
    w.ApplyRules(evaluation);
}

}  // namespace

void TfrmMain::EvaluateSchoolyear() {
    ApplyRule<rules::EvaluateSchoolyear>(*this);
}

void TfrmMain::EvaluateTimeZone() {
    ApplyRule<rules::EvaluateTimeZone>(*this);
}

void TfrmMain::EvaluateNetwork() {
    ApplyRule<rules::EvaluateNetwork>(*this);
}

void TfrmMain::EvaluateWindowsUpdates() {
    ApplyRule<rules::EvaluateWindowsUpdates>(*this);
}

void TfrmMain::EvaluateVPN() {
    ApplyRule<rules::EvaluateVPN>(*this);
}

void TfrmMain::EvaluateVirusscanner() {
    ApplyRule<rules::EvaluateVirusscanner>(*this);
}

void TfrmMain::EvaluateIntuneConnection() {
    ApplyRule<rules::EvaluateIntuneConnection>(*this);
}

void TfrmMain::EvaluateLocation() {
    ApplyRule<rules::EvaluateLocation>(*this);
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
