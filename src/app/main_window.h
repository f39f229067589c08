// The main window's logic: the handlers of TfrmMain on the form model. The form itself
// is declared in ui/main_form; a backend draws it (or, headless, prints it) and calls
// the handlers through the form's events.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/diagnose_results.h"
#include "core/evaluation.h"
#include "core/log.h"
#include "core/remote_config.h"
#include "ui/form.h"

namespace mv::app {

// "/sendqueued": sends the reports of the outbox and ends, without a window. The exit
// code is 0 when no whole report is left in the outbox, 1 when some wait still.
int SendQueuedReportsOnly(const std::vector<std::string>& commandLine);
bool IsSendQueuedCommand(const std::vector<std::string>& commandLine);

// Applies the program switches of a command line (argument 0 included) to `config`.
void ApplySwitches(const std::vector<std::string>& commandLine, TLConfig& config,
                   bool& forceUpdate);

class TfrmMain {
  public:
    // Wires every handler to `form`, which must hold the declared main form.
    // The window's log view becomes the program's log view while the window lives.
    explicit TfrmMain(ui::Form& form);
    ~TfrmMain();
    TfrmMain(const TfrmMain&) = delete;
    TfrmMain& operator=(const TfrmMain&) = delete;

    ui::Form& form;

    // The run's records (start-up fills them; every handler reads them).
    TLConfig LocalConfig;
    TRConfig RemoteConfig;
    TDiagnoseResults DiagnoseResults;
    std::vector<std::string> lstResultsText;
    std::vector<std::string> lstResultsPage;
    bool ForceUpdate = false;

    // The program's command line, argument 0 included; set before FormCreate.
    std::vector<std::string> CommandLine;
    // True once the window was asked to close, or the application to terminate.
    bool CloseRequested = false;
    bool Terminated = false;

    // ---- start-up and close (main_window.cpp)
    void FormCreate();
    void FormShow();
    void FormClose();
    void btnExitClick();

    // ---- navigation and page texts (main_window.cpp)
    void btnNextClick(std::string_view sender);
    void btnPrevClick(std::string_view sender);
    void MenuItemClick(std::string_view sender);
    void PageControlChange();
    void ShowPage(std::string_view page);  // makes `page` active, then PageControlChange
    void LoadText(std::string_view EditorName, std::string_view EditorFile);
    void RichEditDblClick(std::string_view sender);
    // The window's dialog-key handling; true when the key was handled here.
    bool CMDialogKey(int key, bool shift);
    void Resize(std::string_view panel);  // the resize rule of one panel
    void ResizeAll();
    // The log view; memLog follows it line by line.
    const TLogView& LogLines() const { return logView_; }
    // How start-up fetches the server's configuration text; the program's download
    // unless a test or the headless driver replaces it.
    ConfigFetcher RemoteConfigFetcher;
    // Seams for what later parts of the window add: preparing the mail when the Mail
    // page becomes active, and the automatic spare-laptop report at close.
    std::function<void()> PrepareMailHook;
    std::function<void()> AutomaticSparesReport;

    // ---- the diagnose run and the step protocol (diagnose_run.cpp)
    bool AddProgress(std::string_view ProgressChapter, std::string_view ProgressLabel);
    void ClearProgress();
    void mnuResetFailedStatusClick();
    void btnAnalyzeAllClick();
    void CheckVPN();
    void CheckLocation();
    bool SaveDiagnoseAsJSON();
    void btnAnalyzeFileClick();
    void AnalysePageChange(std::string_view sender);  // drive, folder, filter changes

    // ---- evaluation rules, result list, software checks (evaluation.cpp)
    // A row that is already in the list is not added again (the spares timers and the
    // software actions evaluate again and again).
    void AddResult(std::string_view Page, std::string_view ResultText);
    void ClearResults();    // both lists emptied, the grid at one row
    void ShowResultRows();  // the grid's rows from the two lists
    void EvaluateSchoolyear();
    void EvaluateTimeZone();
    void EvaluateNetwork();
    void EvaluateWindowsUpdates();
    void EvaluateVPN();
    void EvaluateVirusscanner();
    void EvaluateIntuneConnection();
    void EvaluateLocation();
    void EvaluateBrowser();
    // What the rules read besides the findings, and the carrying out of what they decide.
    rules::Facts RuleFacts() const;
    void ApplyRules(const rules::Evaluation& evaluation);
    void grdResultsDblClick();
    void CheckDiagnoseVersion(bool force);

    // ---- software actions: Schoolyear, the tool itself, the browser (software_actions.cpp)
    // Installs the handlers of the Schoolyear, Tools and Spares pages' software buttons
    // and of their menu entries.
    void WireSoftwareActions();
    void btnSchoolyearReinstallClick();
    void btnSchoolyearUninstallClick();
    void mnuSchoolyearTryoutClick();
    void btnExtraUpdateClick();
    void btnExtraUninstallClick();
    void btnSparesBrowserClick();
    // The user's rights as the token tells them now, for the rules and actions that
    // read them outside a diagnose run.
    void RefreshRights();

    // ---- the Spares page and its timers (spares_page.cpp)
    void WireSparesPage();
    void btnSparesConnectClick();
    void TimerADStatusTimer();
    void btnSparesUpdatesClick();
    void btnSparesLocationClick();
    void btnSparesReportClick();
    void TimerStatusLocation();
    void TimerStatusBrowser();
    // Which check TimerStatus runs: the last of the Location and browser buttons decides.
    enum class StatusCheck { None, Location, Browser };
    StatusCheck TimerStatusCheck = StatusCheck::None;

    // ---- mail page and log collection (mail_page.cpp, log_collection.cpp)
    // Installs the Mail page's and the File menu's collection handlers on the form and
    // sets PrepareMailHook and AutomaticSparesReport.
    void WireMailPage();
    void PrepareMail();
    void memDescriptionChange();
    void chkWiFiClick();
    void btnSendClick();
    // The description's template; `lstText` is emptied first.
    static void BaseMailText(std::vector<std::string>& lstText, std::string_view strFailedStep);
    // Collects the Schoolyear entries of the System and Application event logs of the
    // last `DaysAgo` days into LocalConfig.EventsFile; false when that failed.
    bool GetEventlogs(std::int32_t DaysAgo);
    void mnuMailEventsShortClick();
    void mnuMailEventsLongClick();
    void mnuSchoolyearLogsClick();
    void mnuWifiLogsClick();
    // "Save the report as a file...": the report of this window as one zip where the
    // student chooses; the one in the outbox when it waits there.
    void mnuSaveReportClick();

    // ---- the outbox: reports that wait for the server (report_outbox.cpp)
    // At start, after the server's configuration: the queued reports, within a time-out.
    void SendQueuedAtStart();
    // Runs TimerOutbox: again after the base interval, or, after a failure, after twice
    // the last one (up to an hour).
    void StartOutboxTimer(bool afterFailure);
    void TimerOutboxTimer();

    // Logging with the run's log file and level, the level stored back.
    void Log(int level, std::string_view label, std::string_view text);

    // How an operation that started an installer or uninstaller asks the program to end:
    // the window closes (FormClose runs once) when the handler that called it returns.
    std::function<void()> TerminateRequest();
    // Closes the window when an operation asked the program to end.
    void CloseIfTerminating();

  private:
    void WireHandlers();
    void ApplyMode();  // start-up from the spares decision on
    void Close();      // once: marks the window closed and runs FormClose

    bool terminating_ = false;
    bool sendingReport_ = false;  // a report upload runs: the outbox waits

    TLogView logView_;
    ScopedLogView installedLogView_{logView_};

    // ---- mail page and log collection (mail_page.cpp, log_collection.cpp)
    // GetEventlogs, answering nothing when the user declined the collection.
    std::optional<bool> CollectEventlogs(std::int32_t DaysAgo);
    void SetDescription(const std::vector<std::string>& lines);  // as the program types
    // Writes the report files as Send does (the report's code made when it has none);
    // what could not be written, or empty.
    std::string WriteReportFiles(const std::string& address);
    // Writes the report files and uploads them; what could not be written, or empty.
    std::string SendReport(const std::string& address);
    // Asks where, saves `files` of report `code` as one zip there, and says how it went.
    void SaveReportAsFile(const std::string& code, const std::vector<std::string>& files);
    // Keeps the report in the outbox, uploads it, and takes it out again once it went.
    bool SendAndKeep(const std::string& code);
    void SendSparesReport();
};

}  // namespace mv::app
