// The main window on the form model: its declaration, start-up per mode, page routing,
// the dialog-key rule, the layout on resize and closing.
#include <gtest/gtest.h>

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
    ui::Form form;
    ui::DeclareMainForm(form);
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
        ASSERT_TRUE(form.Has(c.name));
        EXPECT_EQ(form.Get(c.name).kind, c.kind);
    }
}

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
    for (const char* timer : {"TimerADStatus", "TimerStatus"}) {
        EXPECT_EQ(form.Get(timer).interval, 5000) << timer;
        EXPECT_FALSE(form.Get(timer).enabled) << timer;
    }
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
    WindowHarness h;
    for (const std::string& name : h.form.Names()) {
        const ui::Control& c = h.form.Get(name);
        if (c.kind == Kind::Button &&
            (name.starts_with("btnNext") || name.starts_with("btnPrev"))) {
            EXPECT_TRUE(h.form.HasHandler(name, Event::Click)) << name;
        }
        if (c.kind == Kind::RichEdit) {
            EXPECT_TRUE(h.form.HasHandler(name, Event::DblClick)) << name;
        }
    }
    for (const char* name :
         {"mnuDiagnose", "mnuResults", "mnuSchoolyear", "mnuVirusscanner", "mnuVPN", "mnuSpares",
          "mnuMail", "mnuExtra", "btnExit", "btnExitClose", "mnuClose"})
        EXPECT_TRUE(h.form.HasHandler(name, Event::Click)) << name;
    EXPECT_TRUE(h.form.HasHandler("PageControl", Event::Change));
}

// ---- routing

TEST(PageRouting, NextPreviousAndMenuTables) {
    using app::RouteState;
    const RouteState normal{}, spares{true, false, false}, analyze{false, true, false},
        vm{false, false, true};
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
        const auto route = name.starts_with("btnNext") ? app::NextRoute(key, c.state)
                                                       : app::PreviousRoute(key, c.state);
        if (c.page == nullptr) {
            EXPECT_FALSE(route);
        } else {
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
    EXPECT_FALSE(app::MenuPage(app::MenuKey("mnuSchoolyearTryout")));
    EXPECT_FALSE(app::MenuPage(app::MenuKey("mnuFile")));
}

TEST(PageRouting, WindowWalksTheNormalPathAndTheVirtualMachineSkip) {
    WindowHarness h;
    ASSERT_TRUE(h.Create());
    EXPECT_EQ(h.ActivePage(), "tabDiagnose");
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
    h.window->DiagnoseResults.IsVirtual = true;
    h.window->ShowPage("tabResult");
    h.Click("btnNextResult");
    EXPECT_EQ(h.ActivePage(), "tabVirusscanner");
    h.Click("btnPrevVirusscanner");
    EXPECT_EQ(h.ActivePage(), "tabResult");
}

TEST(PageRouting, AnalyzeModeGoesToJsonWithItsNextHidden) {
    WindowHarness h;
    ASSERT_TRUE(h.Create({"/analyze"}));
    EXPECT_EQ(h.ActivePage(), "tabAnalyze");
    h.window->ShowPage("tabResult");
    h.Click("btnNextResult");
    EXPECT_EQ(h.ActivePage(), "tabJSON");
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
    WindowHarness h;
    ASSERT_TRUE(h.Create());
    EXPECT_EQ(h.Get("frmMain").caption, "Morvane 1.0.21");
    EXPECT_EQ(h.ActivePage(), "tabDiagnose");
    EXPECT_TRUE(h.Get("redDiagnose").text.starts_with("{\\rtf"));
    EXPECT_NE(h.Get("redDiagnose").text.find("Welcome to Morvane"), std::string::npos);
    // The VPN page has no text file: it keeps its design-time text.
    EXPECT_EQ(h.Get("redVPNIntro").text, "redVPNIntro");
    for (const std::string& page : h.form.Children("PageControl"))
        EXPECT_FALSE(h.Get(page).tabVisible) << page;
    for (const char* menu :
         {"mnuDiagnose", "mnuResults", "mnuSchoolyear", "mnuVirusscanner", "mnuMail", "mnuSpares"})
        EXPECT_FALSE(h.Visible(menu)) << menu;
    for (const char* entry : {"mnuMailEventsShort", "mnuMailEventsLong", "mnuSchoolyearLogs",
                              "mnuWifiLogs", "mnuIntunelogfiles"})
        EXPECT_FALSE(h.Get(entry).enabled) << entry;
    EXPECT_FALSE(h.Visible("btnSparesBrowser"));
    EXPECT_EQ(h.Get("pnlSparesUpdatesLocation").top, 100);
    EXPECT_FALSE(h.Get("btnSend").enabled);
    EXPECT_EQ(h.Get("btnSend").hint, "Please add a problem description before sending the mail");
    EXPECT_TRUE(h.Logged("Getting the latest information from the server"));
    ASSERT_EQ(h.fetched.size(), 1u);
    EXPECT_NE(h.fetched[0].find("showconfig.php"), std::string::npos);
    // The server was not reached: its default level (1) replaces the local one.
    EXPECT_EQ(h.window->LocalConfig.LogLevel, 1);
    EXPECT_EQ(h.Get("grdResults").colWidths[0], 20);
}

}  // namespace
}  // namespace mv
