// The diagnose run of the main window, its step protocol, and the file analysis of the
// Analyse page.
#include <algorithm>
#include <exception>

#include "app/main_window.h"
#include "app/navigation.h"
#include "app/registry_values.h"
#include "core/diagnose_document.h"
#include "core/diagnostics.h"
#include "core/files.h"
#include "core/log.h"
#include "core/network.h"
#include "core/registry.h"
#include "core/schoolyear.h"
#include "core/text.h"
#include "core/utils.h"
#include "ui/dialogs.h"
#include "ui/pump.h"

namespace mv::app {

namespace {

using ui::Cursor;

using values::kAnalyzeFolder;
using values::kFailedLog;
using values::kFailedStep;
using values::kLastLog;
using values::kLastStep;

// The gauge's maximum for a run; not its number of steps (19 or 20, 16 in spares mode).
constexpr int kRunGaugeMax = 18;

// The log-collection entries a run unticks at its start and enables at its end.
constexpr std::string_view kUntickedAtStart[] = {"mnuSchoolyearLogs", "mnuMailEventsLong",
                                                 "mnuMailEventsShort"};
constexpr std::string_view kEnabledAtEnd[] = {"mnuSchoolyearLogs", "mnuMailEventsLong",
                                              "mnuMailEventsShort", "mnuWifiLogs", "mnuSaveReport"};

constexpr std::string_view kFailedStepRow =
    "One of the steps failed in a previous analysis. Please send in the report.";
constexpr std::string_view kNoIssuesRow = "No known issues found in the analysis.";

// The location registered for the laptop is read under the program's key, then under
// its parent, as the login registration tool reads it.
constexpr std::string_view kLocationParentKey = "\\Software\\KVX_Proctane";

std::string ReadUserValue(const TfrmMain& w, std::string_view name) {
    return ReadRegistryKey(RegRoot::CurrentUser, w.LocalConfig.RegistryKey, name);
}
void WriteUserValue(const TfrmMain& w, std::string_view name, std::string_view value) {
    WriteRegistryKey(RegRoot::CurrentUser, w.LocalConfig.RegistryKey, name, value);
}

// " (step P of M; Q%)" with Q rounded toward zero, 0 for a gauge without a maximum.
std::string StepCount(const ui::Control& gauge) {
    const int p = gauge.position;
    const int m = gauge.maxValue;
    const int q = m == 0 ? 0 : p * 100 / m;
    return " (step " + std::to_string(p) + " of " + std::to_string(m) + "; " + std::to_string(q) +
           "%)";
}

// The controls of the Diagnose page and the menus as they are between runs (`idle`) or
// while a run goes.
void ShowRunControls(ui::Form& form, bool idle) {
    form.SetVisible("Gauge", !idle);
    form.SetVisible("btnAnalyzeAll", idle);
    for (std::string_view menu : kRunMenus)
        form.SetVisible(menu, idle);
}

// The rules of a run, in their order; spares mode has its own after the common four.
void EvaluateRun(TfrmMain& w) {
    w.EvaluateSchoolyear();
    w.EvaluateTimeZone();
    w.EvaluateNetwork();
    w.EvaluateWindowsUpdates();
    if (!w.LocalConfig.IsSparesUpdater) {
        w.EvaluateVPN();
        w.EvaluateVirusscanner();
        return;
    }
    w.EvaluateIntuneConnection();
    w.EvaluateLocation();
    if (w.RemoteConfig.BrowserAutoUpdate == 1)
        w.EvaluateBrowser();
}

// The rules that judge a document read from disk: those about this laptop's own state
// (time zone, spares) do not run.
void EvaluateDocument(TfrmMain& w) {
    w.EvaluateSchoolyear();
    w.EvaluateNetwork();
    w.EvaluateWindowsUpdates();
    w.EvaluateVPN();
    w.EvaluateVirusscanner();
}

// A file name against a list box mask ("*.json", "*.*"), letters in any case, "*" any
// run of characters and "?" one; "*.*" takes every file, as Windows does.
bool MatchesMask(std::string_view name, std::string_view mask) {
    if (mask == "*.*" || mask == "*" || mask.empty())
        return true;
    return MatchesWildcard(name, mask);
}

// The mask of the filter box's choice: "JSON files (*.json)|*.json" gives "*.json".
std::string FilterMask(const ui::Control& filter) {
    if (filter.itemIndex < 0 || filter.itemIndex >= static_cast<int>(filter.items.size()))
        return "*.json";
    const std::string& item = filter.items[static_cast<std::size_t>(filter.itemIndex)];
    const std::size_t bar = item.find('|');
    return bar == std::string::npos ? item : item.substr(bar + 1);
}

std::vector<std::string> SortedByName(std::vector<std::string> names) {
    std::ranges::sort(names, {}, [](const std::string& n) { return Upper(n); });
    return names;
}

// The folder list's subfolders and the file list's files of the current folder.
void RefreshLists(ui::Form& form) {
    const std::string folder = form.Get("DirectoryListBox").folder;
    const std::string mask = form.Get("FileListBox").mask;
    std::vector<std::string> files;
    for (std::string& name : ListFileNames(folder)) {
        if (MatchesMask(name, mask))
            files.push_back(std::move(name));
    }
    form.SetItems("DirectoryListBox", SortedByName(ListFolderNames(folder)));
    form.SetItems("FileListBox", SortedByName(std::move(files)));
}

// Saves the window's log view whole over the run's log file.
void SaveLog(const TfrmMain& w) {
    if (TLogView* view = LogView())
        view->SaveToFile(w.LocalConfig.LogFile);
}

// The run on Windows 10 or later, after the OS step: the remaining checks, the rules,
// the closing of the step protocol, the log and the document.
void DiagnoseLaptop(TfrmMain& w, const StepGate& gate) {
    TLConfig& config = w.LocalConfig;
    TDiagnoseResults& results = w.DiagnoseResults;
    CheckComputerDetails(config, results, gate);
    CheckWindowsUpdates(config, results, gate);
    CheckAdminStatus(config, results, gate);
    if (w.AddProgress(kDiagnoseChapter, steps::kSchoolyear))
        CheckSchoolyearStatus(config, w.RemoteConfig, results);
    CheckNetwork(config, results, gate);
    CheckIPv6(config, results, gate);
    if (!config.IsSparesUpdater) {
        CheckVirusscanner(config, results, gate);
        w.CheckVPN();
    }
    w.LoadText("redResultIntro", config.TextFolder + "results_introduction.rtf");
    w.form.SetRowCount("grdResults", 1);
    EvaluateRun(w);
    WriteUserValue(w, kLastStep, "");
    WriteUserValue(w, kLastLog, "");
    if (!ReadUserValue(w, kFailedStep).empty())
        w.AddResult("failedstep", kFailedStepRow);
    const ui::Control& gauge = w.form.Get("Gauge");
    w.Log(logInfo, kDiagnoseChapter,
          "Finished, only " + std::to_string(gauge.position) + " steps of " +
              std::to_string(gauge.maxValue) + " needed.");
    SaveLog(w);
    if (!w.SaveDiagnoseAsJSON())
        w.Log(logInfo, kDiagnoseChapter, "Failed to create the diagnostic data file.");
    if (w.lstResultsText.empty())
        w.AddResult("", kNoIssuesRow);
}

void FinishRun(TfrmMain& w) {
    ShowRunControls(w.form, true);
    w.form.SetVisible("btnNextDiagnose", true);
    for (std::string_view entry : kEnabledAtEnd)
        w.form.SetEnabled(entry, true);
    w.ShowPage("tabResult");
}

// Windows older than 10: the run stops with a message and the Close page; the gauge
// and the hidden controls stay as they are, and so do LastStep and LastLog.
void RefuseOldWindows(TfrmMain& w) {
    w.LoadText("redCloseIntro", w.LocalConfig.TextFolder + "close_old_windows.rtf");
    const std::string product =
        ReadRegistryKey(RegRoot::LocalMachine, kCurrentVersionKey, "ProductName");
    ui::Dialogs().MessageDlg("You currently have: " + product + "\rYou need at least Windows 10." +
                                 "\r\rPlease upgrade to Windows 10 (Education).",
                             ui::DlgType::Error, ui::DlgButtons::OK);
    w.ShowPage("tabClose");
    w.form.SetEnabled("btnPrevMail", false);
}

}  // namespace

// ---- the step protocol -----------------------------------------------------------------

bool TfrmMain::AddProgress(std::string_view ProgressChapter, std::string_view ProgressLabel) {
    ui::ProcessPendingMessages();
    const std::string failedStep = ReadUserValue(*this, kFailedStep);
    if (!failedStep.empty() && failedStep == ProgressLabel) {
        Log(logError, ProgressChapter,
            "FAILED; Step:" + std::string(ProgressLabel) + StepCount(form.Get("Gauge")));
        return false;
    }
    const ui::Control& gauge = form.Get("Gauge");
    form.SetGauge("Gauge", std::min(gauge.position + 1, gauge.maxValue), gauge.maxValue);
    WriteUserValue(*this, kLastStep, ProgressLabel);
    Log(logInfo, ProgressChapter, std::string(ProgressLabel) + StepCount(form.Get("Gauge")));
    return true;
}

void TfrmMain::ClearProgress() {
    WriteUserValue(*this, kLastStep, "");
}

void TfrmMain::mnuResetFailedStatusClick() {
    for (std::string_view name : values::kStepValues)
        WriteUserValue(*this, name, "");
}

// ---- the run ----------------------------------------------------------------------------

void TfrmMain::btnAnalyzeAllClick() {
    const Cursor cursor = form.ScreenCursor();
    form.SetScreenCursor(Cursor::HourGlass);
    ShowRunControls(form, false);
    for (std::string_view entry : kUntickedAtStart)
        form.SetChecked(entry, false);
    lstResultsText.clear();
    lstResultsPage.clear();
    ShowResultRows();
    form.SetGauge("Gauge", 0, kRunGaugeMax);

    try {
        WriteUserValue(*this, kFailedStep, ReadUserValue(*this, kLastStep));
        WriteUserValue(*this, kFailedLog, ReadUserValue(*this, kLastLog));
        WriteUserValue(*this, kLastLog, LocalConfig.LogFile);

        CheckDiagnoseVersion(false);
        if (LocalConfig.IsUpdating) {
            // The program ends for its update; nothing else is restored.
            SaveLog(*this);
            CloseIfTerminating();
            return;
        }
        const StepGate gate = [this](std::string_view chapter, std::string_view label) {
            return AddProgress(chapter, label);
        };
        CheckOSVersion(LocalConfig, DiagnoseResults, gate);
        if (DiagnoseResults.OSVersion < 10) {
            form.SetScreenCursor(cursor);
            RefuseOldWindows(*this);
            return;
        }
        DiagnoseLaptop(*this, gate);
    } catch (...) {
        // A failure that escapes a step (a damaged firmware table, the registry) leaves
        // its label in LastStep, so the next run refuses that step; the window must let
        // the user start that run.
        ShowRunControls(form, true);
        form.SetScreenCursor(cursor);
        throw;
    }
    FinishRun(*this);
    form.SetScreenCursor(cursor);
}

void TfrmMain::CheckVPN() {
    if (!AddProgress(kDiagnoseChapter, steps::kVPNDetails))
        return;
    DiagnoseResults.VPNName = GetVPNName();
    if (!AddProgress(kDiagnoseChapter, steps::kVPNConnected))
        return;
    DiagnoseResults.IsVPNConnected = IsVPNConnected();
    Log(logInfo, kDiagnoseChapter, "Found VPN: " + DiagnoseResults.VPNName);
    if (DiagnoseResults.IsVPNConnected)
        Log(logInfo, kDiagnoseChapter, "VPN is connected");
}

void TfrmMain::CheckLocation() {
    try {
        if (!AddProgress(kDiagnoseChapter, steps::kLocation))
            return;
        std::string location =
            ReadRegistryKey(RegRoot::LocalMachine, LocalConfig.RegistryKey, "Location");
        if (location.empty())
            location = ReadRegistryKey(RegRoot::LocalMachine, kLocationParentKey, "Location");
        DiagnoseResults.Location = location;
        Log(logInfo, kDiagnoseChapter, "Found location: " + DiagnoseResults.Location);
        form.SetText("edSparesLocation", DiagnoseResults.Location);
        // This check also runs outside a run: no step may stay recorded.
        ClearProgress();
    } catch (const std::exception& e) {
        Log(logError, "CheckLocation", FailureText(e));
    }
}

bool TfrmMain::SaveDiagnoseAsJSON() {
    return mv::SaveDiagnoseAsJSON(LocalConfig, DiagnoseResults);
}

// ---- the file analysis --------------------------------------------------------------------

void TfrmMain::btnAnalyzeFileClick() {
    const ui::Control& files = form.Get("FileListBox");
    if (files.itemIndex < 0 || files.itemIndex >= static_cast<int>(files.items.size()))
        return;
    const std::string folder = form.Get("DirectoryListBox").folder;
    WriteUserValue(*this, kAnalyzeFolder, folder);
    const std::string fileName =
        IncludeTrailingBackslash(folder) + files.items[static_cast<std::size_t>(files.itemIndex)];
    if (Upper(ExtractFileExt(fileName)) != ".JSON") {
        DiagnoseResults.FileName = fileName;
        return;
    }
    const ui::ScopedCursor cursor(form, Cursor::HourGlass, Cursor::Default);
    // Read whole before anything changes: a file that is no document changes nothing.
    const json::Value document = ReadDiagnoseDocument(fileName);
    DiagnoseResults.FileName = fileName;
    ApplyDiagnoseDocument(document, DiagnoseResults);
    form.SetText("memJSON", FormatDiagnoseDocument(document));
    ClearResults();
    EvaluateDocument(*this);
    ShowPage("tabResult");
}

void TfrmMain::AnalysePageChange(std::string_view sender) {
    if (sender == "DriveComboBox") {
        const std::string drive = form.Get("DriveComboBox").text;
        if (drive.empty())
            return;
        form.SetFolder("DirectoryListBox", std::string(1, drive.front()) + ":\\");
    } else if (sender == "FilterComboBox") {
        form.SetMask("FileListBox", FilterMask(form.Get("FilterComboBox")));
    } else if (sender != "DirectoryListBox") {
        return;
    }
    RefreshLists(form);
}

}  // namespace mv::app
