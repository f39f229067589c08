// The downloads and the remote time on the simulated laptop, against the local test
// server.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "core/files.h"
#include "core/log.h"
#include "core/transfer.h"
#include "log_lines.h"
#include "platform/http/http.h"
#include "sim_laptop.h"
#include "test_server.h"
#include "ui/headless/headless_progress.h"

namespace mv {
namespace {

using test::Answer;
using test::ServedRequest;
using test::TestServer;

// Connects the downloads to a local server, a log view and a text stream for the progress window.
// The CA file, the cookies, the window factory and the log view are process-wide, so everything
// SetUp changes is taken back in TearDown.
class TransferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetLogView(&view);
        // The test certificates come from a CA made at test time. Without this, HTTPS to the
        // server with the good certificate would fail like the two that are meant to fail.
        http::SetExtraCaFile(test::Certs().caFile.string());
        http::ClearCookies();
        ui::SetProgressWindows(
            [this] { return std::make_unique<ui::headless::PrintingProgress>(windows); });
    }
    // The factory and the log refer to members of this fixture, so they are detached before those
    // members are destroyed; the CA and cookies are reset so that later tests do not inherit them.
    void TearDown() override {
        ui::SetProgressWindows(nullptr);
        http::SetExtraCaFile("");
        http::ClearCookies();
        SetLogView(nullptr);
    }
    // The log lines without their date and time: "TAG;label;text".
    std::vector<std::string> Lines() const { return test::WithoutTimes(view.Lines()); }
    bool Logged(const std::string& start) const {
        for (const auto& line : Lines()) {
            if (line.rfind(start, 0) == 0)
                return true;
        }
        return false;
    }

    test::SimLaptop laptop{test::kSmallProfile, test::VersionedOptions()};
    TLogView view;
    std::ostringstream windows;
};

// An answer with status 200 and no content counts as a failed download: the result is false, yet
// nothing is logged as an error, so a caller has to go by the result.
TEST_F(TransferTest, SuccessfulAndEmptyAnswers) {
    const std::string body(1000, 'b');
    TestServer server([&](const ServedRequest& r) {
        if (r.target == "/empty")
            return Answer(200, "OK", "");
        // Just /sized announces a length. The body of /unsized ends when the connection closes,
        // and without a total there is nothing to work out a percentage from.
        return Answer(200, "OK", body, {}, r.target == "/sized");
    });
    struct Case {
        const char* path;
        bool result;
        std::string body, window;
    };
    const Case cases[] = {
        {"/sized", true, body, "Downloading.....\nDownloading..... 100%\n"},
        // Without an announced length the gauge stays at 0 until the window closes.
        {"/unsized", true, body, "Downloading.....\nDownloading..... 0%\n"},
        {"/empty", false, "", "Downloading.....\nDownloading..... 0%\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        view.Clear();
        // The windows of all cases print into the same stream, so it is emptied before each one.
        windows.str("");
        std::stringstream dest;
        EXPECT_EQ(DownloadToStream(server.Url(c.path), dest, logDebug, {}), c.result);
        EXPECT_EQ(dest.str(), c.body);
        EXPECT_EQ(windows.str(), c.window);
        // The complete log at debug level, the same for all three cases. The address has to be put
        // in at run time because it contains the server's port.
        const std::vector<std::string> expected = {
            "DEBUG;DOWNLOAD;DownloadToStream: " + server.Url(c.path),
            "DEBUG;DOWNLOAD;Result: [200] HTTP/1.1 200 OK",
        };
        EXPECT_EQ(Lines(), expected) << "an empty answer is false without an ERROR line";
    }
}

TEST_F(TransferTest, BodyLandsAtTheStreamsPositionAndHttpsInLowerCaseWorks) {
    TestServer server([](const ServedRequest&) { return Answer(200, "OK", "tail"); },
                      &test::Certs().server);
    std::stringstream dest;
    // Moves the write position to 5. The body has to continue from there; a download that went
    // back to the start would overwrite "head:".
    dest << "head:";
    // Makes sure that the address really is an HTTPS one, as otherwise the test could pass without
    // any TLS.
    ASSERT_EQ(server.Url("/").rfind("https://", 0), 0u);
    EXPECT_TRUE(DownloadToStream(server.Url("/"), dest, logDebug, {}));
    EXPECT_EQ(dest.str(), "head:tail");
}

TEST_F(TransferTest, FailuresAreFalseWithAnErrorLine) {
    TestServer server([](const ServedRequest&) { return Answer(404, "Not Found", "nothing"); });
    // The right host but an unknown CA: this fails on the chain alone. The next server is the
    // opposite case, a trusted CA but a certificate for another host, so each check is tested
    // separately.
    TestServer rogue([](const ServedRequest&) { return Answer(200, "OK", "x"); },
                     &test::Certs().untrusted);
    TestServer otherHost([](const ServedRequest&) { return Answer(200, "OK", "x"); },
                         &test::Certs().otherHost);
    // For the TLS failures just the error class is fixed; the text after it is left open.
    const struct {
        std::string url, error;
    } cases[] = {
        {server.Url("/missing"),
         "ERROR;DOWNLOAD;DownloadToStream: ProtocolError; HTTP/1.1 404 Not Found"},
        {rogue.Url("/"), "ERROR;DOWNLOAD;DownloadToStream: TlsError; "},
        {otherHost.Url("/"), "ERROR;DOWNLOAD;DownloadToStream: TlsError; "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        view.Clear();
        std::stringstream dest;
        // At level 7 the DEBUG lines are left out; the ERROR line is recorded.
        EXPECT_FALSE(DownloadToStream(c.url, dest, logInfo, {}));
        // The 404 answer has a body, "nothing", and not a byte of it may reach the destination.
        EXPECT_EQ(dest.str(), "");
        // Exactly one line, and the test stops otherwise, since the first line is read next.
        ASSERT_EQ(Lines().size(), 1u);
        EXPECT_EQ(Lines()[0].rfind(c.error, 0), 0u) << Lines()[0];
    }
}

// A redirect is followed only if its status is in the list the caller passes. The new address is
// logged before that decision, so the "Redirect request to" line appears even when the 302 then
// ends as a ProtocolError.
TEST_F(TransferTest, RedirectsLogInOrderAndOnlyATolerated302IsFollowed) {
    TestServer server([](const ServedRequest& r) {
        if (r.target == "/old")
            return Answer(302, "Found", "see elsewhere", {"Location: /new"});
        return Answer(200, "OK", "content");
    });
    const std::string oldUrl = server.Url("/old"), newUrl = server.Url("/new");
    // The expected lines are whole logs in order. A followed redirect shows two complete
    // downloads, the second starting with its own "DownloadToStream" line; at logInfo the DEBUG
    // lines drop out and the rest stays the same.
    struct Case {
        const char* name;
        std::vector<std::int16_t> tolerated;
        std::int32_t level;
        bool result;
        std::string body;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"tolerated",
         {302},
         logDebug,
         true,
         "content",
         {"DEBUG;DOWNLOAD;DownloadToStream: " + oldUrl,
          "INFO;DOWNLOAD;Redirect request to: " + newUrl,
          "DEBUG;DOWNLOAD;Result: [302] HTTP/1.1 302 Found",
          "DEBUG;DOWNLOAD;Download redirected to: [302] " + newUrl,
          "DEBUG;DOWNLOAD;DownloadToStream: " + newUrl,
          "DEBUG;DOWNLOAD;Result: [200] HTTP/1.1 200 OK"}},
        {"not tolerated",
         {},
         logDebug,
         false,
         "",
         {"DEBUG;DOWNLOAD;DownloadToStream: " + oldUrl,
          "INFO;DOWNLOAD;Redirect request to: " + newUrl,
          "ERROR;DOWNLOAD;DownloadToStream: ProtocolError; HTTP/1.1 302 Found"}},
        {"not tolerated at level 7",
         {},
         logInfo,
         false,
         "",
         {"INFO;DOWNLOAD;Redirect request to: " + newUrl,
          "ERROR;DOWNLOAD;DownloadToStream: ProtocolError; HTTP/1.1 302 Found"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view.Clear();
        std::stringstream dest;
        EXPECT_EQ(DownloadToStream(oldUrl, dest, c.level, c.tolerated), c.result);
        EXPECT_EQ(dest.str(), c.body) << "the redirect answer's body is dropped";
        EXPECT_EQ(Lines(), c.lines);
    }
}

TEST_F(TransferTest, RedirectLoopStopsAfterFifteenFollowUps) {
    TestServer server([](const ServedRequest& r) {
        // Each address points to the other, so the redirects would go on forever without a limit.
        return Answer(302, "Found", "", {r.target == "/a" ? "Location: /b" : "Location: /a"});
    });
    std::stringstream dest;
    EXPECT_FALSE(DownloadToStream(server.Url("/a"), dest, logDebug, {302}));
    // The first request plus 15 follow-ups makes 16; the sixteenth answer is another redirect,
    // which is no longer followed.
    EXPECT_EQ(server.Requests().size(), 1u + kMaxDownloadRedirects);
    // The limit itself is reported once as an error, whereas every follow-up that came to nothing
    // gives a "Failed to download" line, 15 in all.
    int errors = 0, failed = 0;
    for (const auto& line : Lines()) {
        // The comparison gives true or false, which adds 1 or 0 to the counter.
        errors += line.rfind("ERROR;DOWNLOAD;DownloadToStream: more than 15 redirects", 0) == 0;
        failed += line.rfind("DEBUG;DOWNLOAD;Failed to download from ", 0) == 0;
    }
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(failed, kMaxDownloadRedirects);
}

// The two downloads share nothing but the process-wide cookie store, so the cookie in the second
// request has to come from there.
TEST_F(TransferTest, CookiesOfOneDownloadAreSentByTheNext) {
    TestServer server([](const ServedRequest& r) {
        if (r.target == "/first")
            return Answer(200, "OK", "one", {"Set-Cookie: exam=42; Path=/"});
        return Answer(200, "OK", "two");
    });
    std::stringstream first, second;
    ASSERT_TRUE(DownloadToStream(server.Url("/first"), first, logDebug, {}));
    ASSERT_TRUE(DownloadToStream(server.Url("/second"), second, logDebug, {}));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Relies on SetUp having cleared the cookies; one from an earlier test could otherwise appear
    // here.
    EXPECT_EQ(requests[0].headers.count("cookie"), 0u);
    // Just the name and value go back to the server; the Path attribute of Set-Cookie is not sent
    // along.
    EXPECT_EQ(requests.at(1).headers.at("cookie"), "exam=42");
}

TEST_F(TransferTest, UserAgentNamesVersionComputerAndLocalTime) {
    // The number says how many parts of the version are shown: 3 gives 1.0.21 and 4 gives
    // 1.0.21.3. The last field is the time without separators, 09:05:07 as 090507.
    EXPECT_EQ(UserAgent("Brevold", 3), "Brevold;1.0.21;PC-01;090507");
    EXPECT_EQ(UserAgent("Brevold", 4), "Brevold;1.0.21.3;PC-01;090507");
    TestServer server([](const ServedRequest&) { return Answer(200, "OK", "x"); });
    std::stringstream dest;
    ASSERT_TRUE(DownloadToStream(server.Url("/"), dest, logDebug, {}));
    // Downloads send the form with three parts.
    EXPECT_EQ(server.Requests().at(0).headers.at("user-agent"), "Brevold;1.0.21;PC-01;090507");
}

// Exact halves go to the even neighbour: 1/8 is 12.5 and gives 12, while 3/8 is 37.5 and gives 38.
// Ordinary rounding would give 13 in the first case.
TEST(TransferProgress, PercentRoundsToNearestWithTiesToEven) {
    struct Case {
        std::int64_t count, total;
        int percent;
    };
    // 1/200 is exactly 0.5 and gives 0, but 1/199 lies just above it and gives 1, so the tie must
    // not be blurred. The last row has numbers beyond 32 bits, and its 49.99999999 percent rounds
    // to 50.
    const Case cases[] = {
        {0, 7, 0},
        {1, 8, 12},
        {3, 8, 38},
        {5, 8, 62},
        {7, 8, 88},
        {1, 3, 33},
        {2, 3, 67},
        {1, 200, 0},
        {3, 200, 2},
        {5, 5, 100},
        {1, 400, 0},
        {1, 199, 1},
        {4999999999LL, 10000000000LL, 50},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProgressPercent(c.count, c.total), c.percent) << c.count << "/" << c.total;
}

// Characters that may not stand in an address are replaced byte by byte, so ü, two bytes in UTF-8,
// becomes %C3%BC. Characters with a meaning in the address, such as ? & = #, stay, and so does an
// existing %20: encoding twice must not turn it into %2520.
TEST_F(TransferTest, UrlIsPercentEncodedBeforeItIsRequestedAndLogged) {
    struct Case {
        const char* given;
        const char* encoded;
    };
    const Case cases[] = {
        {"http://h/a b/c.exe?x=1 2", "http://h/a%20b/c.exe?x=1%202"},
        {"http://h/Zürich", "http://h/Z%C3%BCrich"},
        {"http://h/{x}|\\\"<>^`", "http://h/%7Bx%7D%7C%5C%22%3C%3E%5E%60"},
        {"http://h/already%20encoded?a=b&c=d#top", "http://h/already%20encoded?a=b&c=d#top"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncodeUrl(c.given), c.encoded) << c.given;
    // Shows that the download applies the encoding itself, so callers may pass an address with
    // spaces.
    TestServer server([](const ServedRequest&) { return Answer(200, "OK", "x"); });
    std::stringstream dest;
    ASSERT_TRUE(DownloadToStream(server.Url("/setup file.exe"), dest, logDebug, {}));
    EXPECT_EQ(server.Requests().at(0).target, "/setup%20file.exe");
}

TEST_F(TransferTest, DownloadFileWritesTheFileOrFailsBeforeAnyRequest) {
    TestServer server([](const ServedRequest&) { return Answer(200, "OK", "installer bytes"); });
    ASSERT_TRUE(ForceDirectories("C:\\Temp"));
    // The old content has 24 bytes and the new 15. If the file were not cut when it is opened, the
    // last 9 old bytes would remain behind the new ones.
    WriteFileBytes("C:\\Temp\\setup.exe", "an older and longer file");
    EXPECT_TRUE(DownloadFile(server.Url("/setup.exe"), "C:\\Temp\\setup.exe", logDebug, {}));
    EXPECT_EQ(ReadFileBytes("C:\\Temp\\setup.exe"), "installer bytes");

    view.Clear();
    // The folder does not exist, so the file cannot be created. This has to come to light before
    // the server is asked, which the unchanged count of one request confirms.
    EXPECT_FALSE(DownloadFile(server.Url("/setup.exe"), "C:\\Missing\\setup.exe", logInfo, {}));
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0].rfind("ERROR;DOWNLOAD;DownloadFile: FileError; ", 0), 0u) << Lines()[0];
    EXPECT_EQ(server.Requests().size(), 1u);
}

// Covers three ways a body can be wrong: announced too long, too long without an announcement, and
// shorter than announced. Each has its own error text, and in each case the target file has to be
// gone afterwards.
TEST_F(TransferTest, DownloadsAreCappedAndMustBeAsLongAsAnnounced) {
    // 1 << 20 is 1048576 bytes, the figure that appears in the error for the endless answer. A
    // small cap keeps the amount to be sent low.
    constexpr std::int64_t kSmallCap = 1 << 20;
    TestServer server([](const ServedRequest& r) {
        test::Reply reply;
        if (r.target == "/huge.exe") {
            // Announces more than any installer, sends nothing of it.
            reply.raw = "HTTP/1.1 200 OK\r\nContent-Length: 629145600\r\n\r\n";
        } else if (r.target == "/endless.exe") {
            // Sent without a length, so the limit cannot be checked beforehand and has to be found
            // by counting while reading.
            reply = Answer(200, "OK", "MZ", {}, false);
            // 64 << 20 is 67108864 bytes, 64 times the small cap, so reading reaches the limit
            // long before the answer ends.
            reply.endless = 64 << 20;
        } else if (r.target == "/short.exe") {
            // Announces 1000 bytes and closes after the 2 of "MZ". A cut connection must not pass
            // for a complete file.
            reply.raw = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\nMZ";
        } else {
            reply = Answer(200, "OK", "MZ whole installer");
        }
        return reply;
    });
    const std::string target = "C:\\Temp\\setup.exe";
    ASSERT_TRUE(ForceDirectories("C:\\Temp"));
    // The first row fails on the announced length alone: 629145600 is more than kMaxDownloadBytes,
    // 536870912, and the server sends no body at all.
    const struct {
        const char* path;
        std::int64_t cap;
        bool ok;
        std::string error;
    } cases[] = {
        {"/huge.exe", kMaxDownloadBytes, false,
         "ERROR;DOWNLOAD;DownloadToStream: HttpError; The answer announces 629145600 bytes, "
         "more than the 536870912 accepted."},
        {"/endless.exe", kSmallCap, false,
         "ERROR;DOWNLOAD;DownloadToStream: HttpError; The answer is larger than the 1048576 "
         "bytes accepted; reading stopped."},
        {"/short.exe", kMaxDownloadBytes, false,
         "ERROR;DOWNLOAD;DownloadToStream: HttpError; The answer ended after 2 of 1000 "
         "announced bytes."},
        {"/whole.exe", kSmallCap, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        view.Clear();
        // An older file is put there for every row; its absence after a failure shows that it was
        // really removed and not just never written.
        WriteFileBytes(target, "an older installer");
        EXPECT_EQ(DownloadFile(server.Url(c.path), target, logInfo, {}, c.cap), c.ok);
        // A failed download leaves nothing that could be taken for an installer.
        EXPECT_EQ(FileExists(target), c.ok);
        if (c.ok) {
            EXPECT_EQ(ReadFileBytes(target), "MZ whole installer");
            EXPECT_TRUE(Lines().empty()) << ::testing::PrintToString(Lines());
        } else {
            // One line and no other: a failure inside the stream download is not reported a second
            // time by DownloadFile.
            EXPECT_EQ(Lines(), std::vector<std::string>{c.error});
        }
    }
}

// The answer's time keeps its own offset and is not converted to the laptop's zone; the T becomes
// a space and the fraction .123456 is dropped.
TEST_F(TransferTest, RemoteTimeFromTheTimeService) {
    // The time is given for the exact path alone; under any other path the answer has no datetime
    // and the test would fail.
    TestServer server([](const ServedRequest& r) {
        if (r.target == "/api/timezone/Europe/Amsterdam")
            return Answer(
                200, "OK",
                R"({"abbreviation":"CET","datetime":"2024-03-02T09:05:07.123456+01:00"})");
        return Answer(200, "OK", R"({"abbreviation":"CET"})");
    });
    EXPECT_EQ(GetRemoteTime(server.Url("/api/timezone/Europe/Amsterdam"), logDebug),
              "2024-03-02 09:05:07 +01:00");
    EXPECT_EQ(server.Requests().size(), 1u);
    // No address means no time: the result is empty, just as after a failure.
    EXPECT_EQ(GetRemoteTime("", logDebug), "");
    EXPECT_EQ(server.Requests().size(), 1u) << "an empty URL sends nothing";
}

TEST(RemoteTimeText, DateTimeAndOffsetWithoutFractions) {
    // An offset or Z is kept after a space. Fractions of any length are cut, not rounded. Seconds
    // are required: 09:05 alone gives no value, which is different from an empty text.
    const struct {
        const char* datetime;
        std::optional<std::string> text;
    } cases[] = {
        {"2024-03-02T09:05:07.123456+01:00", "2024-03-02 09:05:07 +01:00"},
        {"2024-03-02T09:05:07.123+01:00", "2024-03-02 09:05:07 +01:00"},
        {"2024-03-02T09:05:07+01:00", "2024-03-02 09:05:07 +01:00"},
        {"2024-03-02T09:05:07Z", "2024-03-02 09:05:07 Z"},
        {"2024-03-02T09:05:07", "2024-03-02 09:05:07"},  // no trailing space
        {"2024-03-02T09:05:07.5", "2024-03-02 09:05:07"},
        {"2024-03-02T09:05", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemoteTimeText(c.datetime), c.text) << c.datetime;
}

// An answer without a date and time will not change within 100 ms: one request, one
// ERROR line, no result.
TEST_F(TransferTest, RemoteTimeStopsAtAnAnswerWithoutADateAndTime) {
    for (const char* body :
         {R"({"abbreviation":"CET"})", R"({"datetime":"2024-03-02"})", "<html>portal</html>"}) {
        SCOPED_TRACE(body);
        view.Clear();
        // A server for each body, so the request count starts at zero every time. The handler
        // refers to the loop's body, which outlives the server of the same pass.
        TestServer server([&](const ServedRequest&) { return Answer(200, "OK", body); });
        const std::string url = server.Url("/api/timezone/Europe/Amsterdam");
        EXPECT_EQ(GetRemoteTime(url, logInfo), "");
        // A readable connection with an unusable answer is not tried again, unlike the 503 in the
        // next test. A date without a time and a page that is not JSON are treated the same as a
        // missing field.
        EXPECT_EQ(server.Requests().size(), 1u);
        EXPECT_EQ(Lines(), std::vector<std::string>{"ERROR;GetRemoteTime;URL: " + url +
                                                    "; ERROR: ConvertError; The answer holds no "
                                                    "date and time."});
    }
}

TEST_F(TransferTest, RemoteTimeTriesTwentyTimesAndLogsOnlyTheLastAttempt) {
    // A failed download, unlike an answer without a time, is worth another attempt, so the same
    // request comes again until the limit.
    TestServer server([](const ServedRequest&) { return Answer(503, "Service Unavailable", ""); });
    EXPECT_EQ(GetRemoteTime(server.Url("/api/timezone/Europe/Amsterdam"), logDebug), "");
    EXPECT_EQ(server.Requests().size(), 20u);
    // Twenty attempts at debug level would give forty lines; the two of a single attempt are all
    // that may be in the log.
    const std::vector<std::string> expected = {
        "DEBUG;DOWNLOAD;DownloadToStream: " + server.Url("/api/timezone/Europe/Amsterdam"),
        "ERROR;DOWNLOAD;DownloadToStream: ProtocolError; HTTP/1.1 503 Service Unavailable",
    };
    EXPECT_EQ(Lines(), expected);
}

}  // namespace
}  // namespace mv
