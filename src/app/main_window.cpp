// The main window's own handlers: wiring, start-up and close, page routing, page
// texts, links, the dialog-key rule and the layout on resize.
#include "app/main_window.h"

#include <algorithm>
#include <string>

#include "app/links.h"
#include "app/navigation.h"
#include "app/registry_values.h"
#include "core/files.h"
#include "core/registry.h"
#include "core/remote_config_fetch.h"
#include "core/spares.h"
#include "core/text.h"
#include "core/utils.h"
#include "platform/platform.h"
#include "platform/shell.h"
#include "ui/main_form.h"
#include "ui/rtf_text.h"

namespace mv::app {

namespace {

using ui::Event;
using ui::Kind;

constexpr std::string_view kPages = ui::kPageControl;

// Layout on resize, per panel: which control moves and how.
enum class Rule { Right, CentreDown, CentreNearest, CoverButton, FillWidth, LeftOf, GridColumns };

struct LayoutRow {
    std::string_view panel;
    std::string_view control;
    Rule rule;
    std::string_view reference = {};  // the control CoverButton and LeftOf measure from
};

// The order matters twice. Rows of one panel stand together, because ResizeAll compares a row only
// with the one before it. Within a panel, a control that others measure from comes first:
// btnExtraUninstall is moved before btnExtraUpdate is placed to its left.
constexpr LayoutRow kLayout[] = {
    {"pnlButtons", "btnExit", Rule::Right},
    {"pnlNavDiagnose", "btnAnalyzeAll", Rule::CentreDown},
    {"pnlNavDiagnose", "Gauge", Rule::CoverButton, "btnAnalyzeAll"},
    {"pnlNavDiagnose", "btnNextDiagnose", Rule::Right},
    {"pnlNavAnalyse", "btnAnalyzeFile", Rule::CentreDown},
    {"pnlNavAnalyse", "btnNextAnalyse", Rule::Right},
    {"pnlNavResults", "btnNextResult", Rule::Right},
    {"pnlNavSchoolyear", "btnNextSchoolyear", Rule::Right},
    {"pnlNavVirusscanner", "btnNextVirusscanner", Rule::Right},
    {"pnlNavMail", "btnSend", Rule::Right},
    {"pnlNavMail", "labSending", Rule::CentreNearest},
    {"pnlNavClose", "btnExitClose", Rule::Right},
    {"pnlNavExtra", "btnNextExtra", Rule::Right},
    {"pnlNavJSON", "btnNextJSON", Rule::Right},
    {"pnlSchoolyearOptions", "btnSchoolyearUninstall", Rule::Right},
    {"pnlSchoolyearOptions", "btnSchoolyearReinstall", Rule::LeftOf, "btnSchoolyearUninstall"},
    {"pnlToolsOptions", "btnExtraUninstall", Rule::Right},
    {"pnlToolsOptions", "btnExtraUpdate", Rule::LeftOf, "btnExtraUninstall"},
    {"pnlMail", "edMailSender", Rule::FillWidth},
    {"pnlResult", "grdResults", Rule::GridColumns},
};

// Places one control for the given panel width. Sizes and positions are read from the form at the
// moment of the call, so a row sees what earlier rows of the same panel have changed.
void Apply(ui::Form& form, const LayoutRow& row, int panelWidth) {
    const ui::Control& control = form.Get(row.control);
    switch (row.rule) {
        case Rule::Right:
            form.SetLeft(row.control, RightAligned(panelWidth, control.width));
            break;
        case Rule::CentreDown:
            form.SetLeft(row.control, CentredDown(panelWidth, control.width));
            break;
        case Rule::CentreNearest:
            form.SetLeft(row.control, CentredNearest(panelWidth, control.width));
            break;
        case Rule::CoverButton: {
            const ui::Control& button = form.Get(row.reference);
            // Leaves a border of one pixel of the button on each side: a button at left 100 with
            // width 80 gives a gauge at 101 with width 78, ending at 179 where the button ends at
            // 180.
            form.SetBounds(row.control, button.left + 1, button.top + 1, button.width - 2,
                           button.height - 2);
            break;
        }
        case Rule::FillWidth:
            // The left edge stays and the right edge ends 5 short of the panel: with a panel width
            // of 600 and a left of 120 the width becomes 475.
            form.SetWidth(row.control, panelWidth - control.left - 5);
            break;
        case Rule::LeftOf:
            form.SetLeft(row.control, LeftOfWithGap(form.Get(row.reference).left, control.width));
            break;
        case Rule::GridColumns: {
            // Measured from the grid's own width, not from the panel's.
            const ResultColumns columns = ResultGridColumns(control.width);
            form.SetColWidths(row.control, {columns.first, columns.second});
            break;
        }
    }
}

}  // namespace

// Only connects things: the log view to the Log page, and the controls to their handlers.
// Settings, page texts and the server's configuration follow in FormCreate.
TfrmMain::TfrmMain(ui::Form& form) : form(form), RemoteConfigFetcher(DownloadFetcher()) {
    // The Log page follows the log line by line.
    logView_.onAdd = [this](const std::string& line) {
        // Written as this->form because plain `form` is the constructor's parameter here, which
        // the lambda does not capture.
        this->form.AppendText("memLog", line + "\r\n");
    };
    logView_.onClear = [this] { this->form.SetText("memLog", ""); };
    WireHandlers();
    WireMailPage();
    WireSoftwareActions();
    WireSparesPage();
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::WireHandlers() {
    // Next and previous buttons, page menu items and rich-text views are found by kind and name,
    // so a new btnNext button is wired by its name alone. Each handler keeps its own copy of the
    // name, which the route lookup needs later.
    for (const std::string& name : form.Names()) {
        const ui::Control& control = form.Get(name);
        if (control.kind == Kind::Button && name.starts_with("btnNext"))
            form.On(name, Event::Click, [this, name] { btnNextClick(name); });
        else if (control.kind == Kind::Button && name.starts_with("btnPrev"))
            form.On(name, Event::Click, [this, name] { btnPrevClick(name); });
        else if (control.kind == Kind::MenuItem && MenuPage(MenuKey(name)))
            form.On(name, Event::Click, [this, name] { MenuItemClick(name); });
        else if (control.kind == Kind::RichEdit)
            form.On(name, Event::DblClick, [this, name] { RichEditDblClick(name); });
    }
    form.On("btnAnalyzeAll", Event::Click, [this] { btnAnalyzeAllClick(); });
    form.On("btnAnalyzeFile", Event::Click, [this] { btnAnalyzeFileClick(); });
    form.On("grdResults", Event::DblClick, [this] { grdResultsDblClick(); });
    form.On("mnuResetFailedStatus", Event::Click, [this] { mnuResetFailedStatusClick(); });
    // The lambda keeps only the pointer, which is enough because the names are string literals.
    for (const char* list : {"DriveComboBox", "DirectoryListBox", "FilterComboBox"})
        form.On(list, Event::Change, [this, list] { AnalysePageChange(list); });
    // All three ways out end in Close, like the window's own close event.
    for (const char* exit : {"btnExit", "btnExitClose", "mnuClose"})
        form.On(exit, Event::Click, [this] { btnExitClick(); });
    form.On(ui::kMainFormName, Event::Show, [this] { FormShow(); });
    form.On(ui::kMainFormName, Event::Close, [this] { Close(); });
    form.On(ui::kMainFormName, Event::Resize, [this] { ResizeAll(); });
    form.On(kPages, Event::Change, [this] { PageControlChange(); });
    // A panel with several rows gets one handler, at its first row; Resize then goes through all
    // rows of that panel. A panel that already has a resize handler keeps it.
    for (const LayoutRow& row : kLayout)
        if (!form.HasHandler(row.panel, Event::Resize))
            form.On(row.panel, Event::Resize, [this, panel = row.panel] { Resize(panel); });
}

void TfrmMain::Log(int level, std::string_view label, std::string_view text) {
    // LogToFile hands back the level to go on with, so the result has to be stored for the next
    // call.
    LocalConfig.LogLevel = LogToFile(LocalConfig.LogFile, level, LocalConfig.LogLevel, label, text);
}

// ---- start-up and close

namespace {

// The page texts loaded at every start, in this order.
struct PageText {
    std::string_view view;
    std::string_view file;
};
// LoadText passes over a view that does not exist or is no rich-text view, and over a missing
// file, so a wrong name here shows only as a page without its text.
constexpr PageText kPageTexts[] = {
    {"redDiagnose", "diagnose.rtf"},
    {"redAnalyze", "analyze_introduction.rtf"},
    {"redMailIntro", "sendmail_introduction.rtf"},
    {"redCloseIntro", "close_introduction.rtf"},
    {"redExtraIntro", "extra_introduction.rtf"},
    {"redSparesIntro", "spares_introduction.rtf"},
    {"redVirusscannerIntro", "virusscanner_introduction.rtf"},
};

// The command-line switches: each argument, lower-cased, is compared as a whole.
struct Switch {
    std::string_view name;
    void (*apply)(TLConfig&, bool& forceUpdate);
};
// Names must be in lower case, since only the argument is lowered before the comparison. The
// lambdas capture nothing, which lets them be stored as plain function pointers.
constexpr Switch kSwitches[] = {
    {"/debug",
     [](TLConfig& c, bool&) {
         c.IsDebug = true;
         c.LogLevel = logDebug;
     }},
    {"/update", [](TLConfig&, bool& force) { force = true; }},
    {"/stage", [](TLConfig& c, bool&) { c.UpdateHost = c.StageHost; }},
    {"/spare", [](TLConfig& c, bool&) { c.IsSparesUpdater = true; }},
    {"/analyse", [](TLConfig& c, bool&) { c.IsAnalyze = true; }},
    {"/analyze", [](TLConfig& c, bool&) { c.IsAnalyze = true; }},
};

// The File entries a diagnose run enables, disabled until then.
constexpr std::string_view kMailMaterial[] = {"mnuMailEventsShort", "mnuMailEventsLong",
                                              "mnuSchoolyearLogs",  "mnuWifiLogs",
                                              "mnuIntunelogfiles",  "mnuSaveReport"};

}  // namespace

// Arguments that match no switch are ignored: "/DEBUG" works, "/debug=1" does not. The
// configuration must be loaded beforehand, because "/stage" copies the StageHost it finds there at
// that moment.
void ApplySwitches(const std::vector<std::string>& commandLine, TLConfig& config,
                   bool& forceUpdate) {
    for (const std::string& argument : commandLine) {
        const std::string lower = Lower(argument);
        for (const Switch& option : kSwitches)
            if (lower == option.name)
                option.apply(config, forceUpdate);
    }
}

void TfrmMain::FormCreate() {
    form.SetCaption(ui::kMainFormName, "Morvane " + GetApplicationVersion("", 3));
    form.SetColor(kPages, "clBtnFace");
    // Comes before the texts and the switches: the texts need its TextFolder, and loading it later
    // would wipe out what the switches set.
    LocalConfig = GetLocalConfig();
    for (const PageText& text : kPageTexts)
        LoadText(text.view, LocalConfig.TextFolder + std::string(text.file));

    logView_.Clear();
    form.SetText("memLog", "");
    form.SetText("memDescription", "");
    DiagnoseResults.IsMailSent = false;
    form.SetText("edMailSender", "");
    form.SetHint("btnSend", "Please add a problem description before sending the mail");
    // Disabled by hand, as the description was just emptied through SetText and not through
    // SetDescription.
    form.SetEnabled("btnSend", false);
    lstResultsText.clear();
    lstResultsPage.clear();

    ForceUpdate = false;
    // Before the server is asked, because "/stage" changes the host in the configuration that
    // GetRemoteConfig is given.
    ApplySwitches(CommandLine, LocalConfig, ForceUpdate);
    Log(logInfo, "Diagnose", "Getting the latest information from the server");
    RemoteConfig = GetRemoteConfig(LocalConfig, RemoteConfigFetcher);
    SendQueuedAtStart();
    if (ForceUpdate)
        CheckDiagnoseVersion(true);
    // The "/spare" switch goes in as the starting value and the result replaces it, so the mode is
    // settled only after this line. FormShow, ApplyMode and FormClose all go by it.
    LocalConfig.IsSparesUpdater =
        CheckSpareStatus(LocalConfig.IsSparesUpdater, RemoteConfig.SparesLabel);
    if (terminating_) {
        // The update started before the window was shown: it closes unseen, through
        // its close handler all the same.
        Close();
        Terminated = true;
        return;
    }
    // Last, because it chooses pages and menus from both configurations and the final spares mode.
    ApplyMode();
}

void TfrmMain::FormShow() {
    if (LocalConfig.IsSparesUpdater)
        CheckLocation();
}

// Turns the settled configuration into what the window shows: the spares controls, the menus, the
// tabs and the first page. It expects FormCreate to have loaded the configurations and applied the
// switches.
void TfrmMain::ApplyMode() {
    if (LocalConfig.IsSparesUpdater) {
        Log(logInfo, "Diagnose", "Using the spares updater configuration");
        LoadText("redDiagnose", LocalConfig.TextFolder + "diagnose_spares.rtf");
        if (RemoteConfig.BrowserAutoUpdate == 1) {
            form.SetCaption("btnSparesBrowser", RemoteConfig.BrowserLabel);
            form.SetVisible("btnSparesBrowser", true);
        } else {
            // Without the browser button the location panel is moved to 100; the branch for
            // ordinary laptops does the same.
            form.SetTop("pnlSparesUpdatesLocation", 100);
        }
    } else {
        form.SetVisible("btnSparesBrowser", false);
        form.SetVisible("mnuSpares", false);
        form.SetTop("pnlSparesUpdatesLocation", 100);
    }

    for (std::string_view menu : kRunMenus)
        form.SetVisible(menu, false);
    for (std::string_view entry : kMailMaterial)
        form.SetEnabled(entry, false);
    // In debug mode the tabs stay visible; otherwise the user gets from page to page by the
    // buttons and the menu.
    if (!LocalConfig.IsDebug)
        for (const std::string& page : form.Children(kPages))
            form.SetTabVisible(page, false);

    if (LocalConfig.IsAnalyze) {
        form.SetActivePage(kPages, "tabAnalyze");
        LoadText("redResultIntro", LocalConfig.TextFolder + "analyze_results.rtf");
        const std::string LastFolder =
            ReadRegistryKey(RegRoot::CurrentUser, LocalConfig.RegistryKey, values::kAnalyzeFolder);
        // Without a remembered folder the lists open where this laptop's own diagnose
        // documents are written.
        const std::string folder =
            LastFolder.empty() ? ExcludeTrailingBackslash(ExtractFilePath(LocalConfig.DiagnoseFile))
                               : LastFolder;
        std::vector<std::string> drives;
        // Builds a string of one character from each drive letter: 'C' becomes "C".
        for (char letter : platform::Current().files->Drives())
            drives.emplace_back(1, letter);
        form.SetItems("DriveComboBox", std::move(drives));
        if (!folder.empty()) {
            // The drive is the first character of the folder: "D:\exams" selects "D".
            form.SetText("DriveComboBox", folder.substr(0, 1));
            form.SetFolder("DirectoryListBox", folder);
            AnalysePageChange("DirectoryListBox");
        }
    } else {
        form.SetTabVisible("tabAnalyze", false);
        form.SetTabVisible("tabJSON", false);
    }
    // With analyse and debug mode together both blocks run, and this one decides the page:
    // tabDiagnose replaces the tabAnalyze chosen above.
    if (!LocalConfig.IsAnalyze || LocalConfig.IsDebug) {
        LocalConfig.LogLevel = RemoteConfig.LogLevel;
        form.SetActivePage(kPages, "tabDiagnose");
    }
    // Gives the result grid its column widths for the current size; later changes come through the
    // resize events.
    Resize("pnlResult");
}

// Sends the spare laptop's report first and clears the registry afterwards. The report is skipped
// when one was already sent from this window or when the server's configuration does not ask for
// it.
void TfrmMain::FormClose() {
    // The automatic spare-laptop report is sent by the mail page's send action, which
    // installs itself here.
    if (LocalConfig.IsSparesUpdater && !DiagnoseResults.IsMailSent && RemoteConfig.SparesReport &&
        AutomaticSparesReport)
        AutomaticSparesReport();
    for (std::string_view value : values::kStepValues)
        DeleteRegistryKey(RegRoot::CurrentUser, values::kParentKey, value);
    // The address under the parent key goes only when the program's own key holds one. Otherwise
    // it stays, since PrepareMail falls back on it.
    if (!ReadRegistryKey(RegRoot::CurrentUser, LocalConfig.RegistryKey, values::kSenderMailAddress)
             .empty())
        DeleteRegistryKey(RegRoot::CurrentUser, values::kParentKey, values::kSenderMailAddress);
}

void TfrmMain::btnExitClick() {
    Close();
}

void TfrmMain::Close() {
    if (CloseRequested)
        return;
    // Set before FormClose runs, so a second close request arriving while the automatic report is
    // being sent returns at once and the report is not sent twice.
    CloseRequested = true;
    FormClose();
}

std::function<void()> TfrmMain::TerminateRequest() {
    // The function only sets a flag; the closing is done later by CloseIfTerminating or at the end
    // of FormCreate. It refers to this window, so it must not be called after the window is gone.
    return [this] { terminating_ = true; };
}

void TfrmMain::CloseIfTerminating() {
    if (terminating_)
        Close();
}

// ---- navigation

namespace {

RouteState StateOf(const TLConfig& config, const TDiagnoseResults& results) {
    // The values are matched by position, so their order must stay that of the fields in
    // RouteState.
    return {config.IsSparesUpdater, config.IsAnalyze, results.IsVirtual};
}

}  // namespace

void TfrmMain::btnNextClick(std::string_view sender) {
    // The route depends on the button and on the mode: spares, analyse or virtual machine. Without
    // a route the page stays as it is.
    if (const auto route = NextRoute(ButtonKey(sender), StateOf(LocalConfig, DiagnoseResults))) {
        form.SetActivePage(kPages, route->page);
        // A route may also name a control to hide on the way; the previous buttons do not use
        // this.
        if (!route->hide.empty())
            form.SetVisible(route->hide, false);
    }
    PageControlChange();
}

void TfrmMain::btnPrevClick(std::string_view sender) {
    if (const auto route = PreviousRoute(ButtonKey(sender), StateOf(LocalConfig, DiagnoseResults)))
        form.SetActivePage(kPages, route->page);
    PageControlChange();
}

void TfrmMain::MenuItemClick(std::string_view sender) {
    if (const auto page = MenuPage(MenuKey(sender)))
        form.SetActivePage(kPages, *page);
    PageControlChange();
}

void TfrmMain::ShowPage(std::string_view page) {
    form.SetActivePage(kPages, page);
    // Called by hand after the page is set, as in the other navigation handlers. Should the change
    // event come as well, PrepareMail runs twice without harm, because it fills only empty fields.
    PageControlChange();
}

void TfrmMain::PageControlChange() {
    const std::string& page = form.Get(kPages).activePage;
    if (page == "tabMail" && PrepareMailHook)
        PrepareMailHook();
}

// ---- page texts and links

void TfrmMain::LoadText(std::string_view EditorName, std::string_view EditorFile) {
    // Find is used instead of Get so that an unknown name can be tested for. If the file cannot be
    // read, the view keeps the text it had.
    const ui::Control* view = form.Find(EditorName);
    if (view == nullptr || view->kind != Kind::RichEdit || !FileExists(EditorFile))
        return;
    if (auto bytes = ReadFileBytes(EditorFile))
        form.SetText(EditorName, std::move(*bytes));
}

void TfrmMain::RichEditDblClick(std::string_view sender) {
    try {
        const ui::Control& view = form.Get(sender);
        // The view holds RTF, while the selection is applied to the visible text, so the markup is
        // removed first. With "see " before a web address of 11 characters, a selection at 4 of
        // length 5 grows to length 11 and still starts at 4.
        const auto pick = PickLink(ui::RtfPlainText(view.text), view.selStart, view.selLength);
        if (!pick)
            return;
        form.SetSelection(sender, pick->selStart, pick->selLength);
        // The browser's outcome is the system's business; it is not examined.
        if (pick->isWebAddress)
            platform::Current().shell->ShellExecute("open", pick->candidate, "");
    } catch (const std::exception& e) {
        // A failed double-click ends in the log and does not interrupt the user.
        Log(logError, "RichEditDblClick", FailureText(e));
    }
}

// ---- keyboard and layout

bool TfrmMain::CMDialogKey(int key, bool /*shift*/) {
    // True tells the caller that the key has been dealt with; false leaves it to the normal
    // handling. The shift state plays no part.
    if (!TabJumpsToDescription(key, form.ActiveControl()))
        return false;
    form.SetFocus("memDescription");
    return true;
}

// Applies the rows of one panel in table order, all with the width read at the start. A panel
// without rows is left alone.
void TfrmMain::Resize(std::string_view panel) {
    const int width = form.Get(panel).width;
    for (const LayoutRow& row : kLayout)
        if (row.panel == panel)
            Apply(form, row, width);
}

void TfrmMain::ResizeAll() {
    // Remembers the previous row's panel, so the three rows of pnlNavDiagnose lead to a single
    // Resize, which handles them together.
    std::string_view last;
    for (const LayoutRow& row : kLayout)
        if (row.panel != last)
            Resize(last = row.panel);
}

}  // namespace mv::app
