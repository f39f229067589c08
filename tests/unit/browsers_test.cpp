// The registered browsers and the version check of the extra browser on simulated
// laptops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/browsers.h"
#include "core/log.h"
#include "log_lines.h"
#include "sim_laptop.h"

namespace mv {
namespace {

// Browsers registered for the machine and for the user, in the order Windows lists them.
const char* kLaptop = R"({
  "identity": {"computerName": "PC-01", "userName": "jan"},
  "registry": [
    {"root": "HKLM", "key": "SOFTWARE\\Clients\\StartMenuInternet\\Firefox-308046B0AF4A39CB",
     "values": {"": "Mozilla Firefox"}},
    {"root": "HKLM", "key": "SOFTWARE\\Clients\\StartMenuInternet\\Firefox-308046B0AF4A39CB\\shell\\open\\command",
     "values": {"": "\"C:\\Program Files\\Mozilla Firefox\\firefox.exe\""}},
    {"root": "HKLM", "key": "SOFTWARE\\Clients\\StartMenuInternet\\Unnamed",
     "values": {"x": "y"}},
    {"root": "HKLM", "key": "SOFTWARE\\Clients\\StartMenuInternet\\Microsoft Edge",
     "values": {"": "Microsoft Edge"}},
    {"root": "HKLM", "key": "SOFTWARE\\Clients\\StartMenuInternet\\Microsoft Edge\\shell\\open\\command",
     "values": {"": "\"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe\" --single-argument"}},
    {"root": "HKCU", "key": "SOFTWARE\\Clients\\StartMenuInternet\\Firefox-308046B0AF4A39CB",
     "values": {"": "Mozilla Firefox"}},
    {"root": "HKCU", "key": "SOFTWARE\\Clients\\StartMenuInternet\\Firefox-308046B0AF4A39CB\\shell\\open\\command",
     "values": {"": "\"C:\\Users\\jan\\AppData\\Local\\Firefox\\firefox.exe\""}},
    {"root": "HKCU", "key": "SOFTWARE\\Clients\\StartMenuInternet\\Fire",
     "values": {"": "Fire"}},
    {"root": "HKCU", "key": "SOFTWARE\\Clients\\StartMenuInternet\\Opera",
     "values": {"": "Opera Stable"}},
    {"root": "HKCU", "key": "SOFTWARE\\Clients\\StartMenuInternet\\Opera\\shell\\open\\command",
     "values": {"": "C:\\Users\\jan\\AppData\\Local\\Programs\\Opera\\launcher.exe"}}
  ],
  "files": [
    {"path": "C:\\Program Files\\Mozilla Firefox\\firefox.exe", "version": "115.0.3.8612"},
    {"path": "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe", "version": "120.0.2210.91"}
  ]
})";

// An entry is the browser's name, a bar and its open command exactly as registered, with quotes
// and arguments kept. The key "Unnamed" has neither a default value nor a command and gives no
// entry. The user's Firefox has another path than the machine's and is still left out, so the
// command does not take part in telling duplicates apart.
TEST(ListRegisteredBrowsers, MachineFirstThenNewUserBrowsers) {
    test::SimLaptop laptop(kLaptop);
    // Seeding the list shows that the call appends to what the caller passes in and does not clear
    // it.
    TStringList list{"kept|entry"};
    ListRegisteredBrowsers(list);
    // Comparing the whole list checks the order as well as the entries that must be absent.
    EXPECT_EQ(list,
              (TStringList{
                  "kept|entry",
                  "Mozilla Firefox|\"C:\\Program Files\\Mozilla Firefox\\firefox.exe\"",
                  "Microsoft Edge|\"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\"
                  "msedge.exe\" --single-argument",
                  // The user's Firefox and "Fire" stand in the list's text already.
                  "Opera Stable|C:\\Users\\jan\\AppData\\Local\\Programs\\Opera\\launcher.exe",
              }));
}

TEST(ListRegisteredBrowsers, NoneRegistered) {
    test::SimLaptop laptop;
    TStringList list;
    ListRegisteredBrowsers(list);
    EXPECT_TRUE(list.empty());
}

// Joins a simulated laptop to a log view the tests can read. The log is pointed at a member of the
// fixture, so TearDown has to detach it before that member is destroyed.
class BrowserVersionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetLogView(&view);
        // The tests below compare INFO lines word for word, so the level has to let them through.
        config.LogLevel = logInfo;
        remote.BrowserName = "Firefox";
    }
    void TearDown() override { SetLogView(nullptr); }
    // Times differ from run to run; without them the lines can be compared exactly.
    std::vector<std::string> Lines() const { return test::WithoutTimes(view.Lines()); }

    test::SimLaptop laptop{kLaptop};
    TLogView view;
    TLConfig config;
    TRConfig remote;
    TDiagnoseResults results;
};

// An entry in the form ListRegisteredBrowsers produces. Its path is the one the laptop's file list
// gives version 115.0.3.8612, which the expectations below rely on.
constexpr const char* kFirefox =
    "Mozilla Firefox|\"C:\\Program Files\\Mozilla Firefox\\firefox.exe\"";

// The installed version counts as 115.0 here. 115.1 is newer by its minor number, while 115.0.4 is
// not, although its third number is higher than the installed 3. A missing minor does no harm: 116
// is newer and 115 is not. 114.9 shows that the minor cannot outweigh a lower major.
TEST_F(BrowserVersionTest, OnlyMajorAndMinorOfTheInstalledProgramCount) {
    const struct {
        const char* offered;
        bool newer;
    } cases[] = {
        {"115.1", true}, {"115.0.4", false}, {"115.0.3", false}, {"116", true},
        {"115", false},  {"114.9", false},   {"115.0", false},   {"200.0.0.1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered);
        // The view and the result outlive a round, so both are emptied; otherwise a value left by
        // the previous case could satisfy the checks.
        view.Clear();
        remote.BrowserVersion = c.offered;
        results.BrowserVersion.clear();
        EXPECT_EQ(IsBrowserNewerVersion(config, remote, results, kFirefox), c.newer);
        // The full four-part version is reported whether or not the offered one is newer, even
        // though two parts decide the answer.
        EXPECT_EQ(results.BrowserVersion, "115.0.3.8612");
        EXPECT_EQ(Lines(),
                  (std::vector<std::string>{
                      "INFO;Browser;Browser (Firefox) installed version: 115.0.3.8612",
                      std::string("INFO;Browser;Browser available version: ") + c.offered}));
    }
}

// The offered 999 is higher than either version on the laptop, so a false answer must come from
// the entry itself. The first entry names a file that exists, but the arguments behind it keep it
// from being found. The fourth ends in the existing Firefox path and fails because it splits into
// three pieces instead of two.
TEST_F(BrowserVersionTest, EntriesWithoutAnExistingProgramAreNotNewer) {
    remote.BrowserVersion = "999";
    for (const char* entry : {
             "Microsoft Edge|\"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe\" "
             "--single-argument",                                      // arguments after the path
             "Mozilla Firefox|C:\\Program Files\\Other\\firefox.exe",  // no such file
             "Mozilla Firefox",                                        // one piece
             "Mozilla|Firefox|C:\\Program Files\\Mozilla Firefox\\firefox.exe",  // three
             "",
         }) {
        SCOPED_TRACE(entry);
        view.Clear();
        // A marker value: it must survive, which shows that a rejected entry leaves the earlier
        // result untouched.
        results.BrowserVersion = "kept";
        EXPECT_FALSE(IsBrowserNewerVersion(config, remote, results, entry));
        EXPECT_EQ(results.BrowserVersion, "kept");
        // Such entries are passed over silently, unlike the conversion failure in the next test.
        EXPECT_TRUE(Lines().empty());
    }
}

// The minor part "x" is not a number. The resulting ConvertError does not reach the caller: it
// becomes a log line and the answer false.
TEST_F(BrowserVersionTest, AFailureIsLoggedAndCountsAsNotNewer) {
    remote.BrowserVersion = "115.x";
    EXPECT_FALSE(IsBrowserNewerVersion(config, remote, results, kFirefox));
    const auto lines = Lines();
    // The two INFO lines with the versions come first, so the failure happens after both are
    // logged. The assertion also stops the test before lines[2] is read from a shorter list.
    ASSERT_EQ(lines.size(), 3u);
    // Searching backwards from position 0 is a prefix test; the text after the exception's name is
    // left open.
    EXPECT_EQ(lines[2].rfind("ERROR;Browser;Error getting browser version: ConvertError; ", 0), 0u)
        << lines[2];
}

// The path is the user's Temp folder, "Setup", the cleaned name and ".msi". Spaces, slashes,
// colons, quotes and the other characters a file name cannot hold are dropped, but dots stay:
// "..\..\Windows\x" becomes "....Windowsx", one file name with no separators left, so the file
// remains in Temp. An empty name still gives Setup.msi.
TEST(BrowserInstaller, NamedAfterTheBrowserWithoutWhatAFileNameCannotHold) {
    test::SimLaptop laptop(kLaptop);
    const struct {
        const char* browser;
        const char* path;
    } cases[] = {
        {"Mozilla Firefox", "C:\\Users\\jan\\AppData\\Local\\Temp\\SetupMozillaFirefox.msi"},
        {"Fire fox ", "C:\\Users\\jan\\AppData\\Local\\Temp\\SetupFirefox.msi"},
        {"..\\..\\Windows\\x", "C:\\Users\\jan\\AppData\\Local\\Temp\\Setup....Windowsx.msi"},
        {"a/b:c*d?\"e<f>g|h", "C:\\Users\\jan\\AppData\\Local\\Temp\\Setupabcdefgh.msi"},
        {"", "C:\\Users\\jan\\AppData\\Local\\Temp\\Setup.msi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.browser);
        TRConfig remote;
        remote.BrowserName = c.browser;
        EXPECT_EQ(BrowserInstallerPath(remote), c.path);
    }
}

// ShortcutRefusal returns the reason as text, and empty text means accepted. The label becomes a
// file name, so separators, colons, two dots in a row, a dot or space at the end and device names
// in either case are refused, while the single inner dot of "2.0" passes. The address must start
// with http or https in any case, and a quote is refused because the address is later passed
// inside quotes. Every refused row has one bad field, so it tests one rule.
TEST(BrowserShortcut, OnlyAPlainLabelAndAWebAddressWithoutQuotes) {
    const struct {
        const char* label;
        const char* url;
        bool refused;
    } cases[] = {
        {"Exam browser", "https://ans.example.org/login?a=1&b=2", false},
        {"ANS", "HTTP://ans.example.org/", false},
        {"Toets (ANS) 2.0", "https://ans.example.org/", false},
        {"..\\..\\Windows\\evil", "https://ans.example.org/", true},
        {"sub\\name", "https://ans.example.org/", true},
        {"sub/name", "https://ans.example.org/", true},
        {"..", "https://ans.example.org/", true},
        {"a..b", "https://ans.example.org/", true},
        {"C:evil", "https://ans.example.org/", true},
        {"quo\"te", "https://ans.example.org/", true},
        {"CON", "https://ans.example.org/", true},
        {"nul", "https://ans.example.org/", true},
        {"name.", "https://ans.example.org/", true},
        {"name ", "https://ans.example.org/", true},
        {"star*", "https://ans.example.org/", true},
        {"", "https://ans.example.org/", true},
        {"tab\there", "https://ans.example.org/", true},
        {"ANS", "https://ans.example.org/\" \"C:\\Windows\\evil.lnk", true},
        {"ANS", "file:///C:/Windows/System32/cmd.exe", true},
        {"ANS", "C:\\Windows\\System32\\cmd.exe", true},
        {"ANS", "javascript:alert(1)", true},
        {"ANS", "https://ans.example.org/\r\nx", true},
        {"ANS", "", true},
    };
    for (const auto& c : cases) {
        // Labels and addresses repeat across the rows, so it takes both to name the failing case.
        SCOPED_TRACE(std::string(c.label) + " " + c.url);
        TRConfig remote;
        remote.BrowserLabel = c.label;
        remote.AnsLoginURL = c.url;
        EXPECT_EQ(!ShortcutRefusal(remote).empty(), c.refused) << ShortcutRefusal(remote);
    }
}

// Starts from a state in which a shortcut may be made: administrator rights, a plain label and a
// web address. A test then spoils the one condition it is about.
class BrowserShortcutTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetLogView(&view);
        remote.BrowserLabel = "Exam browser";
        remote.AnsLoginURL = "https://ans.example.org/login";
        results.IsAdmin = true;
    }
    void TearDown() override { SetLogView(nullptr); }
    // The simulated shell records every start with its verb, target, parameters and result, so the
    // tests can inspect the command line.
    const std::vector<sim::SimShell::Call>& Calls() { return laptop.machine->shell().calls(); }

    test::SimLaptop laptop{kLaptop};
    TLogView view;
    TLConfig config;
    TRConfig remote;
    TDiagnoseResults results;
};

// The elevation test at the end writes this same path, escaped for JSON, as the target of its
// shell rule; the two have to change together.
constexpr const char* kTazmolt = "C:\\Program Files (x86)\\KVX Morvane\\Tazmolt.exe";

// Every matching entry starts its own elevated Tazmolt with the same shortcut; an entry
// whose command has arguments gives the whole unquoted command as the target.
TEST_F(BrowserShortcutTest, OneTazmoltPerMatchingBrowser) {
    remote.BrowserName = "o";  // in Mozilla Firefox, Microsoft Edge and Opera Stable
    EXPECT_FALSE(SetBrowserDesktopLink(config, remote, results));  // the laptop has no rule
    // None of the starts has a rule, yet three are recorded, so an unsuccessful start does not end
    // the loop. They come in the order of the browser list.
    ASSERT_EQ(Calls().size(), 3u);
    const std::string link = "\"C:\\Users\\Public\\Desktop\\Exam browser.lnk\"";
    const std::string url = " \"https://ans.example.org/login\" ";
    EXPECT_EQ(Calls()[0].verb, "runas");
    EXPECT_EQ(Calls()[0].target, kTazmolt);
    // Tazmolt takes three quoted parameters in a fixed order: the browser's command, the address
    // and the link file.
    EXPECT_EQ(Calls()[0].params,
              "\"C:\\Program Files\\Mozilla Firefox\\firefox.exe\"" + url + link);
    EXPECT_EQ(Calls()[1].params,
              "\"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe "
              "--single-argument\"" +
                  url + link);
    // This command is registered without quotes and gains them here, so both ways of registering
    // lead to the same form.
    EXPECT_EQ(Calls()[2].params,
              "\"C:\\Users\\jan\\AppData\\Local\\Programs\\Opera\\launcher.exe\"" + url + link);
}

// Two stages on one laptop: first no rights with a good label, then rights with a refused label.
// Missing rights end the call without a log line, whereas a refused label is logged.
TEST_F(BrowserShortcutTest, NothingStartsWithoutRightsOrWithARefusedLabel) {
    remote.BrowserName = "Firefox";
    results.IsAdmin = false;
    EXPECT_FALSE(SetBrowserDesktopLink(config, remote, results));
    EXPECT_TRUE(view.Lines().empty());
    // IsAdmin is still false, so being elevated is enough by itself to get as far as the label
    // check.
    results.IsElevated = true;
    remote.BrowserLabel = "..\\Start Menu\\Programs\\Startup\\evil";
    EXPECT_FALSE(SetBrowserDesktopLink(config, remote, results));
    // The record covers both calls, so this one check shows that neither started anything.
    EXPECT_TRUE(Calls().empty());
    ASSERT_EQ(test::WithoutTimes(view.Lines()).size(), 1u);
    EXPECT_EQ(test::WithoutTimes(view.Lines())[0].rfind(
                  "ERROR;BrowserShortcut;Shortcut refused, the browser label is not a plain file "
                  "name: ",
                  0),
              0u);
}

// The laptop needs a changed profile, which the fixture's fixed one cannot give, so the test sets
// up its own view and settings. Rights, label and address are acceptable, which leaves the desktop
// folder as the cause of the refusal.
TEST(BrowserShortcutDesktop, AnUnknownCommonDesktopMakesNoShortcut) {
    std::string profile = kLaptop;
    // The new section goes in front of the "registry" key and ends with a comma, which keeps the
    // profile valid JSON.
    profile.insert(profile.find("\"registry\""), "\"folders\": {\"commonDesktop\": \"\"},\n  ");
    test::SimLaptop laptop(profile);
    TLogView view;
    SetLogView(&view);
    TLConfig config;
    TRConfig remote;
    remote.BrowserName = "Firefox";
    remote.BrowserLabel = "Exam browser";
    remote.AnsLoginURL = "https://ans.example.org/login";
    TDiagnoseResults results;
    results.IsElevated = true;
    EXPECT_FALSE(SetBrowserDesktopLink(config, remote, results));
    // The view is a local variable, so the log must let go of it before the test returns. The
    // check above is an EXPECT, which does not leave the function early, so this line is reached
    // even when it fails.
    SetLogView(nullptr);
    EXPECT_TRUE(laptop.machine->shell().calls().empty());
    EXPECT_EQ(test::WithoutTimes(view.Lines()),
              std::vector<std::string>{
                  "ERROR;BrowserShortcut;Shortcut refused, the common desktop is unknown"});
}

// The user's answer to the elevation prompt decides; Tazmolt then makes the link.
TEST(BrowserShortcutElevation, TheUsersAnswerDecides) {
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept);
        // Each round edits a fresh copy, so the prompt's answer from the first round cannot remain
        // in the second.
        std::string profile = kLaptop;
        // Adds the answer to the elevation prompt and a rule that lets a "runas" start of this
        // path run the simulated Tazmolt. The laptop reads the profile when it is built, so the
        // edits come first.
        profile.insert(
            profile.find("\"registry\""),
            std::string("\"rights\": {\"administrator\": true, \"elevationPrompt\": \"") +
                (accept ? "accept" : "decline") +
                "\"},\n  \"shell\": [{\"verb\": \"runas\", \"target\": \"" +
                "C:\\\\Program Files (x86)\\\\KVX Morvane\\\\Tazmolt.exe\", " +
                "\"runs\": \"Tazmolt\"}],\n  ");
        // The searched text is 10 characters long, so adding 10 lands just behind the opening
        // bracket and the new file becomes the first in the array.
        profile.insert(profile.find("\"files\": [") + 10,
                       "{\"path\": \"C:\\\\Program Files\\\\Mozilla Firefox\\\\firefox.exe\"},");
        test::SimLaptop laptop(profile);
        TLConfig config;
        TRConfig remote;
        remote.BrowserName = "firefox";
        remote.BrowserLabel = "Exam browser";
        remote.AnsLoginURL = "https://ans.example.org/login";
        TDiagnoseResults results;
        results.IsAdmin = true;
        EXPECT_EQ(SetBrowserDesktopLink(config, remote, results), accept);
        // One browser matches, so there is one start, and it is recorded even when the prompt is
        // declined.
        ASSERT_EQ(laptop.machine->shell().calls().size(), 1u);
        EXPECT_EQ(laptop.machine->shell().calls()[0].result, accept ? 42 : 5);
        const auto link =
            laptop.machine->shell().ReadShellLink("C:\\Users\\Public\\Desktop\\Exam browser.lnk");
        // A declined prompt must leave no link behind, not merely a false return value.
        EXPECT_EQ(link.has_value(), accept);
        if (link.has_value()) {
            // The quotes of the registered command are gone: the link holds the bare program path,
            // and the address is kept apart as its argument.
            EXPECT_EQ(link->target, "C:\\Program Files\\Mozilla Firefox\\firefox.exe");
            EXPECT_EQ(link->arguments, "https://ans.example.org/login");
        }
    }
}

}  // namespace
}  // namespace mv
