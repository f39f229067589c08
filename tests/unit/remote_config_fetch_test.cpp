// The remote configuration fetched with the program's download, from the local test
// server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "core/files.h"
#include "core/log.h"
#include "core/remote_config.h"
#include "core/remote_config_fetch.h"
#include "log_lines.h"
#include "platform/http/http.h"
#include "sim_laptop.h"
#include "test_server.h"

namespace mv {
namespace {

using test::Answer;
using test::ServedRequest;
using test::TestServer;

// The path where the fetched text is stored for the simulated user jan. The tests read it to check
// the copy and write to it to plant an old one.
constexpr const char* kTempConfig = "C:\\Users\\jan\\AppData\\Local\\Temp\\config.ini";

// Holds just some of the keys, so the others must keep their defaults. The %3D in Download must be
// an equals sign in the record but remain as it is in the copy on disk.
constexpr const char* kShowConfig =
    "[diagnose]\r\n"
    "Version=1.0.22.0\r\n"
    "LogLevel=9\r\n"
    "Download=https://host/morvane/get.php?file%3DMorvaneSetup.exe\r\n"
    "[Browser]\r\n"
    "Name=Ans Browser\r\n";

// Joins the real download to the simulated laptop and collects the log. The log view and the
// cookies are shared beyond one test, so both are set up before and reset after it.
class RemoteConfigFetchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetLogView(&view);
        http::ClearCookies();
    }
    void TearDown() override {
        // The installed view is a member of this fixture, so it must be taken out here, before the
        // fixture and the view with it are destroyed.
        http::ClearCookies();
        SetLogView(nullptr);
    }
    // The log lines without their date and time: "TAG;label;text".
    std::vector<std::string> Lines() const { return test::WithoutTimes(view.Lines()); }

    test::SimLaptop laptop;
    TLogView view;
};

TEST_F(RemoteConfigFetchTest, ShowconfigAnswerBecomesTheRecord) {
    // Other addresses get a 404, so a wrongly built one would end in the defaults and fail the
    // comparison.
    TestServer server([](const ServedRequest& r) {
        if (r.target == "/morvane/showconfig.php")
            return Answer(200, "OK", kShowConfig);
        return Answer(404, "Not Found", "");
    });
    TLConfig local;
    // The host ends with a slash and showconfig.php is put directly behind it.
    local.UpdateHost = server.Url("/morvane/");
    // At this level the download writes its DEBUG lines. The failure test below keeps the default
    // level, and there a successful answer with an empty body logs nothing.
    local.LogLevel = logDebug;
    const TRConfig c = GetRemoteConfig(local, DownloadFetcher());

    TRConfig expected;
    expected.DiagnoseVersion = "1.0.22.0";
    expected.LogLevel = 9;
    expected.DiagnoseDownload = "https://host/morvane/get.php?file=MorvaneSetup.exe";
    expected.BrowserName = "Ans Browser";
    EXPECT_EQ(c, expected);
    EXPECT_EQ(ReadFileBytes(kTempConfig).value_or("<none>"), kShowConfig);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].target, "/morvane/showconfig.php");
    // The caller's log level reaches the download's own lines.
    const std::vector<std::string> lines = {
        "DEBUG;DOWNLOAD;DownloadToStream: " + local.UpdateHost + "showconfig.php",
        "DEBUG;DOWNLOAD;Result: [200] HTTP/1.1 200 OK",
    };
    EXPECT_EQ(Lines(), lines);
}

TEST_F(RemoteConfigFetchTest, FailedDownloadsGiveDefaults) {
    // The 404 and 500 answers carry a valid configuration with LogLevel=9. If their bodies were
    // used, the result would differ from the defaults, so the test shows that the status is
    // respected.
    TestServer server([](const ServedRequest& r) {
        if (r.target == "/empty/showconfig.php")
            return Answer(200, "OK", "");
        if (r.target == "/partial/showconfig.php")
            return Answer(500, "Internal Server Error", "[diagnose]\r\nLogLevel=9\r\n");
        if (r.target == "/endless/showconfig.php") {
            // A broken proxy or portal: a configuration that never ends.
            test::Reply reply = Answer(200, "OK", kShowConfig, {}, false);
            // 1 << 30 is 1073741824, far above the limit of 1048576 bytes, so the reader has to
            // stop by itself instead of waiting for the end.
            reply.endless = std::uint64_t{1} << 30;
            return reply;
        }
        return Answer(404, "Not Found", "[diagnose]\r\nLogLevel=9\r\n");
    });
    std::string refused;
    {
        // Closed again at the end of this block, which leaves an address where the connection is
        // refused.
        TestServer gone([](const ServedRequest&) { return Answer(200, "OK", kShowConfig); });
        refused = gone.Url("/morvane/");
    }
    const struct {
        std::string host;
        const char* error;  // start of the ERROR line; empty for none
    } cases[] = {
        {server.Url("/missing/"), "ERROR;DOWNLOAD;DownloadToStream: ProtocolError; HTTP/1.1 404"},
        {server.Url("/partial/"), "ERROR;DOWNLOAD;DownloadToStream: ProtocolError; HTTP/1.1 500"},
        {server.Url("/empty/"), ""},
        {server.Url("/endless/"),
         "ERROR;DOWNLOAD;DownloadToStream: HttpError; The answer is larger than the 1048576 "
         "bytes accepted; reading stopped."},
        {refused, "ERROR;DOWNLOAD;DownloadToStream: HttpError; "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        // The view is shared by the cases, so it is emptied first. Otherwise the count of one line
        // would include earlier errors.
        view.Clear();
        // An old copy with a level of its own, 8. It must neither be read in place of the failed
        // download nor be overwritten by it.
        const std::string stale = "[diagnose]\r\nLogLevel=8\r\n";
        WriteFileBytes(kTempConfig, stale);
        TLConfig local;
        local.UpdateHost = c.host;
        EXPECT_EQ(GetRemoteConfig(local, DownloadFetcher()), TRConfig{});
        EXPECT_EQ(ReadFileBytes(kTempConfig).value_or("<none>"), stale);
        const auto lines = Lines();
        if (*c.error == '\0') {
            EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
        } else {
            ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
            // rfind from position 0 can match just at the start, so this compares the beginning of
            // the line and leaves the rest of the message open.
            EXPECT_EQ(lines[0].rfind(c.error, 0), 0u) << lines[0];
        }
    }
}

}  // namespace
}  // namespace mv
