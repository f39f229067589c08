// The evaluation rules on the main window: result rows, advice texts, captions,
// visibility and button marks; the result list's double-click routes; the browser rule
// of spares mode; and the tool's version check with its update offer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/registry.h"
#include "platform/http/http.h"
#include "test_server.h"
#include "ui/headless/headless_progress.h"
#include "window_fixture.h"

namespace mv {
namespace {

using test::WindowHarness;
using ui::Glyph;
using Rows = std::vector<std::pair<std::string, std::string>>;

// The tests compare rows letter for letter, so a change of wording in the window has to be made in
// these texts too.
constexpr const char* kNotAdmin =
    "You are not an administrator on this computer, some actions may not work.";
constexpr const char* kNotWorking =
    "Schoolyear is not working properly. Please use the (re)install button on the next page.";
constexpr const char* kVirtual = "This is a virtual computer. Schoolyear will not work.";
constexpr const char* kUpdate =
    "There is an updated version available of Schoolyear. Use the update button on the next "
    "page.";

// One window, created, with its result list and page texts at hand.
struct Window : WindowHarness {
    // A failed Create is reported with EXPECT_TRUE because gtest's ASSERT_ macros cannot be used
    // in a constructor.
    explicit Window(const std::string& profile = test::kSmallProfile) : WindowHarness(profile) {
        EXPECT_TRUE(Create());
        window->LocalConfig.LogLevel = logInfo;
    }
    // This and r() return references into the window, so what a test assigns is what the rules
    // read.
    app::TfrmMain& w() { return *window; }
    TDiagnoseResults& r() { return window->DiagnoseResults; }
    // The window keeps a row's page key and its text in two lists under the same index. at()
    // throws when the key list is the shorter one, so lists that are out of step do not pass
    // unnoticed.
    Rows ResultRows() const {
        Rows rows;
        for (std::size_t i = 0; i < window->lstResultsText.size(); ++i)
            rows.emplace_back(window->lstResultsPage.at(i), window->lstResultsText[i]);
        return rows;
    }
    // The RTF of a page text file.
    std::string PageText(const std::string& file) const {
        // The folder and the name are joined as they are, so TextFolder has to end in a separator.
        // A missing file gives a text naming it, which makes the comparison fail with a readable
        // reason.
        return ReadFileBytes(window->LocalConfig.TextFolder + file)
            .value_or("(missing " + file + ")");
    }
    Glyph GlyphOf(std::string_view button) const { return Get(button).glyph; }
};

// ---- EvaluateSchoolyear

TEST(EvaluateSchoolyear, RowsPageAndMarks) {
    // In the table the virtual computer row stands alone, whatever the other flags say. The
    // administrator row appears only together with a Schoolyear row, and only for a user who is
    // neither administrator nor elevated: a standard user with a working Schoolyear gets no row.
    // Outside spares mode the button gets no mark.
    struct Case {
        const char* name;
        // The status decides between "&Install" for "unavailable" and "Re-&install" for the
        // others; an offered update can turn the latter into "&Update".
        std::string status;
        bool uninstall, update, reachable, isVirtual, admin, elevated, spares;
        Rows rows;
        const char* caption;
        // The uninstall button follows the uninstall command alone, in each case of the table. The
        // reinstall button is hidden only when Schoolyear runs, is current and can be uninstalled.
        bool reinstallShown, uninstallShown;
        Glyph mark;
        // The name of the text file whose contents the page must show. A running Schoolyear that
        // cannot be reached gets the "unreachable" text even when no row is added.
        const char* intro;
    };
    // Flags: uninstall command known, update offered, reachable, virtual, administrator,
    // elevated, spares mode.
    // clang-format off
    const Case cases[] = {
        {"virtual machine, running", "running", true, false, true, true, true, false, false,
         {{"", kVirtual}}, "Re-&install", true, true, Glyph::None, "schoolyear_unreachable.rtf"},
        {"virtual machine, not installed", "unavailable", false, false, false, true, false, false, false,
         {{"", kVirtual}}, "&Install", true, false, Glyph::None, "schoolyear_unreachable.rtf"},
        {"not installed, standard user", "unavailable", false, false, false, false, false, false, false,
         {{"", kNotAdmin}, {"schoolyear", kNotWorking}}, "&Install", true, false, Glyph::None,
         "schoolyear_unreachable.rtf"},
        {"not installed, spares", "unavailable", false, false, false, false, true, false, true,
         {{"schoolyear", kNotWorking}}, "&Install", true, false, Glyph::Warning,
         "schoolyear_unreachable.rtf"},
        {"running, current, unreachable", "running", true, false, false, false, true, false, true,
         {}, "Re-&install", false, true, Glyph::None, "schoolyear_unreachable.rtf"},
        {"running, current, reachable", "running", true, false, true, false, false, false, true,
         {}, "Re-&install", false, true, Glyph::Checked, "schoolyear_introduction.rtf"},
        {"running, current, reachable, outside spares", "running", true, false, true, false, false, false, false,
         {}, "Re-&install", false, true, Glyph::None, "schoolyear_introduction.rtf"},
        {"running, update, standard user", "running", true, true, true, false, false, false, true,
         {{"", kNotAdmin}, {"schoolyear", kUpdate}}, "&Update", true, true, Glyph::Warning,
         "schoolyear_update.rtf"},
        {"running, update, elevated", "running", true, true, true, false, false, true, false,
         {{"schoolyear", kUpdate}}, "&Update", true, true, Glyph::None, "schoolyear_update.rtf"},
        {"stopped, administrator", "stopped", true, false, false, false, true, false, false,
         {{"schoolyear", kNotWorking}}, "Re-&install", true, true, Glyph::None,
         "schoolyear_unreachable.rtf"},
        {"pending, standard user", "pending", true, false, false, false, false, false, false,
         {{"", kNotAdmin}, {"schoolyear", kNotWorking}}, "Re-&install", true, true, Glyph::None,
         "schoolyear_unreachable.rtf"},
        // Without an uninstall command a running, current Schoolyear is marked done at once.
        {"running without uninstall command, spares", "running", false, false, false, false, true, false, true,
         {}, "Re-&install", true, false, Glyph::Checked, "schoolyear_unreachable.rtf"},
        {"running without uninstall command, update, spares", "running", false, true, true, false, true, false, true,
         {}, "Re-&install", true, false, Glyph::None, "schoolyear_unreachable.rtf"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, since rows would otherwise pile up from one case to the
        // next.
        Window win;
        // What an earlier application of the rule left behind.
        win.form.SetCaption("btnSchoolyearReinstall", "&Update");
        win.form.SetVisible("btnSchoolyearReinstall", false);
        win.form.SetVisible("btnSchoolyearUninstall", false);
        win.form.SetEnabled("btnSparesSchoolyear", false);
        // The button starts with a mark other than the expected one, so the rule has to set it,
        // and also has to take an old mark away where none is expected.
        win.form.SetGlyph("btnSparesSchoolyear",
                          c.mark == Glyph::None ? Glyph::Warning : Glyph::None);

        // An empty command means there is nothing to uninstall with, and the button for it stays
        // hidden.
        win.w().LocalConfig.SchoolyearUninstall = c.uninstall ? "MsiExec.exe /X{B2A3}" : "";
        win.w().LocalConfig.IsSparesUpdater = c.spares;
        win.r().SchoolyearStatus = c.status;
        win.r().SchoolyearUpdate = c.update;
        win.r().SchoolyearReachable = c.reachable;
        win.r().IsVirtual = c.isVirtual;
        win.r().IsAdmin = c.admin;
        win.r().IsElevated = c.elevated;
        // The rule reads only the fields set above; no check of the laptop runs first.
        win.w().EvaluateSchoolyear();

        EXPECT_EQ(win.ResultRows(), c.rows);
        EXPECT_EQ(win.Get("btnSchoolyearReinstall").caption, c.caption);
        EXPECT_EQ(win.Visible("btnSchoolyearReinstall"), c.reinstallShown);
        EXPECT_EQ(win.Visible("btnSchoolyearUninstall"), c.uninstallShown);
        // The button was disabled above and must be usable again in each case, whatever its mark.
        EXPECT_TRUE(win.Get("btnSparesSchoolyear").enabled);
        EXPECT_EQ(win.GlyphOf("btnSparesSchoolyear"), c.mark);
        // Compares the loaded text with the file's contents, so the file must exist and not merely
        // be named.
        EXPECT_EQ(win.Get("redSchoolyearIntro").text, win.PageText(c.intro));
    }
}

// ---- the rules that only add rows

struct RowCase {
    // The rules have the same signature, so a case can name its rule by member pointer, and one
    // loop arranges the window, runs the rule and compares the rows.
    const char* name;
    std::function<void(Window&)> arrange;
    void (app::TfrmMain::*rule)();
    Rows rows;
};

TEST(EvaluationRules, RowsOfTimeZoneNetworkAndVpn) {
    const std::string wrongZone =
        "Your TimeZone configuration is not correct. This should be W. Europe Standard Time "
        "(UTC+1, Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna etc.).";
    const std::string eduroam =
        "For taking an exam you should be connected to the EDUROAM WiFi network.";
    const std::string kvx = "The spare computers should be connected to the KVX WiFi network.";
    const std::string vpn =
        "There is a VPN connection active. Schoolyear does not work. Disconnect the VPN.";
    // Returns a function that runs later, after the parameter is gone, so the inner lambda holds
    // its own copy of the id. The rule compares exactly: the right zone in lower case still gives
    // the advice row.
    auto zone = [](std::string id) { return [id](Window& w) { w.r().TimeZone = id; }; };
    // The spares flag changes which network is wanted. Outside spares mode it is eduroam in any
    // case, so KVX gets a row; in spares mode a name beginning with KVX in any case will do, such
    // as "kvx_iot", and eduroam gets the row.
    auto ssid = [](std::string name, bool spares) {
        return [name, spares](Window& w) {
            w.r().SSID = name;
            w.w().LocalConfig.IsSparesUpdater = spares;
        };
    };
    // The scanner matters to the VPN rule because Kaspersky, in any case, silences the general
    // row. EvaluateVirusscanner has its own row for that VPN.
    auto vpnState = [](bool connected, std::string scanner) {
        return [connected, scanner](Window& w) {
            w.r().IsVPNConnected = connected;
            w.r().VirusScanner = scanner;
        };
    };
    using M = app::TfrmMain;
    // clang-format off
    const RowCase cases[] = {
        {"same time zone", zone("W. Europe Standard Time"), &M::EvaluateTimeZone, {}},
        {"other time zone", zone("UTC"), &M::EvaluateTimeZone, {{"timezone", wrongZone}}},
        {"time zone in other case",
         zone("w. europe standard time"),
         &M::EvaluateTimeZone,
         {{"timezone", wrongZone}}},
        {"eduroam in any case", ssid("eduRoam", false), &M::EvaluateNetwork, {}},
        {"no WiFi", ssid("", false), &M::EvaluateNetwork, {{"", eduroam}}},
        {"other network", ssid("KVX", false), &M::EvaluateNetwork, {{"", eduroam}}},
        {"spares on kvx_iot", ssid("kvx_iot", true), &M::EvaluateNetwork, {}},
        {"spares on KVXNET", ssid("KVXNET", true), &M::EvaluateNetwork, {}},
        {"spares on eduroam", ssid("eduroam", true), &M::EvaluateNetwork, {{"", kvx}}},
        {"spares without WiFi", ssid("", true), &M::EvaluateNetwork, {{"", kvx}}},
        {"VPN connected",
         vpnState(true, "Windows Defender^state=enabled"),
         &M::EvaluateVPN,
         {{"", vpn}}},
        {"VPN with Kaspersky",
         vpnState(true, "kaspersky Endpoint^state=enabled"),
         &M::EvaluateVPN,
         {}},
        {"no VPN", vpnState(false, ""), &M::EvaluateVPN, {}},
    };
    // clang-format on
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.name);
        Window win;
        // Arranged after the window is created, so that the values set here are the ones the rule
        // sees.
        c.arrange(win);
        (win.w().*c.rule)();
        EXPECT_EQ(win.ResultRows(), c.rows);
    }
}

// The first eight characters of both texts are read as whole numbers and subtracted, and a
// difference above 14 gives the warning. It is not a count of days: 20260102 - 20251230 is 8872,
// though the dates lie three days apart. If either text is empty nothing is compared.
TEST(EvaluateWindowsUpdates, NumberDifferenceOfTheDates) {
    // clang-format off
    const struct {
        const char* name;
        const char* searched;
        const char* installed;
        Glyph mark;
        // "Exception calling" is cut to "Exceptio" before the conversion, which is why the message
        // shows only that part. The short texts do convert: 2026 - 20 is 2006, hence the warning.
        const char* error;  // the ERROR line's text, or empty
    } cases[] = {
        // 20260301 - 20260215 = 86, though only 14 days lie between them.
        {"first of a month against fifteenth before", "202603010800", "202602151200",
         Glyph::Warning, ""},
        {"twentieth against tenth", "202603200800", "202603100800", Glyph::None, ""},
        {"exactly 14", "202603240800", "202603100800", Glyph::None, ""},
        {"15 apart", "202603250800", "202603100800", Glyph::Warning, ""},
        {"across a year", "202601020800", "202512300800", Glyph::Warning, ""},
        {"search missing", "", "202512300800", Glyph::None, ""},
        {"installation missing", "202601020800", "", Glyph::None, ""},
        {"an error text", "Exception calling", "202512300800", Glyph::None,
         "ConvertError; 'Exceptio' is not a valid integer value"},
        {"short texts compare as they are", "2026", "20", Glyph::Warning, ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window win;
        win.r().UpdatesSearched = c.searched;
        win.r().UpdatesInstalled = c.installed;
        win.w().EvaluateWindowsUpdates();
        EXPECT_EQ(win.GlyphOf("btnSparesUpdates"), c.mark);
        // This rule speaks through the button mark alone and adds no row, even when the conversion
        // fails.
        EXPECT_TRUE(win.ResultRows().empty());
        // For a case without an error the text searched for is just the start
        // "ERROR;WindowsUpdates;", so the expectation then is that no error of this kind was
        // logged at all.
        EXPECT_EQ(win.Logged(std::string("ERROR;WindowsUpdates;") + c.error), *c.error != '\0');
    }
}

// Kaspersky is found in any case and its text wins over Defender's when both are listed. Levix
// needs the blank after its name, so "LevixEndpoint" changes nothing. The row on the Kaspersky VPN
// needs three things together: the scanner, a VPN connection and a Schoolyear that cannot be
// reached.
TEST(EvaluateVirusscanner, AdviceTextAndKasperskyRows) {
    const std::string active =
        "The Kaspersky virusscanner is known to block Schoolyear. Use the next button twice to "
        "go to the solution page.";
    const std::string inactive =
        "The Kaspersky virusscanner is known to block Schoolyear but is not active at this time.";
    const std::string kasperskyVpn =
        "The Kaspersky VPN is blocking Schoolyear. Use the next button twice to go to the "
        "solution page.";
    // clang-format off
    const struct {
        const char* name;
        const char* scanner;
        // The scanner's activity comes from this flag and not from the text; the check of the
        // laptop normally fills both.
        bool scannerActive, reachable, vpn;
        Rows rows;
        const char* intro;  // empty: the text the window started with
    } cases[] = {
        {"Defender", "Windows Defender^state=enabled", true, true, false,
         {}, "virusscanner_defender.rtf"},
        {"Levix", "Levix Endpoint^state=enabled", true, true, false,
         {}, "virusscanner_levix.rtf"},
        {"Levix without a blank after it", "LevixEndpoint^state=enabled", true, true, false,
         {}, ""},
        {"Kaspersky active, VPN, unreachable", "Kaspersky Endpoint^state=enabled", true, false, true,
         {{"virusscanner", active}, {"virusscanner", kasperskyVpn}}, "vpn_kaspersky.rtf"},
        {"Kaspersky inactive", "Kaspersky Endpoint^state=disabled", false, true, true,
         {{"virusscanner", inactive}}, "virusscanner_kaspersky.rtf"},
        {"Kaspersky, VPN, reachable", "KASPERSKY^state=enabled", true, true, true,
         {{"virusscanner", active}}, "virusscanner_kaspersky.rtf"},
        {"Defender and Kaspersky", "Windows Defender^state=disabled;Kaspersky^state=enabled", true, true, false,
         {{"virusscanner", active}}, "virusscanner_kaspersky.rtf"},
        {"nothing known", "", false, false, true,
         {}, ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window win;
        // Read before the rule runs, to show that an unknown scanner leaves the page text as it
        // was.
        const std::string before = win.Get("redVirusscannerIntro").text;
        win.r().VirusScanner = c.scanner;
        win.r().VirusScannerActive = c.scannerActive;
        win.r().SchoolyearReachable = c.reachable;
        win.r().IsVPNConnected = c.vpn;
        win.w().EvaluateVirusscanner();
        EXPECT_EQ(win.ResultRows(), c.rows);
        // An empty name in the table stands for the text read above.
        EXPECT_EQ(win.Get("redVirusscannerIntro").text, *c.intro ? win.PageText(c.intro) : before);
    }
}

// ---- spares rules

TEST(SparesRules, ConnectAndLocationMarks) {
    // The two rules ask for different rights. The connection counts as synced for an administrator
    // only, so an elevated standard user still gets the warning and the row. The location is
    // judged for either of them; without any rights it gets no row and no mark.
    const std::string notSynced =
        "The laptop is not synced to the network. Please use the Connect button to force sync.";
    const std::string noLocation =
        "The location of this laptop is not registered. Please use the Location button.";
    // clang-format off
    const struct {
        const char* name;
        bool admin, elevated, spares;
        const char* location;
        Rows rows;
        Glyph connect, locationMark;
        // The location button needs both rights and spares mode. Outside that mode the row and the
        // mark are still set, but the button stays hidden.
        bool locationShown;
    } cases[] = {
        {"administrator with a location", true, false, true, "Amsterdam",
         {}, Glyph::Checked, Glyph::Checked, true},
        {"elevated without a location", false, true, true, "",
         {{"spares", notSynced}, {"spares", noLocation}}, Glyph::Warning, Glyph::Warning, true},
        {"no rights", false, false, true, "",
         {{"spares", notSynced}}, Glyph::Warning, Glyph::None, false},
        {"administrator outside spares mode", true, false, false, "",
         {{"spares", noLocation}}, Glyph::Checked, Glyph::Warning, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window win;
        win.r().IsAdmin = c.admin;
        win.r().IsElevated = c.elevated;
        win.r().Location = c.location;
        win.w().LocalConfig.IsSparesUpdater = c.spares;
        // The connection rule goes first, so its row comes before the location row in the expected
        // lists.
        win.w().EvaluateIntuneConnection();
        win.w().EvaluateLocation();
        EXPECT_EQ(win.ResultRows(), c.rows);
        EXPECT_EQ(win.GlyphOf("btnSparesConnect"), c.connect);
        EXPECT_EQ(win.GlyphOf("btnSparesLocation"), c.locationMark);
        EXPECT_EQ(win.Visible("btnSparesLocation"), c.locationShown);
    }
}

// A spare laptop with Firefox registered for the machine, version 115.0.3, and perhaps
// its shortcut on the common desktop.
std::string BrowserLaptop(bool registered, bool shortcut) {
    // The profile is put together as text. This first piece leaves both the "files" list and the
    // outer object open, so that the shortcut can still be added to the list.
    std::string profile = R"({"identity": {"computerName": "SPARE012", "userName": "jan"},
      "files": [{"path": "C:\\Program Files\\Mozilla Firefox\\firefox.exe", "version": "115.0.3.8612"})";
    if (shortcut)
        profile += R"(, {"path": "C:\\Users\\Public\\Desktop\\Exam Browser.lnk"})";
    // Closes "files", with or without the shortcut; the registry part can only follow after this.
    profile += "]";
    // Without these keys the program file is still on the disk, but the rule treats the browser as
    // not installed. The empty value name is the key's default value.
    if (registered)
        profile += R"(, "registry": [
        {"root": "HKLM", "key": "SOFTWARE\\Clients\\StartMenuInternet\\Firefox-3080",
         "values": {"": "Mozilla Firefox"}},
        {"root": "HKLM", "key": "SOFTWARE\\Clients\\StartMenuInternet\\Firefox-3080\\shell\\open\\command",
         "values": {"": "\"C:\\Program Files\\Mozilla Firefox\\firefox.exe\""}}])";
    return profile + "}";
}

// The rule acts only in spares mode with automatic update at 1; otherwise there is no row, mark or
// detail. The installed 115.0.3.8612 counts as current against an offered 115.0 and as outdated
// against 115.1. An outdated browser gives two rows, a missing registration or shortcut only the
// request to install.
TEST(EvaluateBrowser, RowsMarkAndDetails) {
    const std::string newer = "There is a newer version of the extra webbrowser (firefox)";
    const std::string install = "Please install the extra webbrowser (firefox)";
    // clang-format off
    const struct {
        const char* name;
        bool registered, shortcut, spares;
        int autoUpdate;
        const char* offered;
        Rows rows;
        Glyph mark;
        // The details are filled only when nothing is left to do: registered, current and with its
        // shortcut.
        bool details;
    } cases[] = {
        {"current with its shortcut", true, true, true, 1, "115.0",
         {}, Glyph::Checked, true},
        {"newer offered", true, true, true, 1, "115.1",
         {{"spares", newer}, {"spares", install}}, Glyph::Warning, false},
        {"current without a shortcut", true, false, true, 1, "115.0",
         {{"spares", install}}, Glyph::Warning, false},
        {"not registered", false, true, true, 1, "115.0",
         {{"spares", install}}, Glyph::Warning, false},
        {"automatic update off", true, false, true, 0, "115.1",
         {}, Glyph::None, false},
        {"outside spares mode", true, false, false, 1, "115.1",
         {}, Glyph::None, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window win(BrowserLaptop(c.registered, c.shortcut));
        win.w().LocalConfig.IsSparesUpdater = c.spares;
        win.w().RemoteConfig.BrowserAutoUpdate = c.autoUpdate;
        win.w().RemoteConfig.BrowserName = "firefox";
        // The label is the shortcut's name: "Exam Browser" matches "Exam Browser.lnk" on the
        // common desktop. With another label the first case would lack its shortcut.
        win.w().RemoteConfig.BrowserLabel = "Exam Browser";
        win.w().RemoteConfig.BrowserVersion = c.offered;
        win.w().EvaluateBrowser();
        EXPECT_EQ(win.ResultRows(), c.rows);
        EXPECT_EQ(win.GlyphOf("btnSparesBrowser"), c.mark);
        EXPECT_EQ(win.r().BrowserDetails,
                  c.details ? "firefox installed and icon placed on common desktop" : "");
        // The full installed version is stored as soon as the rule runs and finds the
        // registration, also in the cases that end in a warning.
        EXPECT_EQ(win.r().BrowserVersion,
                  c.spares && c.autoUpdate == 1 && c.registered ? "115.0.3.8612" : "");
    }
}

// ---- the result list

TEST(ResultList, AddAndClearKeepTheGridInStep) {
    // Adding a row also selects it, so after two rows the zero-based selection is 1.
    Window win;
    win.w().AddResult("schoolyear", "one");
    win.w().AddResult("", "two");
    EXPECT_EQ(win.ResultRows(), (Rows{{"schoolyear", "one"}, {"", "two"}}));
    EXPECT_EQ(win.Get("grdResults").rowCount, 2);
    EXPECT_EQ(win.Get("grdResults").row, 1);
    win.w().ClearResults();
    EXPECT_TRUE(win.ResultRows().empty());
    // A cleared grid keeps one blank row, so its row count is 1 while the lists behind it are
    // empty.
    EXPECT_EQ(win.Get("grdResults").rowCount, 1);
    EXPECT_EQ(win.Get("grdResults").row, 0);
}

TEST(ResultList, DoubleClickRoutes) {
    const struct {
        // Only three keys open a page of their own. "timezone" leaves the page alone and opens the
        // Windows date settings through the shell; the remaining keys, the empty one included, do
        // nothing.
        const char* key;
        const char* page;  // the page afterwards; "tabResult" when nothing opened
        bool dateSettings;
    } cases[] = {
        {"schoolyear", "tabSchoolyear", false}, {"virusscanner", "tabVirusscanner", false},
        {"extra", "tabExtra", false},           {"timezone", "tabResult", true},
        {"spares", "tabResult", false},         {"tools", "tabResult", false},
        {"failedstep", "tabResult", false},     {"", "tabResult", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        Window win;
        // Starting on the result page makes "nothing opened" visible as the page staying the same.
        win.w().ShowPage("tabResult");
        win.w().AddResult(c.key, "the row");
        win.w().AddResult("", "another row");
        // The second AddResult moved the selection to its own row, so it is set back to the row
        // under test. The handler must go by the selected row and not by the last one added.
        win.form.SetRow("grdResults", 0);
        win.DblClick("grdResults");
        EXPECT_EQ(win.ActivePage(), c.page);
        const auto& calls = win.laptop.machine->shell().calls();
        // Fatal on a mismatch, because calls[0] is read right after it.
        ASSERT_EQ(calls.size(), c.dateSettings ? 1u : 0u);
        if (c.dateSettings) {
            EXPECT_EQ(calls[0].target, "timedate.cpl");
            EXPECT_EQ(calls[0].params, "");
        }
    }
}

TEST(ResultList, DoubleClickOnTheEmptyRowOfAnEmptyList) {
    Window win;
    win.w().ShowPage("tabResult");
    // The grid still has its blank row 0 to click on, but there is no entry behind it. The handler
    // must notice this before it reads the lists.
    win.w().ClearResults();
    win.DblClick("grdResults");
    EXPECT_EQ(win.ActivePage(), "tabResult");
    EXPECT_TRUE(win.dialogs.shown.empty());
}

// ---- the version check of the tool

constexpr const char* kQuestion =
    "There is a newer version of the diagnose tool. \r\nWhen you continue this new version will "
    "be downloaded and started.\r\n";
constexpr const char* kToolsRow = "There is a newer version of the diangostic tool. Please update.";

// A laptop running version 1.0.20.26 whose temporary folder holds a validly signed
// installer name and a tampered one, and whose shell starts what is opened there.
constexpr const char* kUpdateLaptop = R"({
  "identity": {"computerName": "PC-01", "userName": "jan"},
  "files": [
    {"path": "C:\\Users\\jan\\AppData\\Local\\Temp\\MorvaneSetup.exe", "signature": "valid"},
    {"path": "C:\\Users\\jan\\AppData\\Local\\Temp\\Tampered.exe", "signature": "invalid"}
  ],
  "shell": [{"verb": "open", "target": "C:\\Users\\jan\\AppData\\Local\\Temp\\*", "result": 42}]
})";

// Ends in a backslash because file names are appended directly.
constexpr const char* kTemp = "C:\\Users\\jan\\AppData\\Local\\Temp\\";

// Each test gets its own server and progress text. The windows are made by the tests themselves
// through Make, since UpdateOffer needs a new one for each case.
class VersionCheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The factory writes to a member of this fixture, so it must not stay registered longer
        // than the fixture lives.
        ui::SetProgressWindows(
            [this] { return std::make_unique<ui::headless::PrintingProgress>(progress); });
    }
    // Runs before the members are destroyed, so no progress window can be made on a stream that is
    // gone.
    void TearDown() override { ui::SetProgressWindows(nullptr); }

    static sim::SimOptions Options() {
        sim::SimOptions options = test::WithPageTexts();
        options.programVersion = platform::FileVersion{1, 0, 20, 26};
        return options;
    }
    std::unique_ptr<WindowHarness> Make() {
        auto h = std::make_unique<WindowHarness>(kUpdateLaptop, Options());
        // The non-fatal form is needed here, as gtest's ASSERT_ macros only work in functions that
        // return void.
        EXPECT_TRUE(h->Create());
        h->window->LocalConfig.LogLevel = logInfo;
        return h;
    }
    // Read back from the simulated registry, where a run leaves the step it is at. The empty text
    // means no step was left behind.
    static std::string LastStep(WindowHarness& h) {
        return ReadRegistryKey(RegRoot::CurrentUser, h.window->LocalConfig.RegistryKey, "LastStep");
    }
    static Rows RowsOf(WindowHarness& h) {
        Rows rows;
        for (std::size_t i = 0; i < h.window->lstResultsText.size(); ++i)
            rows.emplace_back(h.window->lstResultsPage[i], h.window->lstResultsText[i]);
        return rows;
    }

    std::ostringstream progress;
    test::TestServer server{[](const test::ServedRequest& r) {
        // One prefix plays the failed download; any other path gets the same short body, whatever
        // file it names, so that the tests can recognise it on the disk.
        if (r.target.starts_with("/missing"))
            return test::Answer(404, "Not Found", "");
        return test::Answer(200, "OK", "MZ installer");
    }};
};

TEST_F(VersionCheckTest, UpToDateInARunAsksNothing) {
    auto h = Make();
    // Equal to the local version, which is the border case: only a higher remote version leads to
    // an offer.
    h->window->RemoteConfig.DiagnoseVersion = "1.0.20.26";
    h->window->CheckDiagnoseVersion(false);
    EXPECT_TRUE(RowsOf(*h).empty());
    EXPECT_TRUE(h->dialogs.shown.empty());
    EXPECT_TRUE(h->Logged("INFO;Diagnose;Check diagnose tool version (step 1 of "));
    EXPECT_TRUE(h->Logged("INFO;Diagnose;Diagnose version 1.0.20.26"));
    EXPECT_TRUE(
        h->Logged("INFO;Diagnose;Checking if there is a newer version of the diagnose tool"));
    // The line shows "<" whenever the remote version is not newer, so equal versions read this way
    // as well.
    EXPECT_TRUE(h->Logged("INFO;DiagnoseUpdate;Remote [1.0.20.26] < Local [1.0.20.26]"));
    EXPECT_EQ(LastStep(*h), "Check diagnose tool version");  // the run goes on with it
}

// Each case makes the offer, because the version is newer or the check is forced, so the row and
// the question come up in all of them. What differs is what follows the answer: the download, the
// start of the installer, the closing log line and the step left in the registry.
TEST_F(VersionCheckTest, UpdateOffer) {
    // clang-format off
    const struct {
        const char* name;
        bool force;
        const char* offered;
        const char* path;
        int autoUpdate;
        ui::DlgAnswer answer;
        // The two are separate results: with automatic update at 0, or a signature that does not
        // verify, the file is downloaded but not started.
        bool downloaded, started;
        const char* logged;  // the closing line
        // The step stays behind only when an unforced check is cancelled, because the run then
        // goes on. After an update attempt, failed or not, and after a forced check it is empty.
        std::string lastStep;
    } cases[] = {
        {"newer, automatic", false, "1.0.21", "/MorvaneSetup.exe", 1, ui::DlgAnswer::OK, true, true,
         "INFO;Diagnose;Updated to latest version", ""},
        {"newer, download only", false, "1.0.21", "/MorvaneSetup.exe", 0, ui::DlgAnswer::OK, true,
         false, "INFO;Diagnose;Updated to latest version", ""},
        {"newer, cancelled", false, "1.0.21", "/MorvaneSetup.exe", 1, ui::DlgAnswer::Cancel, false,
         false, "INFO;DiagnoseUpdate;Remote [1.0.21] > Local [1.0.20.26]",
         "Check diagnose tool version"},
        {"forced though not newer", true, "1.0.20", "/MorvaneSetup.exe", 1, ui::DlgAnswer::OK, true,
         true, "INFO;Diagnose;Updated to latest version", ""},
        // At start-up the check leaves no step behind for the next run to refuse.
        {"forced, cancelled", true, "1.0.20", "/MorvaneSetup.exe", 1, ui::DlgAnswer::Cancel, false,
         false, "INFO;DiagnoseUpdate;Remote [1.0.20] < Local [1.0.20.26]", ""},
        {"signature does not verify", false, "1.0.21", "/Tampered.exe", 1, ui::DlgAnswer::OK, true,
         false, "ERROR;Update;Update failed", ""},
        {"folder part in the address", false, "1.0.21", "/x/..\\..\\MorvaneSetup.exe", 1,
         ui::DlgAnswer::OK, true, true, "INFO;Diagnose;Updated to latest version", ""},
        {"query in the address", false, "1.0.21", "/MorvaneSetup.exe?v=..\\..\\a.exe", 1,
         ui::DlgAnswer::OK, true, true, "INFO;Diagnose;Updated to latest version", ""},
        // A failed download is a failed update, never "Updated".
        {"download fails", false, "1.0.21", "/missing/MorvaneSetup.exe", 1, ui::DlgAnswer::OK,
         false, false, "ERROR;Update;Update failed", ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = Make();
        // The cases share one server, whose list of requests keeps growing, so only the difference
        // belongs to this case.
        const std::size_t requestsBefore = server.Requests().size();
        h->window->RemoteConfig.DiagnoseVersion = c.offered;
        h->window->RemoteConfig.DiagnoseDownload = server.Url(c.path);
        h->window->RemoteConfig.DiagnoseAutoUpdate = c.autoUpdate;
        // Queued before the call, because the question is asked and answered inside it.
        h->dialogs.Queue(c.answer);
        h->window->CheckDiagnoseVersion(c.force);
        // A started installer ends the program once the handler that asked has returned.
        EXPECT_FALSE(h->window->CloseRequested);
        // Carries out the close that a started installer asked for. Where none was started,
        // CloseRequested must still be false afterwards.
        h->window->CloseIfTerminating();

        EXPECT_EQ(RowsOf(*h), (Rows{{"tools", kToolsRow}}));
        // Only the first dialog is compared; others may follow it. The assertion is fatal because
        // shown[0] is read next.
        ASSERT_GE(h->dialogs.shown.size(), 1u);
        EXPECT_EQ(h->dialogs.shown[0].text, kQuestion);
        EXPECT_EQ(h->dialogs.shown[0].type, ui::DlgType::Confirmation);
        EXPECT_EQ(h->dialogs.shown[0].buttons, ui::DlgButtons::OKCancel);
        const bool asked = c.answer == ui::DlgAnswer::OK;
        // The download is the only request, and it must not be made before the user agrees.
        EXPECT_EQ(server.Requests().size() - requestsBefore, asked ? 1u : 0u);
        // The name expected in the temporary folder is the last part of the path alone: folder
        // parts before it and a query after it must not end up in the name.
        const std::string file = std::string(c.path).find("Tampered") != std::string::npos
                                     ? "Tampered.exe"
                                     : "MorvaneSetup.exe";
        // The profile already lists both files, so their presence proves nothing. Only the body
        // sent by the server shows that a download took place.
        EXPECT_EQ(ReadFileBytes(std::string(kTemp) + file).value_or("") == "MZ installer",
                  c.downloaded);
        EXPECT_EQ(h->window->CloseRequested, c.started);
        // Set together with the request to close, and only when the installer was really started.
        EXPECT_EQ(h->window->LocalConfig.IsUpdating, c.started);
        EXPECT_EQ(h->laptop.machine->shell().calls().size(), c.started ? 1u : 0u);
        ASSERT_FALSE(h->LogLines().empty());
        // The closing line must be the last one in the log, so nothing may be logged after it.
        EXPECT_NE(h->LogLines().back().find(c.logged), std::string::npos) << h->LogLines().back();
        EXPECT_EQ(LastStep(*h), c.lastStep);
        // Where the file would land if the folder parts were kept: Temp\x\..\..\MorvaneSetup.exe
        // is one level above Temp.
        EXPECT_FALSE(FileExists("C:\\Users\\jan\\AppData\\Local\\MorvaneSetup.exe"));
    }
}

TEST_F(VersionCheckTest, ARefusedStepChecksNothing) {
    auto h = Make();
    // A step named in this value is refused by the next run, so it has to be written before the
    // check is called.
    WriteRegistryKey(RegRoot::CurrentUser, h->window->LocalConfig.RegistryKey, "FailedStep",
                     "Check diagnose tool version");
    h->window->RemoteConfig.DiagnoseVersion = "9.0";
    // Both a much newer version and the forced check would bring up the question, so its absence
    // shows that the refusal comes before either is considered.
    h->window->CheckDiagnoseVersion(true);
    EXPECT_TRUE(RowsOf(*h).empty());
    EXPECT_TRUE(h->dialogs.shown.empty());
    EXPECT_TRUE(h->Logged("ERROR;Diagnose;FAILED; Step:Check diagnose tool version"));
    // The versions were not even compared; this is the start of the line that a comparison writes.
    EXPECT_FALSE(h->Logged("Remote ["));
}

}  // namespace
}  // namespace mv
