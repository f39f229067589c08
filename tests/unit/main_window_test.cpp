// The main window on the form model: its declaration, start-up per mode, page routing,
// the dialog-key rule, the layout on resize and closing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/navigation.h"
#include "core/registry.h"
#include "window_fixture.h"

namespace mv {
namespace {

using test::WindowHarness;
using ui::Event;
using ui::Kind;

// ---- the declared form

TEST(MainForm, DeclaresEveryControlTheWindowUses) {
    // The form is declared here without a window or a simulated laptop, so the test sees the bare
    // declaration, before any handler is wired or page text loaded.
    ui::Form form;
    ui::DeclareMainForm(form);
    // The check runs one way: each row must exist in the form with its kind, but a control that is
    // declared and not listed here, such as pnlNavMail, does not fail the test. A new control
    // therefore needs its own row.
    const struct {
        const char* name;
        Kind kind;
    } controls[] = {
        {"frmMain", Kind::Form},
        {"pnlButtons", Kind::Panel},
        {"imgWarning", Kind::Image},
        {"imgChecked", Kind::Image},
        {"btnExit", Kind::Button},
        {"PageControl", Kind::PageControl},
        {"memLog", Kind::Memo},
        {"redDiagnose", Kind::RichEdit},
        {"Gauge", Kind::Gauge},
        {"btnAnalyzeAll", Kind::Button},
        {"btnNextDiagnose", Kind::Button},
        {"redAnalyze", Kind::RichEdit},
        {"DriveComboBox", Kind::DriveBox},
        {"DirectoryListBox", Kind::FolderList},
        {"FilterComboBox", Kind::FilterBox},
        {"FileListBox", Kind::FileList},
        {"grdFiles", Kind::Grid},
        {"btnAnalyzeFile", Kind::Button},
        {"btnNextAnalyse", Kind::Button},
        {"redResultIntro", Kind::RichEdit},
        {"grdResults", Kind::Grid},
        {"pnlResult", Kind::Panel},
        {"btnPrevResult", Kind::Button},
        {"btnNextResult", Kind::Button},
        {"pnlSchoolyearOptions", Kind::Panel},
        {"btnSchoolyearTest", Kind::Button},
        {"btnSchoolyearReinstall", Kind::Button},
        {"btnSchoolyearUninstall", Kind::Button},
        {"redSchoolyearIntro", Kind::RichEdit},
        {"btnPrevSchoolyear", Kind::Button},
        {"btnNextSchoolyear", Kind::Button},
        {"redVirusscannerIntro", Kind::RichEdit},
        {"btnPrevVirusscanner", Kind::Button},
        {"btnNextVirusscanner", Kind::Button},
        {"redVPNIntro", Kind::RichEdit},
        {"btnPrevVPN", Kind::Button},
        {"btnNextVPN", Kind::Button},
        {"redMailIntro", Kind::RichEdit},
        {"pnlMail", Kind::Panel},
        {"edMailSender", Kind::Edit},
        {"chkWiFi", Kind::CheckBox},
        {"memDescription", Kind::Memo},
        {"btnPrevMail", Kind::Button},
        {"btnSend", Kind::Button},
        {"labSending", Kind::Label},
        {"redCloseIntro", Kind::RichEdit},
        {"btnPrevClose", Kind::Button},
        {"btnExitClose", Kind::Button},
        {"pnlToolsOptions", Kind::Panel},
        {"btnExtraEduroam", Kind::Button},
        {"btnExtraUpdate", Kind::Button},
        {"btnExtraUninstall", Kind::Button},
        {"redExtraIntro", Kind::RichEdit},
        {"btnPrevExtra", Kind::Button},
        {"btnNextExtra", Kind::Button},
        {"redSparesIntro", Kind::RichEdit},
        {"pnlSparesOptions", Kind::Panel},
        {"btnSparesConnect", Kind::Button},
        {"btnSparesSchoolyear", Kind::Button},
        {"btnSparesBrowser", Kind::Button},
        {"pnlSparesUpdatesLocation", Kind::Panel},
        {"btnSparesUpdates", Kind::Button},
        {"btnSparesLocation", Kind::Button},
        {"edSparesLocation", Kind::Edit},
        {"btnSparesReport", Kind::Button},
        {"memJSON", Kind::Memo},
        {"btnPrevJSON", Kind::Button},
        {"btnNextJSON", Kind::Button},
        {"MainMenu", Kind::MainMenu},
        {"mnuFile", Kind::MenuItem},
        {"mnuMailEventsShort", Kind::MenuItem},
        {"mnuMailEventsLong", Kind::MenuItem},
        {"mnuSchoolyearLogs", Kind::MenuItem},
        {"mnuWifiLogs", Kind::MenuItem},
        {"mnuIntunelogfiles", Kind::MenuItem},
        {"mnuSaveReport", Kind::MenuItem},
        {"mnuResetFailedStatus", Kind::MenuItem},
        {"mnuClose", Kind::MenuItem},
        {"mnuDiagnose", Kind::MenuItem},
        {"mnuResults", Kind::MenuItem},
        {"mnuSchoolyear", Kind::MenuItem},
        {"mnuSchoolyearTryout", Kind::MenuItem},
        {"mnuVirusscanner", Kind::MenuItem},
        {"mnuVPN", Kind::MenuItem},
        {"mnuMail", Kind::MenuItem},
        {"mnuExtra", Kind::MenuItem},
        {"mnuExtraUninstall", Kind::MenuItem},
        {"mnuSpares", Kind::MenuItem},
        {"TimerADStatus", Kind::Timer},
        {"TimerStatus", Kind::Timer},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        // The ASSERT ends the test at the first missing name, so Get is asked for a control only
        // after Has confirmed it. Rows after a missing one are not checked in that run.
        ASSERT_TRUE(form.Has(c.name));
        EXPECT_EQ(form.Get(c.name).kind, c.kind);
    }
}

// The page list is compared as a whole vector, so a page that is added, lost or moved fails, not
// only one that is renamed. Three captions are checked because they differ from the control names:
// tabAnalyze reads Analyse, tabResult reads Results and tabExtra reads Tools.
TEST(MainForm, PagesInOrderWithTheirCaptions) {
    ui::Form form;
    ui::DeclareMainForm(form);
    const std::vector<std::string> pages = {
        "tabLog", "tabDiagnose", "tabAnalyze", "tabResult", "tabSchoolyear", "tabVirusscanner",
        "tabVPN", "tabMail",     "tabClose",   "tabExtra",  "tabSpares",     "tabJSON"};
    EXPECT_EQ(form.Children("PageControl"), pages);
    EXPECT_EQ(form.Get("tabAnalyze").caption, "Analyse");
    EXPECT_EQ(form.Get("tabResult").caption, "Results");
    EXPECT_EQ(form.Get("tabExtra").caption, "Tools");
}

// These are the design-time values, before start-up changes anything. Later tests build on some of
// them: 147 is the top that pnlSparesUpdatesLocation keeps while the browser button is shown, and
// the button widths go into the sums of the resize test.
TEST(MainForm, SizesCaptionsAndStatesTheWindowGives) {
    ui::Form form;
    ui::DeclareMainForm(form);
    const ui::Control& window = form.Get("frmMain");
    EXPECT_EQ(window.width, 692);
    EXPECT_EQ(window.height, 545);
    EXPECT_EQ(window.font, (ui::Font{"Tahoma", 8, false}));
    EXPECT_EQ(form.Get("pnlButtons").height, 81);
    const ui::Control& exit = form.Get("btnExit");
    EXPECT_EQ(exit.caption, "&Exit");
    EXPECT_EQ(exit.width, 130);
    EXPECT_EQ(exit.height, 56);
    EXPECT_EQ(exit.font, (ui::Font{"Tahoma", 20, true}));
    // Three Previous buttons from different pages stand for the shared navigation layout; the name
    // streamed into each check tells which one failed.
    for (const char* prev : {"btnPrevResult", "btnPrevMail", "btnPrevJSON"}) {
        const ui::Control& b = form.Get(prev);
        EXPECT_EQ(b.left, 10) << prev;
        EXPECT_EQ(b.top, 10) << prev;
        EXPECT_EQ(b.width, 120) << prev;
        EXPECT_EQ(b.height, 40) << prev;
        EXPECT_EQ(b.caption, "&Previous") << prev;
        EXPECT_TRUE(b.font.bold) << prev;
    }
    EXPECT_EQ(form.Get("btnNextResult").caption, "&Next");
    EXPECT_FALSE(form.Get("btnNextDiagnose").visible);
    EXPECT_FALSE(form.Get("btnNextAnalyse").visible);
    EXPECT_FALSE(form.Get("Gauge").visible);
    EXPECT_FALSE(form.Get("labSending").visible);
    EXPECT_EQ(form.Get("labSending").caption, "Please wait while sending the mail.....");
    EXPECT_FALSE(form.Get("btnSend").enabled);
    EXPECT_EQ(form.Get("FileListBox").mask, "*.json");
    EXPECT_EQ(form.Get("FilterComboBox").items.size(), 2u);
    EXPECT_EQ(form.Get("grdResults").colCount, 2);
    EXPECT_FALSE(form.Get("mnuVPN").visible);
    EXPECT_EQ(form.Get("mnuClose").shortcut, "Alt+F4");
    EXPECT_EQ(form.Get("pnlSparesOptions").width, 193);
    EXPECT_EQ(form.Get("pnlSparesUpdatesLocation").top, 147);
    EXPECT_FALSE(form.Get("btnSparesLocation").visible);
    EXPECT_FALSE(form.Get("btnExtraEduroam").visible);
    // Both timers start disabled, so no poll runs until a handler switches one on.
    for (const char* timer : {"TimerADStatus", "TimerStatus"}) {
        EXPECT_EQ(form.Get(timer).interval, 5000) << timer;
        EXPECT_FALSE(form.Get(timer).enabled) << timer;
    }
    // The loop goes over the form's own names and not a fixed list, so a rich-text view added
    // later must also be read-only, size 12 and in the button-face colour.
    for (const std::string& name : form.Names()) {
        const ui::Control& c = form.Get(name);
        if (c.kind == Kind::RichEdit) {
            EXPECT_TRUE(c.readOnly) << name;
            EXPECT_EQ(c.font.size, 12) << name;
            EXPECT_EQ(c.color, "clBtnFace") << name;
        }
    }
}

// ---- wiring

TEST(MainWindow, WiresNavigationExitsAndPageTexts) {
    // Create is not called, so the handlers checked below must already be in place once the
    // harness is constructed, before start-up runs.
    WindowHarness h;
    for (const std::string& name : h.form.Names()) {
        const ui::Control& c = h.form.Get(name);
        // Buttons are found by prefix, so a new Next or Previous button without a click handler
        // fails here. That includes buttons such as btnNextExtra, whose click leads to no page.
        if (c.kind == Kind::Button &&
            (name.starts_with("btnNext") || name.starts_with("btnPrev"))) {
            EXPECT_TRUE(h.form.HasHandler(name, Event::Click)) << name;
        }
        if (c.kind == Kind::RichEdit) {
            EXPECT_TRUE(h.form.HasHandler(name, Event::DblClick)) << name;
        }
    }
    // Menu entries are listed by name and not by prefix, because the menu also holds entries such
    // as mnuFile that open no page.
    for (const char* name :
         {"mnuDiagnose", "mnuResults", "mnuSchoolyear", "mnuVirusscanner", "mnuVPN", "mnuSpares",
          "mnuMail", "mnuExtra", "btnExit", "btnExitClose", "mnuClose"})
        EXPECT_TRUE(h.form.HasHandler(name, Event::Click)) << name;
    EXPECT_TRUE(h.form.HasHandler("PageControl", Event::Change));
}

// ---- routing

TEST(PageRouting, NextPreviousAndMenuTables) {
    using app::RouteState;
    // The three flags are filled by position: spares mode, analyze mode, virtual machine.
    // Reordering the fields of RouteState would still compile but give these states another
    // meaning.
    const RouteState normal{}, spares{true, false, false}, analyze{false, true, false},
        vm{false, false, true};
    // The state matters for some buttons only: btnNextResult has four different targets, one for
    // each state, while btnNextDiagnose is tried in the normal state alone. The last row, a bare
    // btnNext with no page name after the prefix, must find no route.
    const struct {
        const char* button;
        RouteState state;
        const char* page;  // nullptr: no change
    } cases[] = {
        {"btnNextDiagnose", normal, "tabResult"},
        {"btnNextResult", normal, "tabSchoolyear"},
        {"btnNextResult", spares, "tabSpares"},
        {"btnNextResult", analyze, "tabJSON"},
        {"btnNextResult", vm, "tabVirusscanner"},
        {"btnNextSchoolyear", normal, "tabVirusscanner"},
        {"btnNextVirusscanner", normal, "tabMail"},
        {"btnNextVPN", normal, "tabMail"},
        {"btnNextAnalyse", normal, nullptr},
        {"btnNextExtra", normal, nullptr},
        {"btnNextJSON", normal, nullptr},
        {"btnPrevResult", normal, "tabDiagnose"},
        {"btnPrevResult", analyze, "tabAnalyze"},
        {"btnPrevSchoolyear", normal, "tabResult"},
        {"btnPrevVirusscanner", normal, "tabSchoolyear"},
        {"btnPrevVirusscanner", vm, "tabResult"},
        {"btnPrevVPN", normal, "tabVirusscanner"},
        {"btnPrevMail", normal, "tabVirusscanner"},
        {"btnPrevJSON", normal, "tabResult"},
        {"btnPrevClose", normal, "tabMail"},
        {"btnPrevExtra", normal, nullptr},
        {"btnNext", normal, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        const std::string_view name = c.button;
        const auto key = app::ButtonKey(name);
        // The prefix of the name picks the lookup and the key picks the row in it. For
        // btnPrevResult in analyze mode this asks PreviousRoute, which gives tabAnalyze and not
        // tabDiagnose.
        const auto route = name.starts_with("btnNext") ? app::NextRoute(key, c.state)
                                                       : app::PreviousRoute(key, c.state);
        if (c.page == nullptr) {
            EXPECT_FALSE(route);
        } else {
            // The route is optional, so the ASSERT has to come before it is dereferenced.
            ASSERT_TRUE(route);
            EXPECT_EQ(route->page, c.page);
        }
    }
    const struct {
        const char* entry;
        const char* page;
    } menus[] = {{"mnuDiagnose", "tabDiagnose"},
                 {"mnuResults", "tabResult"},
                 {"mnuSchoolyear", "tabSchoolyear"},
                 {"mnuVirusscanner", "tabVirusscanner"},
                 {"mnuVPN", "tabVPN"},
                 {"mnuSpares", "tabSpares"},
                 {"mnuMail", "tabMail"},
                 {"mnuExtra", "tabExtra"}};
    for (const auto& m : menus)
        EXPECT_EQ(app::MenuPage(app::MenuKey(m.entry)), m.page) << m.entry;
    // mnuSchoolyearTryout begins with the name of an entry that does have a page, so this fails if
    // the lookup ever matches on a prefix instead of the whole key.
    EXPECT_FALSE(app::MenuPage(app::MenuKey("mnuSchoolyearTryout")));
    EXPECT_FALSE(app::MenuPage(app::MenuKey("mnuFile")));
}

// The same routes as in the table above, but driven by real clicks, so the wiring, the state the
// window builds and the page change are tested together.
TEST(PageRouting, WindowWalksTheNormalPathAndTheVirtualMachineSkip) {
    WindowHarness h;
    ASSERT_TRUE(h.Create());
    EXPECT_EQ(h.ActivePage(), "tabDiagnose");
    // The steps depend on each other, because each click starts from the page the previous one
    // left. Previous on the Mail page returns to tabVirusscanner and not to tabVPN, which this
    // walk reaches by its menu entry. The last step has no route, so the page stays tabExtra.
    const std::vector<std::pair<const char*, const char*>> walk = {
        {"btnNextDiagnose", "tabResult"},
        {"btnNextResult", "tabSchoolyear"},
        {"btnNextSchoolyear", "tabVirusscanner"},
        {"btnNextVirusscanner", "tabMail"},
        {"btnPrevMail", "tabVirusscanner"},
        {"btnPrevVirusscanner", "tabSchoolyear"},
        {"btnPrevSchoolyear", "tabResult"},
        {"btnPrevResult", "tabDiagnose"},
        {"mnuVPN", "tabVPN"},
        {"btnNextVPN", "tabMail"},
        {"mnuExtra", "tabExtra"},
        {"btnNextExtra", "tabExtra"},
    };
    for (const auto& [button, page] : walk) {
        h.Click(button);
        EXPECT_EQ(h.ActivePage(), page) << button;
    }
    // The flag is set after start-up, so it takes effect only if the window reads it at the click.
    // The walk ended on tabExtra, hence the explicit return to the results page first.
    h.window->DiagnoseResults.IsVirtual = true;
    h.window->ShowPage("tabResult");
    h.Click("btnNextResult");
    EXPECT_EQ(h.ActivePage(), "tabVirusscanner");
    // The skip has to work in both directions: going back from the virus scanner page must pass
    // over tabSchoolyear as well.
    h.Click("btnPrevVirusscanner");
    EXPECT_EQ(h.ActivePage(), "tabResult");
}

TEST(PageRouting, AnalyzeModeGoesToJsonWithItsNextHidden) {
    WindowHarness h;
    ASSERT_TRUE(h.Create({"/analyze"}));
    EXPECT_EQ(h.ActivePage(), "tabAnalyze");
    // The page is set directly because Next on the analyse page has no route of its own in the
    // routing table.
    h.window->ShowPage("tabResult");
    h.Click("btnNextResult");
    EXPECT_EQ(h.ActivePage(), "tabJSON");
    // Next on the JSON page leads nowhere, so the button is hidden and not left without effect.
    EXPECT_FALSE(h.Visible("btnNextJSON"));
    h.Click("btnPrevJSON");
    EXPECT_EQ(h.ActivePage(), "tabResult");
    h.Click("btnPrevResult");
    EXPECT_EQ(h.ActivePage(), "tabAnalyze");
}

TEST(PageRouting, TheMailPageAsksForTheMailToBePrepared) {
    WindowHarness h;
    ASSERT_TRUE(h.Create());
    int prepared = 0;
    // The hook is set after start-up, so the counter sees only the clicks below. It must rise on
    // entering the Mail page and stay the same when another page is opened or the Mail page is
    // left.
    h.window->PrepareMailHook = [&] { ++prepared; };
    h.Click("mnuResults");
    EXPECT_EQ(prepared, 0);
    h.Click("mnuMail");
    EXPECT_EQ(prepared, 1);
    h.Click("btnPrevMail");
    EXPECT_EQ(prepared, 1);
}

// ---- start-up

TEST(FormCreate, NormalModeLoadsTextsHidesTabsAndMenus) {
    // No server configuration is set on this harness, so the start-up values below are those of a
    // laptop that cannot reach the server.
    WindowHarness h;
    ASSERT_TRUE(h.Create());
    EXPECT_EQ(h.Get("frmMain").caption, "Morvane 1.0.21");
    EXPECT_EQ(h.ActivePage(), "tabDiagnose");
    // Before start-up a view holds its own control name as text, so the rich-text header shows
    // that the page file really was loaded.
    EXPECT_TRUE(h.Get("redDiagnose").text.starts_with("{\\rtf"));
    EXPECT_NE(h.Get("redDiagnose").text.find("Welcome to Morvane"), std::string::npos);
    // The VPN page has no text file: it keeps its design-time text.
    EXPECT_EQ(h.Get("redVPNIntro").text, "redVPNIntro");
    // Tab headers are hidden even for the active page, which leaves the buttons and the menu as
    // the way through the pages.
    for (const std::string& page : h.form.Children("PageControl"))
        EXPECT_FALSE(h.Get(page).tabVisible) << page;
    for (const char* menu :
         {"mnuDiagnose", "mnuResults", "mnuSchoolyear", "mnuVirusscanner", "mnuMail", "mnuSpares"})
        EXPECT_FALSE(h.Visible(menu)) << menu;
    for (const char* entry : {"mnuMailEventsShort", "mnuMailEventsLong", "mnuSchoolyearLogs",
                              "mnuWifiLogs", "mnuIntunelogfiles", "mnuSaveReport"})
        EXPECT_FALSE(h.Get(entry).enabled) << entry;
    EXPECT_FALSE(h.Visible("btnSparesBrowser"));
    // With the browser button hidden, the panel below it moves up from its declared top of 147 to
    // 100 to close the gap.
    EXPECT_EQ(h.Get("pnlSparesUpdatesLocation").top, 100);
    EXPECT_FALSE(h.Get("btnSend").enabled);
    EXPECT_EQ(h.Get("btnSend").hint, "Please add a problem description before sending the mail");
    EXPECT_TRUE(h.Logged("Getting the latest information from the server"));
    // The ASSERT guards the index below and also pins that start-up asks the server exactly once.
    ASSERT_EQ(h.fetched.size(), 1u);
    EXPECT_NE(h.fetched[0].find("showconfig.php"), std::string::npos);
    // The server was not reached: its default level (1) replaces the local one.
    EXPECT_EQ(h.window->LocalConfig.LogLevel, 1);
    EXPECT_EQ(h.Get("grdResults").colWidths[0], 20);
}

}  // namespace
}  // namespace mv

namespace mv {
namespace {

using test::WindowHarness;

// A server answer whose values can be told apart in the tests. Its version equals the running one,
// so no update is offered by itself. Log level 4 differs from both the unreachable default of 1
// and the 7 of analyze mode. The label SPARE# fits the computer name SPARE012 but not LAPTOP-1.
constexpr const char* kRemote = R"([diagnose]
LogLevel=4
Version=1.0.21.3
[Spares]
SparesLabel=SPARE#
[Browser]
AutoUpdate=1
Label=&Firefox ESR
Download=https://downloads.example.org/firefox.exe
)";

// The tabs shown after start-up.
std::vector<std::string> VisibleTabs(const WindowHarness& h) {
    // The order of the page control is kept, so the result can be compared directly with a written
    // list of pages.
    std::vector<std::string> tabs;
    for (const std::string& page : h.form.Children("PageControl"))
        if (h.Get(page).tabVisible)
            tabs.push_back(page);
    return tabs;
}

// Each row starts a fresh window with one set of switches and checks the flags, first page, log
// level and visible tabs together, because one switch changes several of them at once.
TEST(FormCreate, SwitchesAndModes) {
    const std::vector<std::string> allTabs = {
        "tabLog", "tabDiagnose", "tabAnalyze", "tabResult", "tabSchoolyear", "tabVirusscanner",
        "tabVPN", "tabMail",     "tabClose",   "tabExtra",  "tabSpares",     "tabJSON"};
    // Debug mode alone shows the tabs except the two that belong to analyze mode; with both
    // switches given, all twelve are shown.
    std::vector<std::string> debugTabs = allTabs;
    std::erase(debugTabs, "tabAnalyze");
    std::erase(debugTabs, "tabJSON");
    // A switch needs the slash, ignores case and has two spellings for analysing; unknown words
    // are ignored. When analyze and debug are combined both flags are set, but the first page and
    // the log level are those of debug mode: tabDiagnose and 4, not tabAnalyze and 7.
    const struct {
        const char* name;
        std::vector<std::string> switches;
        bool debug, analyze;
        const char* page;
        int logLevel;
        std::vector<std::string> tabs;
    } cases[] = {
        {"none", {}, false, false, "tabDiagnose", 4, {}},
        {"debug", {"/debug"}, true, false, "tabDiagnose", 4, debugTabs},
        {"debug in capitals", {"/DEBUG"}, true, false, "tabDiagnose", 4, debugTabs},
        {"debug mixed case", {"/DeBuG"}, true, false, "tabDiagnose", 4, debugTabs},
        {"dash", {"-debug"}, false, false, "tabDiagnose", 4, {}},
        {"no slash", {"debug"}, false, false, "tabDiagnose", 4, {}},
        {"unknown", {"/verbose", "x"}, false, false, "tabDiagnose", 4, {}},
        {"analyse", {"/analyse"}, false, true, "tabAnalyze", 7, {}},
        {"analyze", {"/ANALYZE"}, false, true, "tabAnalyze", 7, {}},
        {"analyze and debug", {"/analyze", "/debug"}, true, true, "tabDiagnose", 4, allTabs},
        {"repeated", {"/analyse", "/analyze", "/analyse"}, false, true, "tabAnalyze", 7, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowHarness h;
        // This has to be set before Create, which fetches the configuration during start-up.
        h.remoteConfig = kRemote;
        ASSERT_TRUE(h.Create(c.switches));
        const TLConfig& config = h.window->LocalConfig;
        EXPECT_EQ(config.IsDebug, c.debug);
        EXPECT_EQ(config.IsAnalyze, c.analyze);
        EXPECT_FALSE(config.IsSparesUpdater);
        EXPECT_EQ(h.ActivePage(), c.page);
        // The server sends level 4 in every row, so the 7 in analyze mode shows that the mode
        // overrides the server's value.
        EXPECT_EQ(config.LogLevel, c.logLevel);
        EXPECT_EQ(VisibleTabs(h), c.tabs);
        EXPECT_FALSE(h.window->ForceUpdate);
        // The left side is true while the view still begins with its own name, meaning no text was
        // loaded. Without analyze mode find returns 0, so true is compared with true; in analyze
        // mode the loaded text no longer starts with the name, and both sides are false.
        EXPECT_EQ(h.Get("redResultIntro").text.find("redResultIntro") == 0, !c.analyze);
    }
}

// The server names the version that is already running, so a dialog can only come from the switch.
// The run without it shows that the same answer is otherwise passed over silently.
TEST(FormCreate, UpdateSwitchOffersTheToolEvenWhenNotNewer) {
    for (const bool update : {false, true}) {
        SCOPED_TRACE(update ? "/update" : "no switch");
        WindowHarness h;
        h.remoteConfig = kRemote;  // the running version: nothing newer
        // The answer is queued before Create because the question is asked during start-up.
        // Without the switch no dialog appears and the answer is not used.
        h.dialogs.Queue(ui::DlgAnswer::Cancel);
        ASSERT_TRUE(
            h.Create(update ? std::vector<std::string>{"/UPDATE"} : std::vector<std::string>{}));
        EXPECT_EQ(h.window->ForceUpdate, update);
        ASSERT_EQ(h.dialogs.shown.size(), update ? 1u : 0u);
        if (update) {
            EXPECT_EQ(h.dialogs.shown[0].type, ui::DlgType::Confirmation);
            EXPECT_TRUE(h.dialogs.shown[0].text.starts_with("There is a newer version"));
        }
        // Cancelling the offer must not end the program, as start-up has to carry on.
        EXPECT_FALSE(h.window->Terminated);
        // The check ran before the mode was applied: start-up went on to the first page.
        EXPECT_EQ(h.ActivePage(), "tabDiagnose");
    }
}

// The switch has to act before the configuration is fetched, since the request itself must already
// go to the staging host. Two windows are started so that both addresses can be compared.
TEST(FormCreate, StageSendsTheConfigurationRequestToTheStagingFolder) {
    WindowHarness normal, stage;
    ASSERT_TRUE(normal.Create());
    ASSERT_TRUE(stage.Create({"/Stage"}));
    ASSERT_EQ(normal.fetched.size(), 1u);
    ASSERT_EQ(stage.fetched.size(), 1u);
    EXPECT_EQ(stage.window->LocalConfig.UpdateHost, stage.window->LocalConfig.StageHost);
    EXPECT_EQ(stage.fetched[0], stage.window->LocalConfig.StageHost + "showconfig.php");
    EXPECT_EQ(normal.fetched[0], normal.window->LocalConfig.UpdateHost + "showconfig.php");
    // The two checks above would also pass if both hosts were the same; this one makes sure that
    // the switch changes something.
    EXPECT_NE(normal.fetched[0], stage.fetched[0]);
}

// The /spare switch is not enough by itself: in the second row the server gives no label and the
// window stays in normal mode. With a label, either the switch or a matching computer name turns
// spares mode on.
TEST(FormCreate, SparesModeIsDecidedByTheServersLabel) {
    const struct {
        const char* name;
        const char* computer;
        std::vector<std::string> switches;
        const char* remote;
        bool spares;
    } cases[] = {
        {"spare switch, label", "PC-01", {"/spare"}, kRemote, true},
        {"spare switch, no label", "PC-01", {"/spare"}, "[diagnose]\nLogLevel=4\n", false},
        {"name matches label", "SPARE012", {}, kRemote, true},
        {"name does not match", "LAPTOP-1", {}, kRemote, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string profile = test::kSmallProfile;
        // The computer name is swapped inside the profile text, so the profile must contain PC-01;
        // if it did not, replace would throw. The new name may have another length, as SPARE012
        // has eight characters in place of five.
        profile.replace(profile.find("PC-01"), 5, c.computer);
        WindowHarness h(profile);
        h.remoteConfig = c.remote;
        ASSERT_TRUE(h.Create(c.switches));
        EXPECT_EQ(h.window->LocalConfig.IsSparesUpdater, c.spares);
        EXPECT_EQ(h.Visible("mnuSpares"), c.spares);
        EXPECT_EQ(h.Logged("Using the spares updater configuration"), c.spares);
        // The welcome text is chosen by mode, and the word spare occurs only in the one for spares
        // mode.
        EXPECT_EQ(h.Get("redDiagnose").text.find("spare") != std::string::npos, c.spares);
    }
}

// The caption and the panel position depend on the server's Browser section. With it the panel
// keeps its top of 147 below the button; without it the button goes away and the panel moves up to
// 100.
TEST(FormCreate, SparesBrowserButtonFollowsTheServer) {
    const struct {
        const char* name;
        std::string remote;
        bool browser;
        int panelTop;
        const char* caption;
    } cases[] = {
        {"browser offered", kRemote, true, 147, "&Firefox ESR"},
        {"no browser", "[Spares]\nSparesLabel=SPARE#\n", false, 100, "&FireFox"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowHarness h;
        h.remoteConfig = c.remote;
        ASSERT_TRUE(h.Create({"/spare"}));
        // Both rows must be in spares mode, so that any difference below comes from the Browser
        // section and not from the mode.
        ASSERT_TRUE(h.window->LocalConfig.IsSparesUpdater);
        EXPECT_EQ(h.Visible("btnSparesBrowser"), c.browser);
        EXPECT_EQ(h.Get("btnSparesBrowser").caption, c.caption);
        EXPECT_EQ(h.Get("pnlSparesUpdatesLocation").top, c.panelTop);
    }
}

TEST(FormShow, SparesModeShowsTheLocation) {
    for (const bool spares : {false, true}) {
        SCOPED_TRACE(spares ? "spares" : "normal");
        std::string profile = test::kSmallProfile;
        // The registry block goes in before the last closing brace, which makes it one more member
        // of the profile's outermost object. The leading comma in the inserted text joins it to
        // the members already there.
        profile.insert(
            profile.rfind('}'),
            R"(, "registry": [{"root": "HKLM", "key": "SOFTWARE\\KVX_Proctane\\Diagnostics",
                           "values": {"Location": "Library 2"}}])");
        WindowHarness h(profile);
        h.remoteConfig = kRemote;
        ASSERT_TRUE(
            h.Create(spares ? std::vector<std::string>{"/spare"} : std::vector<std::string>{}));
        // Show is fired by hand, as the location is expected after the form is shown. In normal
        // mode the same registry value is present but must be left unread.
        h.Fire("frmMain", ui::Event::Show);
        EXPECT_EQ(h.Get("edSparesLocation").text, spares ? "Library 2" : "");
        EXPECT_EQ(h.window->DiagnoseResults.Location, spares ? "Library 2" : "");
    }
}

TEST(FormCreate, AnalyzeModeOpensTheLastFolder) {
    WindowHarness h;
    // The value is written between building the harness and Create, because start-up reads it to
    // restore the folder. The drive box is then given only the letter: D:\Reports\2024 yields D.
    WriteRegistryKey(RegRoot::CurrentUser, "\\SOFTWARE\\KVX_Proctane\\Diagnostics", "AnalyzeFolder",
                     "D:\\Reports\\2024");
    ASSERT_TRUE(h.Create({"/analyze"}));
    EXPECT_EQ(h.Get("DriveComboBox").text, "D");
    EXPECT_EQ(h.Get("DirectoryListBox").folder, "D:\\Reports\\2024");
    EXPECT_TRUE(h.Get("redResultIntro").text.starts_with("{\\rtf"));
}

// The laptop is built from the plain versioned options, without the page files, so start-up finds
// nothing to load. Each view must then keep its name as its text and not be emptied, and start-up
// must still succeed.
TEST(FormCreate, MissingPageTextsKeepTheDesignTimeText) {
    WindowHarness h(test::kSmallProfile, test::VersionedOptions());  // no page texts
    ASSERT_TRUE(h.Create());
    for (const char* view : {"redDiagnose", "redMailIntro", "redSparesIntro"})
        EXPECT_EQ(h.Get(view).text, view);
}

TEST(LoadText, OnlyAnExistingRichTextViewAndFileChangeAnything) {
    WindowHarness h;
    ASSERT_TRUE(h.Create());
    const std::string file = "C:\\Temp\\page.rtf";
    test::SimLaptop& laptop = h.laptop;
    // Native turns a path on the simulated laptop into one that the test's own file functions can
    // use. LoadText below is given the laptop path instead.
    std::filesystem::create_directories(laptop.Native("C:\\Temp"));
    // The stream is a temporary and closes at the end of this statement, so the content is
    // completely written before LoadText reads it.
    std::ofstream(laptop.Native(file), std::ios::binary) << "{\\rtf1 Hello}";
    h.window->LoadText("redVPNIntro", file);
    EXPECT_EQ(h.Get("redVPNIntro").text, "{\\rtf1 Hello}");
    h.window->LoadText("memLog", file);  // not a rich-text view
    EXPECT_EQ(h.Get("memLog").text.find("Hello"), std::string::npos);
    h.window->LoadText("redNothing", file);  // no such view: nothing happens
    // A missing file must leave the text that start-up loaded, hence the check for the rich-text
    // header and not for the control name.
    h.window->LoadText("redCloseIntro", "C:\\Temp\\missing.rtf");
    EXPECT_NE(h.Get("redCloseIntro").text.find("\\rtf"), std::string::npos);
}

// ---- close

TEST(FormClose, TidiesTheParentKeyAndKeepsTheConfiguredOne) {
    // The program keeps its values in its own key; the key above it may hold the same names.
    // Closing clears them in the parent and must not touch the own key.
    const std::string own = "\\SOFTWARE\\KVX_Proctane\\Diagnostics";
    const std::string parent = "\\SOFTWARE\\KVX_Proctane";
    const struct {
        const char* name;
        const char* ownSender;
        bool parentSenderKept;
    } cases[] = {
        {"with a remembered sender", "jan@example.org", false},
        {"without one", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowHarness h;
        ASSERT_TRUE(h.Create());
        // Both keys get the same names with different values, so a check that reads the wrong key,
        // or a tidy-up that deletes from it, shows at once.
        for (const char* value : {"FailedStep", "FailedLog", "LastStep", "LastLog"}) {
            WriteRegistryKey(RegRoot::CurrentUser, own, value, "own");
            WriteRegistryKey(RegRoot::CurrentUser, parent, value, "parent");
        }
        WriteRegistryKey(RegRoot::CurrentUser, own, "SenderMailAddress", c.ownSender);
        WriteRegistryKey(RegRoot::CurrentUser, parent, "SenderMailAddress", "old@example.org");
        h.Click("btnExitClose");
        h.Click("btnExit");  // closes once only
        EXPECT_TRUE(h.window->CloseRequested);
        for (const char* value : {"FailedStep", "FailedLog", "LastStep", "LastLog"}) {
            EXPECT_EQ(ReadRegistryKey(RegRoot::CurrentUser, own, value), "own") << value;
            // An empty result is what the test takes as removed.
            EXPECT_EQ(ReadRegistryKey(RegRoot::CurrentUser, parent, value), "") << value;
        }
        EXPECT_EQ(ReadRegistryKey(RegRoot::CurrentUser, own, "SenderMailAddress"), c.ownSender);
        EXPECT_EQ(ReadRegistryKey(RegRoot::CurrentUser, parent, "SenderMailAddress"),
                  c.parentSenderKept ? "old@example.org" : "");
    }
}

// The first row meets every condition: spares mode, a report wanted by the server and nothing sent
// yet. Each of the others breaks exactly one of them, so a failing row names the condition that is
// ignored.
TEST(FormClose, TheAutomaticSparesReportOnlyWhenNothingWasSent) {
    const struct {
        const char* name;
        std::vector<std::string> switches;
        const char* remote;
        bool mailSent;
        bool report;
    } cases[] = {
        {"spares, report wanted",
         {"/spare"},
         "[Spares]\nSparesLabel=SPARE#\nSendReport=1\n",
         false,
         true},
        {"already sent", {"/spare"}, "[Spares]\nSparesLabel=SPARE#\nSendReport=1\n", true, false},
        {"not wanted", {"/spare"}, "[Spares]\nSparesLabel=SPARE#\nSendReport=0\n", false, false},
        {"normal mode", {}, "[Spares]\nSparesLabel=SPARE#\nSendReport=1\n", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowHarness h;
        h.remoteConfig = c.remote;
        ASSERT_TRUE(h.Create(c.switches));
        int reports = 0;
        // The counter replaces the real report, so the test sees whether closing asks for it
        // without anything being sent.
        h.window->AutomaticSparesReport = [&] { ++reports; };
        h.window->DiagnoseResults.IsMailSent = c.mailSent;
        h.Click("mnuClose");
        EXPECT_EQ(reports, c.report ? 1 : 0);
    }
}

// ---- keyboard and layout

TEST(DialogKey, TabInTheMailAddressJumpsToTheDescription) {
    WindowHarness h;
    ASSERT_TRUE(h.Create());
    // Key 9 is Tab and 13 is Enter. Shift+Tab in the address also goes forward to the description.
    // The rule belongs to that one field: Tab in the check box or the description is left
    // unhandled, and the focus stays where it was in this test.
    const struct {
        const char* focus;
        int key;
        bool shift;
        bool handled;
        const char* after;
    } cases[] = {
        {"edMailSender", 9, false, true, "memDescription"},
        {"edMailSender", 9, true, true, "memDescription"},
        {"edMailSender", 13, false, false, "edMailSender"},
        {"chkWiFi", 9, false, false, "chkWiFi"},
        {"memDescription", 9, true, false, "memDescription"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.focus) + " " + std::to_string(c.key));
        // The rows share one window, so the focus is set anew for each and does not depend on
        // where the row before left it.
        h.form.SetFocus(c.focus);
        EXPECT_EQ(h.window->CMDialogKey(c.key, c.shift), c.handled);
        EXPECT_EQ(h.form.ActiveControl(), c.after);
    }
}

TEST(Layout, PureRules) {
    // The right margin is 10 pixels: 684 - 120 - 10 = 554.
    EXPECT_EQ(app::RightAligned(684, 120), 554);
    EXPECT_EQ(app::CentredDown(684, 200), 242);
    EXPECT_EQ(app::CentredDown(685, 200), 242);     // 242.5 rounded down
    // Rounding goes down and not towards zero. Plain integer division would turn -3 / 2 into -1,
    // so a control wider than its panel would land one pixel off.
    EXPECT_EQ(app::CentredDown(100, 103), -2);      // -1.5 rounded down
    EXPECT_EQ(app::CentredNearest(685, 200), 242);  // 242.5: ties go to even
    EXPECT_EQ(app::CentredNearest(687, 200), 244);  // 243.5: ties go to even
    EXPECT_EQ(app::CentredNearest(686, 201), 242);  // 242.5
    EXPECT_EQ(app::CentredNearest(688, 201), 244);  // 243.5
    // The gap between neighbouring buttons is 30 pixels: 534 - 140 - 30 = 364.
    EXPECT_EQ(app::LeftOfWithGap(534, 140), 364);
    // The second column gets the grid width less 40, so 600 gives 560. The first column stays at
    // 20.
    EXPECT_EQ(app::ResultGridColumns(600).second, 560);
}

TEST(Layout, ResizedPanelsMoveTheirControls) {
    WindowHarness h;
    ASSERT_TRUE(h.Create());
    ui::Form& form = h.form;
    // An odd width is used on purpose for the checks: centring then gives a half pixel, so the
    // rounding rule shows in the results. Only the widths change here; the controls move when
    // Resize is fired.
    for (const char* panel : {"pnlButtons", "pnlNavDiagnose", "pnlNavMail", "pnlSchoolyearOptions",
                              "pnlToolsOptions", "pnlMail", "pnlResult", "pnlNavJSON"})
        form.SetWidth(panel, 901);
    form.SetWidth("grdResults", 901);
    h.Fire("frmMain", ui::Event::Resize);
    EXPECT_EQ(h.Get("btnExit").left, 901 - 130 - 10);
    // (901 - 200) / 2 is 350.5 and becomes 350, the rounding down of CentredDown.
    EXPECT_EQ(h.Get("btnAnalyzeAll").left, (901 - 200) / 2);
    const ui::Control& gauge = h.Get("Gauge");
    const ui::Control& analyze = h.Get("btnAnalyzeAll");
    // The gauge lies inside the button with one pixel left free on each side: left 351 and width
    // 198 for a button at 350 that is 200 wide. It must be placed after the button, since it
    // follows the button's new position.
    EXPECT_EQ(gauge.left, analyze.left + 1);
    EXPECT_EQ(gauge.top, analyze.top + 1);
    EXPECT_EQ(gauge.width, analyze.width - 2);
    EXPECT_EQ(gauge.height, analyze.height - 2);
    EXPECT_EQ(h.Get("btnNextDiagnose").left, 901 - 120 - 10);
    EXPECT_EQ(h.Get("btnSend").left, 771);
    EXPECT_EQ(h.Get("labSending").left, app::CentredNearest(901, h.Get("labSending").width));
    EXPECT_EQ(h.Get("btnSchoolyearUninstall").left, 901 - 140 - 10);
    // This button is placed from the new left edge of the one to its right, 751, which gives 751 -
    // 140 - 30 = 581. The outer button therefore has to be moved first.
    EXPECT_EQ(h.Get("btnSchoolyearReinstall").left, 751 - 140 - 30);
    EXPECT_EQ(h.Get("btnExtraUninstall").left, 751);
    EXPECT_EQ(h.Get("btnExtraUpdate").left, 751 - 140 - 30);
    // The edit keeps its left edge and is stretched instead of moved, ending 5 pixels before the
    // panel's right side.
    EXPECT_EQ(h.Get("edMailSender").width, 901 - h.Get("edMailSender").left - 5);
    EXPECT_EQ(h.Get("grdResults").colWidths, (std::vector<int>{20, 861}));
    EXPECT_EQ(h.Get("btnNextJSON").left, 771);
}

// ---- software actions and the Spares page ---------------------------------------------

// A laptop with the tool's MSI uninstall entry, named SPARE012 so that the server's label
// makes it a spare laptop.
std::string SpareLaptop(bool administrator, const std::string& location = "") {
    std::string profile = test::kSmallProfile;
    profile.replace(profile.find("PC-01"), 5, "SPARE012");
    // The parts are pasted into the JSON as they are, so a location containing a quote or a
    // backslash would have to be escaped by the caller. The shell list names the two targets the
    // tests below expect to see opened: the uninstaller and the sync address.
    profile.insert(profile.rfind('}'), std::string(R"(, "rights": {"administrator": )") +
                                           (administrator ? "true" : "false") + R"(},
        "shell": [{"verb": "open", "target": "MsiExec.exe"},
                  {"verb": "open", "target": "intunemanagementextension://syncapp"}],
        "registry": [{"root": "HKLM", "key": "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\8A7B\\InstallProperties",
                      "values": {"DisplayName": "KVX Morvane version 1.0.21", "UninstallString": "MsiExec.exe /X{D5C6}"}},
                     {"root": "HKLM", "key": "SOFTWARE\\KVX_Proctane\\Diagnostics", "values": {"Location": ")" +
                                           location + R"("}}])");
    return profile;
}

// The removal ends the program through the window's own close: the close handler runs
// once, after the handler that started the uninstaller.
TEST(SoftwareActions, RemovalClosesTheWindowOnce) {
    WindowHarness h(SpareLaptop(true));
    std::string remote = kRemote;
    // The line is inserted right before SparesLabel so that it falls in the Spares section. It
    // makes the server want the automatic report, which lets the test count how often the close
    // handler ran.
    remote.insert(remote.find("SparesLabel"), "SendReport=1\n");
    h.remoteConfig = remote;
    ASSERT_TRUE(h.Create());
    ASSERT_TRUE(h.window->LocalConfig.IsSparesUpdater);
    int reports = 0;
    h.window->AutomaticSparesReport = [&] { ++reports; };
    WriteRegistryKey(RegRoot::CurrentUser, "\\SOFTWARE\\KVX_Proctane", "LastStep", "x");
    h.Click("mnuExtraUninstall");
    EXPECT_TRUE(h.window->CloseRequested);
    EXPECT_EQ(reports, 1);
    // The cleared value shows that the close handler did its usual tidying of the parent key, and
    // that the removal did not end the program around it.
    EXPECT_EQ(ReadRegistryKey(RegRoot::CurrentUser, "\\SOFTWARE\\KVX_Proctane", "LastStep"), "");
    const auto& calls = h.laptop.machine->shell().calls();
    ASSERT_EQ(calls.size(), 1u);
    // The registry holds a single command line, MsiExec.exe /X{D5C6}, which must be split into the
    // program and its parameters before it is started.
    EXPECT_EQ(calls[0].target, "MsiExec.exe");
    EXPECT_EQ(calls[0].params, "/X{D5C6}");
    // The window's own close that follows runs nothing again.
    h.Fire(ui::kMainFormName, ui::Event::Close);
    EXPECT_EQ(reports, 1);
}

// The online test opens only a web address the server gave; no address, nothing.
TEST(SoftwareActions, OnlineTestOpensTheServersWebAddress) {
    const struct {
        const char* url;
        bool opened;
    } cases[] = {
        {"", false},
        {"https://exams.example.org/test", true},
        {"HTTP://exams.example.org/test", true},
        {"C:\\Windows\\System32\\cmd.exe", false},
        {"file:///C:/Windows/System32/cmd.exe", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        WindowHarness h;
        ASSERT_TRUE(h.Create());
        // The address is set after start-up, so the handler has to read it at the click.
        h.window->RemoteConfig.SchoolyearTestURL = c.url;
        h.Click("btnSchoolyearTest");
        h.Click("mnuSchoolyearTryout");
        const auto& calls = h.laptop.machine->shell().calls();
        // The button and the menu entry share one action, so an accepted address gives two calls
        // and a refused one gives none.
        ASSERT_EQ(calls.size(), c.opened ? 2u : 0u);
        for (const auto& call : calls) {
            EXPECT_EQ(call.verb, "open");
            EXPECT_EQ(call.target, c.url);
        }
    }
}

TEST(SparesPage, ConnectOutsideSparesModeOnlyShowsTheHourglass) {
    WindowHarness h;
    ASSERT_TRUE(h.Create());
    std::vector<ui::Cursor> cursors;
    // The observer records the screen cursor each time it changes, because looking at it after the
    // click would show only the restored one.
    h.form.Observe([&](const ui::Control&, ui::Property property) {
        if (property == ui::Property::Cursor)
            cursors.push_back(h.form.ScreenCursor());
    });
    const auto before = h.laptop.machine->NowUtc();
    h.Click("btnSparesConnect");
    EXPECT_TRUE(h.laptop.machine->shell().calls().empty());
    EXPECT_FALSE(h.Get("TimerADStatus").enabled);
    // The clock is the simulated laptop's, so an unchanged time proves that the five-second wait
    // was skipped too.
    EXPECT_EQ(h.laptop.machine->NowUtc(), before);
    // The exact list also shows that the hourglass is set once and is taken away again even though
    // nothing was done.
    EXPECT_EQ(cursors, (std::vector<ui::Cursor>{ui::Cursor::HourGlass, ui::Cursor::Default}));
}

// Connect asks for a sync, waits five seconds of the laptop's time and polls the rights
// until the user is an administrator.
TEST(SparesPage, ConnectPollsUntilTheUserIsAnAdministrator) {
    WindowHarness h(SpareLaptop(false));
    h.remoteConfig = kRemote;
    ASSERT_TRUE(h.Create());
    const auto before = h.laptop.machine->NowUtc();
    h.Click("btnSparesConnect");
    // The wait moves the laptop's clock forward, so the difference can be compared exactly.
    EXPECT_EQ(h.laptop.machine->NowUtc() - before, std::chrono::seconds(5));
    ASSERT_EQ(h.laptop.machine->shell().calls().size(), 1u);
    EXPECT_EQ(h.laptop.machine->shell().calls()[0].target, "intunemanagementextension://syncapp");
    EXPECT_TRUE(h.Get("TimerADStatus").enabled);
    // The tick is fired by the test and not awaited. The profile's user has no administrator
    // rights, so the poll must show the warning and leave the timer running for another try.
    h.Fire("TimerADStatus", ui::Event::Timer);
    EXPECT_EQ(h.Get("btnSparesConnect").glyph, ui::Glyph::Warning);
    EXPECT_TRUE(h.Get("TimerADStatus").enabled);
}

// With a location already known the location timer runs once and stops; the status
// timer without a check does nothing.
TEST(SparesPage, LocationTimerStopsOnceALocationIsKnown) {
    WindowHarness h(SpareLaptop(true, "Library"));
    h.remoteConfig = kRemote;
    ASSERT_TRUE(h.Create());
    h.Fire("TimerStatus", ui::Event::Timer);
    EXPECT_FALSE(h.Get("TimerStatus").enabled);
    // The registry already holds Library, so an empty location shows that neither start-up nor the
    // tick without a check has read it.
    EXPECT_EQ(h.window->DiagnoseResults.Location, "");
    // The check has to be chosen before the tick, because it tells the shared timer what to look
    // for. The administrator flag is set by hand as Connect is not run in this test.
    h.window->TimerStatusCheck = app::TfrmMain::StatusCheck::Location;
    h.form.SetTimer("TimerStatus", true);
    h.window->DiagnoseResults.IsAdmin = true;
    h.Fire("TimerStatus", ui::Event::Timer);
    EXPECT_EQ(h.window->DiagnoseResults.Location, "Library");
    EXPECT_EQ(h.Get("edSparesLocation").text, "Library");
    EXPECT_EQ(h.Get("btnSparesLocation").glyph, ui::Glyph::Checked);
    // The timer must switch itself off once the location is found; otherwise it would repeat the
    // check at every interval.
    EXPECT_FALSE(h.Get("TimerStatus").enabled);
}

}  // namespace
}  // namespace mv
