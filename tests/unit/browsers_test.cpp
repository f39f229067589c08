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

TEST(ListRegisteredBrowsers, MachineFirstThenNewUserBrowsers) {
    test::SimLaptop laptop(kLaptop);
    TStringList list{"kept|entry"};
    ListRegisteredBrowsers(list);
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

class BrowserVersionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetLogView(&view);
        config.LogLevel = logInfo;
        remote.BrowserName = "Firefox";
    }
    void TearDown() override { SetLogView(nullptr); }
    std::vector<std::string> Lines() const { return test::WithoutTimes(view.Lines()); }

    test::SimLaptop laptop{kLaptop};
    TLogView view;
    TLConfig config;
    TRConfig remote;
    TDiagnoseResults results;
};

constexpr const char* kFirefox =
    "Mozilla Firefox|\"C:\\Program Files\\Mozilla Firefox\\firefox.exe\"";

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
        view.Clear();
        remote.BrowserVersion = c.offered;
        results.BrowserVersion.clear();
        EXPECT_EQ(IsBrowserNewerVersion(config, remote, results, kFirefox), c.newer);
        EXPECT_EQ(results.BrowserVersion, "115.0.3.8612");
        EXPECT_EQ(Lines(),
                  (std::vector<std::string>{
                      "INFO;Browser;Browser (Firefox) installed version: 115.0.3.8612",
                      std::string("INFO;Browser;Browser available version: ") + c.offered}));
    }
}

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
        results.BrowserVersion = "kept";
        EXPECT_FALSE(IsBrowserNewerVersion(config, remote, results, entry));
        EXPECT_EQ(results.BrowserVersion, "kept");
        EXPECT_TRUE(Lines().empty());
    }
}

TEST_F(BrowserVersionTest, AFailureIsLoggedAndCountsAsNotNewer) {
    remote.BrowserVersion = "115.x";
    EXPECT_FALSE(IsBrowserNewerVersion(config, remote, results, kFirefox));
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].rfind("ERROR;Browser;Error getting browser version: ConvertError; ", 0), 0u)
        << lines[2];
}

}  // namespace
}  // namespace mv
