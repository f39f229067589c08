/*
 * Checks how the configuration text becomes a record, first with the parser alone and then with
 * the whole fetch. The parser tests compare complete records, so a value that ends up in the wrong
 * field is noticed too. The fetch tests replace the network with a function that notes what it was
 * asked and returns a prepared answer. From there the path is: find the temporary folder, fetch,
 * write the copy, read it back in its encoding, parse. A failure at one of these steps gives the
 * default record, not an exception.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/files.h"
#include "core/log.h"
#include "core/remote_config.h"
#include "sim_laptop.h"

namespace mv {
namespace {

// Must match the temporary folder of the simulated user, since the tests read the copy here, plant
// an old one and block the path with a folder.
constexpr const char* kTempConfig = "C:\\Users\\jan\\AppData\\Local\\Temp\\config.ini";

// What the server serves: every key, names in the server's letter case.
constexpr const char* kServerConfig =
    "[diagnose]\r\n"
    "Version=1.0.22.0\r\n"
    "LogLevel=9\r\n"
    "Download=https://host/morvane/get.php?file%3DMorvaneSetup.exe\r\n"
    "AutoUpdate=1\r\n"
    "[Schoolyear]\r\n"
    "Version=3.4.5\r\n"
    "Download=https://host/sy.msi\r\n"
    "AutoUpdate=1\r\n"
    "TestURL=https://schoolyear.example/test?x%3Dy\r\n"
    "[Spares]\r\n"
    "SparesLabel=LEEN-\r\n"
    "SendReport=1\r\n"
    "Registration=https://host/reg.exe?a%3Db\r\n"
    "[Browser]\r\n"
    "AutoUpdate=1\r\n"
    "Label=Ans browser\r\n"
    "Download=https://host/browser.exe?v%3D2\r\n"
    "Name=Ans Browser\r\n"
    "Version=115.1\r\n"
    "AnsLoginURL=https://ans.example/login?next%3D%2Fhome\r\n";

// The record that kServerConfig must produce. In the three downloads that contain it, the
// registration address and the login address, %3D has become an equals sign, while other escapes
// stay, as %2F in AnsLoginURL shows.
TRConfig ServerRecord() {
    TRConfig c;
    c.DiagnoseVersion = "1.0.22.0";
    c.LogLevel = 9;
    c.DiagnoseDownload = "https://host/morvane/get.php?file=MorvaneSetup.exe";
    c.DiagnoseAutoUpdate = 1;
    c.RegistrationDownload = "https://host/reg.exe?a=b";
    c.SchoolyearVersion = "3.4.5";
    c.SchoolyearDownload = "https://host/sy.msi";
    c.SchoolyearAutoUpdate = 1;
    c.SchoolyearTestURL = "https://schoolyear.example/test?x%3Dy";  // not an address to decode
    c.SparesLabel = "LEEN-";
    c.SparesReport = true;
    c.BrowserAutoUpdate = 1;
    c.BrowserLabel = "Ans browser";
    c.BrowserDownload = "https://host/browser.exe?v=2";
    c.BrowserName = "Ans Browser";
    c.BrowserVersion = "115.1";
    c.AnsLoginURL = "https://ans.example/login?next=%2Fhome";
    return c;
}

// Spells out some defaults as literals besides comparing with TRConfig{}. The comparison alone
// would still pass if a default were changed in the type by mistake.
TEST(RemoteConfig, DefaultsAreTheBuiltInValues) {
    const TRConfig c = ParseRemoteConfig("");
    EXPECT_EQ(c.DiagnoseVersion, "1.0.0.0");
    EXPECT_EQ(c.SchoolyearVersion, "1.0.0.0");
    EXPECT_EQ(c.BrowserVersion, "1.0");
    EXPECT_EQ(c.LogLevel, 1);
    EXPECT_FALSE(c.SparesReport);
    EXPECT_EQ(c.BrowserAutoUpdate, 0);
    EXPECT_EQ(c.SparesLabel, "");
    EXPECT_EQ(c, TRConfig{});
}

TEST(RemoteConfig, ReadsEveryFieldFromItsSectionAndKey) {
    EXPECT_EQ(ParseRemoteConfig(kServerConfig), ServerRecord());
}

// Section and key names are written in a different case from the server's. Keys that are absent
// here do not matter, since just the four given fields are checked.
TEST(RemoteConfig, SectionAndKeyNamesIgnoreCase) {
    const TRConfig c = ParseRemoteConfig(
        "[DIAGNOSE]\r\nloglevel=8\r\n[schoolyear]\r\nVERSION=2.0\r\n"
        "[spares]\r\nsparesLABEL=SPARE\r\n[browser]\r\nname=Edge\r\n");
    EXPECT_EQ(c.LogLevel, 8);
    EXPECT_EQ(c.SchoolyearVersion, "2.0");
    EXPECT_EQ(c.SparesLabel, "SPARE");
    EXPECT_EQ(c.BrowserName, "Edge");
}

TEST(RemoteConfig, ValueRules) {
    struct Case {
        const char* name;
        const char* text;
        TRConfig expected;
    };
    // Starts from the defaults and applies one change, so a case states what differs, and the
    // comparison also proves that nothing else moved.
    const auto with = [](auto change) {
        TRConfig c;
        change(c);
        return c;
    };
    // Addresses have the exact text %3D replaced, once for each place it occurs: %253D stays,
    // because %3D does not appear in it. Numbers may be decimal, 0x or $ hexadecimal, and
    // unreadable ones give the default, which is why SendReport=true is false while -1, being
    // nonzero, is true. An empty version is kept as empty and does not fall back to 1.0.0.0.
    const Case cases[] = {
        {"%3D%3D gives two equals signs", "[diagnose]\r\nDownload=a%3D%3Db\r\n",
         with([](TRConfig& c) { c.DiagnoseDownload = "a==b"; })},
        {"lower-case %3d stays", "[Schoolyear]\r\nDownload=a%3db%3D\r\n",
         with([](TRConfig& c) { c.SchoolyearDownload = "a%3db="; })},
        {"other percent sequences stay", "[Spares]\r\nRegistration=a%20b%3D%253D\r\n",
         with([](TRConfig& c) { c.RegistrationDownload = "a%20b=%253D"; })},
        {"only addresses are decoded",
         "[Spares]\r\nSparesLabel=L%3D\r\n[Browser]\r\nLabel=B%3D\r\nName=N%3D\r\n",
         with([](TRConfig& c) {
             c.SparesLabel = "L%3D";
             c.BrowserLabel = "B%3D";
             c.BrowserName = "N%3D";
         })},
        {"browser managed with an installer", "[Browser]\r\nAutoUpdate=1\r\nDownload=x\r\n",
         with([](TRConfig& c) {
             // Browser AutoUpdate holds only together with a download that is more than blanks.
             // With the quoted blanks further down, the quotes go and the blanks stay in
             // BrowserDownload, yet AutoUpdate is still 0.
             c.BrowserAutoUpdate = 1;
             c.BrowserDownload = "x";
         })},
        {"browser not managed without download", "[Browser]\r\nAutoUpdate=1\r\n", TRConfig{}},
        {"browser not managed with empty download", "[Browser]\r\nAutoUpdate=1\r\nDownload=\r\n",
         TRConfig{}},
        {"browser not managed with blank download",
         "[Browser]\r\nAutoUpdate=1\r\nDownload=\"  \t \"\r\n",
         with([](TRConfig& c) { c.BrowserDownload = "  \t "; })},
        {"SendReport true is false", "[Spares]\r\nSendReport=true\r\n", TRConfig{}},
        {"SendReport 1 is true", "[Spares]\r\nSendReport=1\r\n",
         with([](TRConfig& c) { c.SparesReport = true; })},
        {"SendReport -1 is true", "[Spares]\r\nSendReport=-1\r\n",
         with([](TRConfig& c) { c.SparesReport = true; })},
        {"LogLevel 0x9", "[diagnose]\r\nLogLevel=0x9\r\n",
         with([](TRConfig& c) { c.LogLevel = 9; })},
        {"LogLevel $9", "[diagnose]\r\nLogLevel=$9\r\n", with([](TRConfig& c) { c.LogLevel = 9; })},
        {"LogLevel not a number", "[diagnose]\r\nLogLevel=high\r\nAutoUpdate=\r\n", TRConfig{}},
        {"empty version is empty", "[diagnose]\r\nVersion=\r\n",
         with([](TRConfig& c) { c.DiagnoseVersion = ""; })},
        {"keys in other sections ignored",
         "[Other]\r\nVersion=9.9\r\nLogLevel=9\r\n[diagnose]\r\nName=x\r\n", TRConfig{}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseRemoteConfig(c.text), c.expected) << c.name;
    }
}

TEST(RemoteConfig, GarbageAndHugeTextsGiveDefaultsOrCutValues) {
    // A fixed seed gives the same megabyte of bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string garbage(1 << 20, '\0');
    for (char& c : garbage)
        c = static_cast<char>(random() & 0xFF);
    EXPECT_EQ(ParseRemoteConfig(garbage), TRConfig{});

    const std::string huge = "[diagnose]\r\nVersion=" + std::string(10 << 20, '7') + "\r\n";
    // Of the 10485760 sevens the first 2047 are kept. An overlong value is shortened, not rejected
    // or replaced by the default.
    EXPECT_EQ(ParseRemoteConfig(huge).DiagnoseVersion, std::string(2047, '7'));

    // Cut first, then decoded: the escapes past the cut never count.
    const std::string address = "[Browser]\r\nDownload=" + std::string(2044, 'u') + "%3D%3D";
    // The value has 2044 + 6 = 2050 characters. The cut at 2047 leaves the first %3D whole and
    // drops the second, so one equals sign remains. Decoding first would have given 2046
    // characters and two of them.
    EXPECT_EQ(ParseRemoteConfig(address).BrowserDownload, std::string(2044, 'u') + "=");
}

// The small laptop (ANSI code page 1252) with a log view.
class GetRemoteConfigTest : public ::testing::Test {
  protected:
    // Level 9 differs from the default of 1, so the level noted by the fetcher shows that it came
    // from this local configuration.
    void SetUp() override {
        SetLogView(&log);
        local.UpdateHost = "https://diagnose.example/morvane/";
        local.LogLevel = 9;
    }
    // Takes the view out while the log member still exists, because the fixture's members are
    // destroyed after this.
    void TearDown() override { SetLogView(nullptr); }

    // A server that answers every request with `answer` and the given success.
    ConfigFetcher Server(bool success, std::string answer) {
        // The answer is copied into the function, so a temporary may be passed. It also holds this
        // in order to fill urls and levels, so it must not be used after the fixture is gone. The
        // body is set even when success is false, which lets a test offer a partial answer.
        return
            [this, success, answer](const std::string& url, std::int32_t level, std::string& body) {
                urls.push_back(url);
                levels.push_back(level);
                body = answer;
                return success;
            };
    }
    std::string CopyOnDisk() { return ReadFileBytes(kTempConfig).value_or("<none>"); }

    test::SimLaptop laptop;
    TLogView log;
    TLConfig local;
    std::vector<std::string> urls;
    std::vector<std::int32_t> levels;
};

// The address is the host with showconfig.php behind it, asked once. The stored copy still has its
// %3D, as decoding happens in the record and not in the file.
TEST_F(GetRemoteConfigTest, FetchesShowconfigOnceAndKeepsTheCopy) {
    EXPECT_EQ(GetRemoteConfig(local, Server(true, kServerConfig)), ServerRecord());
    EXPECT_EQ(urls, std::vector<std::string>{"https://diagnose.example/morvane/showconfig.php"});
    EXPECT_EQ(levels, std::vector<std::int32_t>{9});
    EXPECT_EQ(CopyOnDisk(), kServerConfig);
    EXPECT_TRUE(log.Lines().empty());
}

// The copy is the server's answer byte for byte; the reader takes it as UTF-8 when it is
// UTF-8 (or says so with a byte-order mark), else in the ANSI code page (1252 here).
TEST_F(GetRemoteConfigTest, TheCopyIsTheAnswerAsSentAndReadInItsEncoding) {
    struct Case {
        const char* what;
        std::string name;      // the Name line's value as the server sends it
        std::string expected;  // BrowserName, UTF-8
    };
    // In code page 1252 the byte 80 is the euro sign, E2 82 AC in UTF-8. The look-alike C3 A9
    // would be é in UTF-8, but the lone E9 later in the text rules that out, so it is read as two
    // characters. After a byte-order mark the text stays UTF-8, and the bad byte becomes the
    // replacement character EF BF BD.
    const Case cases[] = {
        {"UTF-8", "Caf\xC3\xA9 \xE2\x82\xAC \xCE\xA9", "Caf\xC3\xA9 \xE2\x82\xAC \xCE\xA9"},
        {"UTF-8 after a byte-order mark", "Caf\xC3\xA9 \xCE\xA9", "Caf\xC3\xA9 \xCE\xA9"},
        {"ANSI", "Caf\xE9 \x80 na\xEFve", "Caf\xC3\xA9 \xE2\x82\xAC na\xC3\xAFve"},
        // One byte that cannot be UTF-8 makes the whole text ANSI.
        {"ANSI with a UTF-8 look-alike", "\xC3\xA9 and \xE9", "\xC3\x83\xC2\xA9 and \xC3\xA9"},
        {"a malformed byte after the mark", "Caf\xE9", "Caf\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case's description decides whether the mark is put in front: it is when the text
        // contains "mark". Renaming a case can therefore change what it tests.
        const bool marked = std::string_view(c.what).find("mark") != std::string_view::npos;
        const std::string body =
            std::string(marked ? "\xEF\xBB\xBF" : "") + "[Browser]\r\nName=" + c.name + "\r\n";
        const TRConfig config = GetRemoteConfig(local, Server(true, body));
        EXPECT_EQ(CopyOnDisk(), body);
        EXPECT_EQ(config.BrowserName, c.expected);
    }
}

TEST_F(GetRemoteConfigTest, AFailedOrEmptyDownloadGivesDefaultsAndLeavesTheOldCopy) {
    struct Case {
        const char* name;
        bool success;
        const char* body;
    };
    const Case cases[] = {
        {"failure", false, ""},
        {"failure with a partial body", false, "[diagnose]\r\nLogLevel=9\r\n"},
        {"empty body", true, ""},
    };
    // Level 8 differs both from the default 1 and from the 9 in the partial body, so a wrong
    // result shows where it came from.
    const std::string stale = "[diagnose]\r\nLogLevel=8\r\n";
    for (const auto& c : cases) {
        WriteFileBytes(kTempConfig, stale);
        EXPECT_EQ(GetRemoteConfig(local, Server(c.success, c.body)), TRConfig{}) << c.name;
        EXPECT_EQ(CopyOnDisk(), stale) << c.name;
    }
    // One request for each of the three cases: a failure or an empty body does not lead to a
    // second try.
    EXPECT_EQ(urls.size(), 3u);
}

TEST_F(GetRemoteConfigTest, FailuresAreLoggedNeverThrown) {
    const ConfigFetcher throwing = [](const std::string&, std::int32_t, std::string&) -> bool {
        throw std::runtime_error("connection reset");
    };
    EXPECT_EQ(GetRemoteConfig(local, throwing), TRConfig{});
    // A fetcher that holds no function is handled like one that throws. Its message is not fixed
    // here, so the second log line is checked for its tag and label alone.
    EXPECT_EQ(GetRemoteConfig(local, ConfigFetcher{}), TRConfig{});
    ASSERT_EQ(log.Lines().size(), 2u);
    EXPECT_EQ(log.Lines()[0],
              "2024-03-02;09:05:07;ERROR;GetRemoteConfig;Exception; connection reset");
    EXPECT_NE(log.Lines()[1].find(";ERROR;GetRemoteConfig;Exception; "), std::string::npos)
        << log.Lines()[1];
}

// An empty temp folder leaves no place for the copy. The error has to come before the download,
// which the flag asked proves, and it is logged as a FileError.
TEST(GetRemoteConfig, WithoutATemporaryFolderNothingIsFetched) {
    test::SimLaptop laptop(R"({"identity": {"computerName": "PC-01", "lanGroup": "WORKGROUP",
                                             "userName": "jan"},
                                "folders": {"temp": ""}})");
    TLogView log;
    // This test has no fixture, so the view is installed and removed by hand. It must be removed
    // before log goes out of scope.
    SetLogView(&log);
    bool asked = false;
    const TRConfig c =
        GetRemoteConfig(TLConfig{}, [&](const std::string&, std::int32_t, std::string& body) {
            asked = true;
            body = kServerConfig;
            return true;
        });
    SetLogView(nullptr);
    EXPECT_EQ(c, TRConfig{});
    EXPECT_FALSE(asked);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].find(";ERROR;GetRemoteConfig;FileError; "), std::string::npos)
        << log.Lines()[0];
}

TEST_F(GetRemoteConfigTest, AnUnwritableCopyGivesDefaults) {
    // A folder in the copy's place makes the write fail.
    ASSERT_TRUE(ForceDirectories(kTempConfig));
    // The download succeeds with a complete configuration, yet the result is the default record:
    // an answer that cannot be stored is not used.
    EXPECT_EQ(GetRemoteConfig(local, Server(true, kServerConfig)), TRConfig{});
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].find(";ERROR;GetRemoteConfig;FileError; "), std::string::npos)
        << log.Lines()[0];
}

}  // namespace
}  // namespace mv
