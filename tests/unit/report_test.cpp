// The report upload on the simulated laptop, against the local test server, which reads
// the multipart form as a web server would.
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/log.h"
#include "core/registry.h"
#include "core/report.h"
#include "log_lines.h"
#include "multipart_receiver.h"
#include "platform/http/http.h"
#include "sim_laptop.h"
#include "test_server.h"

namespace mv {
namespace {

using test::Answer;
using test::ReceivedPart;
using test::Reply;
using test::ServedRequest;
using test::TestServer;

// Sends reports through SendLogfile to a local TestServer and checks both ends: the multipart form
// that arrived and the log lines that were written. The fixture holds the state of a test: config
// names the files to send, results adds the WiFi report, and view collects the log. A test first
// writes its files and sets their paths, then sends, then parses the recorded request back into
// parts. The order of the parts matters as much as their content. The cases cover the size limit,
// missing files, redirects, stalled or refused connections, text encoding and cookies.
constexpr std::int64_t MiB = 1024 * 1024;
constexpr const char* kProgramFolder = "C:\\Program Files (x86)\\KVX Morvane\\";
constexpr const char* kLogFolder = "C:\\Program Files (x86)\\KVX Morvane\\log\\";
// The last two fields return in the file names below: PC-01 starts the stem, and 090507 is the
// time half of the time stamp 20240302-090507.
constexpr const char* kAgent = "Brevold;1.0.21.3;PC-01;090507";

class ReportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The view is attached before anything else, so that log lines from the rest of the setup
        // are caught too.
        SetLogView(&view);
        ForceDirectories(kLogFolder);
        // Log, body and diagnose document share this stem and differ only in extension, which is
        // why the tests can spell out the expected part names.
        const std::string stem = std::string(kLogFolder) + "PC-01_20240302-090507";
        // At this level the DEBUG line with the server's reply (LogfileUpload02) reaches the view;
        // the test on the server's answers compares it.
        config.LogLevel = logDebug;
        config.RegistryKey = "\\SOFTWARE\\KVX_Proctane\\Diagnostics";
        config.LogfileSenderURL = "logfilesubmitter.php";
        config.LogFile = stem + ".log";
        config.BodyFile = stem + ".body";
        config.DiagnoseFile = stem + ".json";
        // The path is set for all tests of the fixture, but the file is not created here. Only
        // with IsSparesUpdater on does its absence give an error line.
        config.DSRegStatsResults = "c:\\temp\\dsregcmdresult.txt";
        // The address file takes its name from this stamp cut to the minute: 20240302-090507
        // becomes 20240302-0905.address.
        config.TimeStamp = "20240302-090507";
    }
    void TearDown() override {
        // The stall timeout is set through a free function and not through the fixture, so a test
        // that shortens it would otherwise pass the short value on to the next one.
        http::SetStallTimeout(http::kDefaultStallTimeout);
        // The view is a member and dies with the fixture; the logger must let go of its address
        // before that.
        SetLogView(nullptr);
    }
    // A file of `size` bytes that differ from those of the other files.
    static std::string Bytes(std::int64_t size, char fill) {
        std::string bytes(static_cast<std::size_t>(size), fill);
        // The leading zero byte shows that a part is carried by its length: code that treated the
        // content as a C string would stop at once and send nothing of it.
        if (!bytes.empty())
            bytes[0] = '\0';
        return bytes;
    }
    // Returns the simulated Windows path, ready to be put in a config or results field. Tests that
    // need several files pass different fill letters, so that two swapped parts fail the
    // comparison of bytes.
    std::string Make(const std::string& name, std::int64_t size, char fill = 'f') {
        const std::string path = std::string(kLogFolder) + name;
        WriteFileBytes(path, Bytes(size, fill));
        return path;
    }
    // The usual send: address, body, diagnose document and log written first.
    void WriteStandardFiles() {
        // CreateAddressFile also stores the path in config.AddressFile, which the upload reads.
        // ASSERT_TRUE can only stand in a function that returns void, hence no return value here.
        ASSERT_TRUE(CreateAddressFile(config, "student@example.nl"));
        SaveBodyFile(config, {"My laptop has no WiFi."});
        WriteFileBytes(config.DiagnoseFile, "{\"diagnose\":1}");
        WriteFileBytes(config.LogFile, "02-03-2024;09:05:07;INFO;Start;Morvane\r\n");
    }
    // The target is UpdateHost followed by LogfileSenderURL, here /morvane/logfilesubmitter.php.
    // Optional files must be set in config and results before this call. Tests that need another
    // folder or host set UpdateHost themselves and call SendLogfile directly.
    bool Send(TestServer& server) {
        config.UpdateHost = server.Url("/morvane/");
        return SendLogfile(config, remote, results);
    }
    // The boundary between the parts stands in the content-type header, so the body cannot be
    // split without it; at() throws if the header did not arrive.
    static std::vector<ReceivedPart> Parts(const ServedRequest& request) {
        return test::ParseMultipart(request.headers.at("content-type"), request.body);
    }
    // Keeps the order of the form, so comparing the result with a list checks the order as well as
    // the presence of the files.
    static std::vector<std::string> FileNames(const ServedRequest& request) {
        std::vector<std::string> names;
        for (const auto& part : Parts(request))
            names.push_back(part.fileName);
        return names;
    }
    // The log lines without date and time: "TAG;label;text".
    std::vector<std::string> Lines() const { return test::WithoutTimes(view.Lines()); }

    // Declared first, so the simulated laptop exists before the other members are constructed and
    // is destroyed after them.
    test::SimLaptop laptop{test::kSmallProfile, test::VersionedOptions()};
    TLogView view;
    TLConfig config;
    TRConfig remote;
    TDiagnoseResults results;
};

TEST_F(ReportTest, AllNineFilesGoInTheirOrderAsFilesParts) {
    WriteStandardFiles();
    // Brings the dsregcmd result into the form; the tests without this setting send four files
    // although its path is filled in.
    config.IsSparesUpdater = true;
    config.EventsFile = Make("PC-01_20240302-090507.events", 300, 'e');
    results.WifiLogfile = Make("wlan-report-latest.html", 200, 'w');
    const std::string failed = Make("PC-01_20240301-170000.log", 100, 'o');
    // The log of an earlier run is not named in config. The upload finds it through this registry
    // value and places it after the WiFi report.
    WriteRegistryKey(RegRoot::CurrentUser, config.RegistryKey, "FailedLog", failed);
    config.SchoolyearLogZip = Make("PC-01_20240302-090507.zip", 400, 'z');
    // This file lives outside the log folder, so the folder made in SetUp does not cover it.
    ForceDirectories("c:\\temp");
    WriteFileBytes(config.DSRegStatsResults, "AzureAdJoined : YES\r\n");
    TestServer server([](const ServedRequest&) { return Answer(200, "OK", "null"); });

    EXPECT_TRUE(Send(server));

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/morvane/logfilesubmitter.php");
    EXPECT_EQ(requests[0].headers.at("user-agent"), kAgent);
    EXPECT_EQ(requests[0].headers.count("cookie"), 0u);
    // The rows stand in the order in which the parts must arrive: address and body first, the
    // current log last.
    const struct {
        std::string path, type;
    } expected[] = {
        {config.AddressFile, "text/plain"},
        {config.BodyFile, "text/plain"},
        {config.DiagnoseFile, "application/json"},
        {config.EventsFile, "text/plain"},
        {results.WifiLogfile, "text/html"},
        {failed, "text/plain"},
        {config.SchoolyearLogZip, "application/zip"},
        {config.DSRegStatsResults, "text/plain"},
        {config.LogFile, "text/plain"},
    };
    const auto parts = Parts(requests[0]);
    // An ASSERT, because the loop below uses the index of a part in the expected table and would
    // read past its end if there were more parts than rows.
    ASSERT_EQ(parts.size(), std::size(expected));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(parts[i].name, "files[]");
        EXPECT_EQ(parts[i].fileName, ExtractFileName(expected[i].path));
        EXPECT_EQ(parts[i].transferEncoding, "binary");
        if (i == 3) {
            EXPECT_EQ(parts[i].contentType, "application/octet-stream") << "unknown extension";
        } else {
            EXPECT_EQ(parts[i].contentType, expected[i].type);
        }
        if (expected[i].path != config.LogFile) {  // the log grows while it is sent
            EXPECT_EQ(parts[i].bytes, *ReadFileBytes(expected[i].path));
        }
    }
    // One line for the whole send: nine files found give no errors, and the reply "null" is not
    // logged as a DEBUG line.
    EXPECT_EQ(Lines(), std::vector<std::string>{"INFO;LogfileUpload01;200 - HTTP/1.1 200 OK"});
}

// The limit is strict: a document of 10 MiB - 1 passes and one of exactly 10 MiB is refused. It
// applies to the running sum: 6 MiB plus 1 MiB makes 7, and a zip of 5 MiB would make 12, so the
// zip stays out with an error line while the upload goes on. The log is exempt: it goes along
// after a document of 10 MiB - 1, and even at 12 MiB by itself.
TEST_F(ReportTest, CheckedFilesStayBelowTenMebibytesTogether) {
    struct Case {
        const char* name;
        std::int64_t diagnose, wifi, zip, log;
        std::vector<std::string> sent;  // beyond address and body
        std::vector<std::string> errors;
    };
    const std::string json = "PC-01_20240302-090507.json", zip = "PC-01_20240302-090507.zip";
    const std::string log = "PC-01_20240302-090507.log", wifi = "wlan-report-latest.html";
    const std::string tooBig = " not added, message to big";
    const Case cases[] = {
        {"document one byte under 10 MiB", 10 * MiB - 1, 0, 0, 100, {json, log}, {}},
        {"document of exactly 10 MiB",
         10 * MiB,
         0,
         0,
         100,
         {log},
         {"ERROR;AddAttachments01;" + std::string(kLogFolder) + json + tooBig}},
        {"6 MiB and 5 MiB with 1 MiB between them",
         6 * MiB,
         1 * MiB,
         5 * MiB,
         100,
         {json, wifi, log},
         {"ERROR;AddAttachments01;" + std::string(kLogFolder) + zip + tooBig}},
        {"a 12 MiB log is still sent", 100, 0, 0, 12 * MiB, {json, log}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view.Clear();
        // Without address and body the sums in the table are exactly those of the listed files. An
        // empty path is passed over without an error line.
        config.AddressFile.clear();
        config.BodyFile.clear();
        WriteFileBytes(config.DiagnoseFile, Bytes(c.diagnose, 'd'));
        WriteFileBytes(config.LogFile, Bytes(c.log, 'l'));
        // A size of 0 in the table means no such file: the path is emptied, which also removes
        // what the previous case left in the field.
        results.WifiLogfile = c.wifi ? Make(wifi, c.wifi, 'w') : "";
        config.SchoolyearLogZip = c.zip ? Make(zip, c.zip, 'z') : "";
        TestServer server([](const ServedRequest&) { return Answer(200, "OK", "null"); });
        EXPECT_TRUE(Send(server));
        ASSERT_EQ(server.Requests().size(), 1u);
        const auto parts = Parts(server.Requests()[0]);
        std::vector<std::string> names;
        for (const auto& part : parts) {
            names.push_back(part.fileName);
            if (part.fileName == json) {
                // A document that is accepted must arrive whole and not cut down to fit the limit.
                EXPECT_EQ(static_cast<std::int64_t>(part.bytes.size()), c.diagnose);
            }
        }
        EXPECT_EQ(names, c.sent);
        std::vector<std::string> errors;
        // Only the error lines are compared; the INFO line about the answer is the same in these
        // cases and is left out.
        for (const auto& line : Lines())
            if (line.rfind("ERROR;", 0) == 0)
                errors.push_back(line);
        EXPECT_EQ(errors, c.errors);
    }
}

TEST_F(ReportTest, WithoutExtraLogsTheFormHoldsAddressBodyDocumentAndLog) {
    WriteStandardFiles();
    TestServer server([](const ServedRequest&) { return Answer(200, "OK", "null"); });
    EXPECT_TRUE(Send(server));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(
        FileNames(server.Requests()[0]),
        (std::vector<std::string>{"20240302-0905.address", "PC-01_20240302-090507.body",
                                  "PC-01_20240302-090507.json", "PC-01_20240302-090507.log"}));
    // rfind with position 0 looks at the start of the line only, so npos means that the line does
    // not begin with ERROR.
    for (const auto& line : Lines())
        EXPECT_EQ(line.rfind("ERROR", 0), std::string::npos) << line;
}

// A file that is named but does not exist costs one error line and its place in the form, not the
// upload: the four standard files still go and the result is true. The error lines follow the
// order of the form, events before dsregcmd, and come before the line about the answer.
TEST_F(ReportTest, MissingNamedFilesAreLoggedAndTheUploadGoesOn) {
    WriteStandardFiles();
    config.IsSparesUpdater = true;
    config.EventsFile = std::string(kLogFolder) + "gone.events";
    TestServer server([](const ServedRequest&) { return Answer(200, "OK", "null"); });
    EXPECT_TRUE(Send(server));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(FileNames(server.Requests()[0]).size(), 4u);
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{
                  "ERROR;AddAttachments02;" + std::string(kLogFolder) + "gone.events not found",
                  "ERROR;AddAttachments02;c:\\temp\\dsregcmdresult.txt not found",
                  "INFO;LogfileUpload01;200 - HTTP/1.1 200 OK",
              }));
}

// One server plays all the answers and chooses by folder, so each case only changes UpdateHost. A
// status of 200 gives true whatever the reply says, and a reply other than "null" is logged as a
// DEBUG line. A 500 gives false and an error line ahead of the status line.
TEST_F(ReportTest, TheAnswerDecidesTheResultAndTheLogLines) {
    WriteStandardFiles();
    TestServer server([](const ServedRequest& r) {
        if (r.target == "/morvane/null/logfilesubmitter.php")
            return Answer(200, "OK", "null");
        if (r.target == "/morvane/ok/logfilesubmitter.php")
            return Answer(200, "OK", "Stored as report 17");
        // The two bytes of \xC3\xA9 are bytes 1000 and 1001 of the reply. A cut at 1000 would
        // split the character, so the log line keeps 999 letters and adds "...".
        if (r.target == "/morvane/long/logfilesubmitter.php")
            return Answer(200, "OK", std::string(999, 'x') + "\xC3\xA9" + std::string(5000, 'y'));
        // The Location has no host and starts at the root, so the second request goes to the same
        // server but outside /morvane/. Status 307 keeps method and body, so the form is sent
        // again.
        if (r.target == "/morvane/moved/logfilesubmitter.php")
            return Answer(307, "Temporary Redirect", "", {"Location: /v2/logfilesubmitter.php"});
        if (r.target == "/v2/logfilesubmitter.php")
            return Answer(200, "OK", "null");
        return Answer(500, "Internal Server Error", "Sending of the logfiles failed!");
    });
    const std::string ok = "INFO;LogfileUpload01;200 - HTTP/1.1 200 OK";
    const struct {
        const char* folder;
        bool result;
        std::vector<std::string> lines;
        std::vector<std::string> targets;
    } cases[] = {
        {"null/", true, {ok}, {"/morvane/null/logfilesubmitter.php"}},
        {"ok/",
         true,
         {ok, "DEBUG;LogfileUpload02;Stored as report 17"},
         {"/morvane/ok/logfilesubmitter.php"}},
        // A long reply is cut before the character that would cross the limit.
        {"long/",
         true,
         {ok, "DEBUG;LogfileUpload02;" + std::string(999, 'x') + "..."},
         {"/morvane/long/logfilesubmitter.php"}},
        {"moved/", true, {ok}, {"/morvane/moved/logfilesubmitter.php", "/v2/logfilesubmitter.php"}},
        {"broken/",
         false,
         {"ERROR;LogfileUpload03;ProtocolError;HTTP/1.1 500 Internal Server Error",
          // The ERROR line brought the level down to INFO, so no DEBUG line follows.
          "INFO;LogfileUpload01;500 - HTTP/1.1 500 Internal Server Error"},
         {"/morvane/broken/logfilesubmitter.php"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        view.Clear();
        // The server keeps the requests of the earlier cases, so this count marks where those of
        // the current case begin.
        const std::size_t before = server.Requests().size();
        config.UpdateHost = server.Url(std::string("/morvane/") + c.folder);
        EXPECT_EQ(SendLogfile(config, remote, results), c.result);
        EXPECT_EQ(Lines(), c.lines);
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size() - before, c.targets.size());
        for (std::size_t i = 0; i < c.targets.size(); ++i) {
            EXPECT_EQ(requests[before + i].target, c.targets[i]);
            EXPECT_EQ(FileNames(requests[before + i]).size(), 4u) << "every request has the form";
        }
    }
}

// Each of the five redirect statuses that point from https to http must end the upload with false.
// The log then holds the refusal and the status of the redirect itself, for example 301, since
// that was the last answer received. The plain server exists only to prove that nothing reached
// it.
TEST_F(ReportTest, AnUploadIsNeverRedirectedFromHttpsToHttp) {
    WriteStandardFiles();
    // The client has to accept the test certificate; otherwise the sends would fail at the TLS
    // handshake and never come to a redirect.
    http::SetExtraCaFile(test::Certs().caFile.string());
    TestServer plain([](const ServedRequest&) { return Answer(200, "OK", "null"); });
    const std::string clear = plain.Url("/morvane/logfilesubmitter.php");
    TestServer secure(
        [&](const ServedRequest& r) {
            // The two named targets must be handled before the status is read from the path:
            // std::stoi would throw on "v2/" or "mov".
            if (r.target == "/morvane/v2/logfilesubmitter.php")
                return Answer(200, "OK", "null");
            if (r.target == "/morvane/moved/logfilesubmitter.php")
                return Answer(307, "Temporary Redirect", "",
                              {"Location: /morvane/v2/logfilesubmitter.php"});
            // "/morvane/" is 9 characters long, so the three characters from position 9 of
            // "/morvane/301/logfilesubmitter.php" are "301".
            const std::string status = r.target.substr(9, 3);
            return Answer(std::stoi(status), "Moved", "", {"Location: " + clear});
        },
        &test::Certs().server);
    for (const char* status : {"301", "302", "303", "307", "308"}) {
        SCOPED_TRACE(status);
        view.Clear();
        config.UpdateHost = secure.Url(std::string("/morvane/") + status + "/");
        EXPECT_FALSE(SendLogfile(config, remote, results));
        EXPECT_EQ(Lines(), (std::vector<std::string>{
                               "ERROR;LogfileUpload03;HttpError;Redirect from https to " + clear +
                                   " refused: it would leave https.",
                               std::string("INFO;LogfileUpload01;") + status + " - HTTP/1.1 " +
                                   status + " Moved"}));
    }
    // Checked after the loop, so one look covers all five statuses.
    EXPECT_TRUE(plain.Requests().empty()) << "nothing of the report went out in clear text";
    // Within https a redirect is still followed.
    config.UpdateHost = secure.Url("/morvane/moved/");
    EXPECT_TRUE(SendLogfile(config, remote, results));
    // The last request on the secure server is the one that followed the redirect, not the one
    // that was answered with 307.
    EXPECT_EQ(secure.Requests().back().target, "/morvane/v2/logfilesubmitter.php");
    http::SetExtraCaFile("");
}

TEST_F(ReportTest, NoAnswerFailsWithStatusMinusOne) {
    WriteStandardFiles();
    // Keeps the wait short and returns as a number in the expected message. TearDown puts the
    // default back.
    http::SetStallTimeout(std::chrono::milliseconds(300));
    // The server takes in the whole request and then sends nothing, so the client runs into the
    // stall timeout.
    TestServer stalled([](const ServedRequest&) { return Reply{"", true}; });
    int closedPort = 0;
    {
        // This server lives only long enough to yield a port number. After the block it is gone,
        // and a connection to that port is refused.
        TestServer gone([](const ServedRequest&) { return Answer(200, "OK", "null"); });
        closedPort = gone.Port();
    }
    const struct {
        const char* name;
        std::string host, error;
    } cases[] = {
        {"server stalls after the upload", stalled.Url("/morvane/"),
         "ERROR;LogfileUpload03;HttpError;The transfer stalled: nothing moved for 300 ms."},
        {"connection refused", "http://127.0.0.1:" + std::to_string(closedPort) + "/morvane/",
         "ERROR;LogfileUpload03;HttpError;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view.Clear();
        config.UpdateHost = c.host;
        EXPECT_FALSE(SendLogfile(config, remote, results));
        const auto lines = Lines();
        ASSERT_EQ(lines.size(), 2u);
        // Compared by its beginning only, because the text after HttpError for a refused
        // connection comes from elsewhere and is not fixed here.
        EXPECT_EQ(lines[0].rfind(c.error, 0), 0u) << lines[0];
        // Without an answer the status is -1 and the status text empty, which leaves the blank at
        // the end of the line.
        EXPECT_EQ(lines[1], "INFO;LogfileUpload01;-1 - ");
    }
    // A stalled upload is not tried again: the server saw one request.
    EXPECT_EQ(stalled.Requests().size(), 1u);
}

TEST_F(ReportTest, AddressAndBodyFilesAreEightBitTextWithoutByteOrderMark) {
    ASSERT_TRUE(CreateAddressFile(config, "j\xC3\xB6rg@example.nl"));
    EXPECT_EQ(config.AddressFile, std::string(kLogFolder) + "20240302-0905.address");
    // The UTF-8 pair C3 B6 becomes the single byte F6. The address stands alone in its file,
    // without a line end.
    EXPECT_EQ(*ReadFileBytes(config.AddressFile), "j\xF6rg@example.nl");
    SaveBodyFile(config, {"Hallo,", "", "WiFi \xE2\x82\xAC kapot"});
    // Each line ends in CR LF, the last one too, and the empty line is kept. The euro sign, three
    // bytes in UTF-8, becomes 80 as in Windows-1252.
    EXPECT_EQ(*ReadFileBytes(config.BodyFile), "Hallo,\r\n\r\nWiFi \x80 kapot\r\n");
    EXPECT_EQ(Lines(), std::vector<std::string>{});
}

TEST_F(ReportTest, WithoutTheLogFolderTheAddressFileFailsAndTheUploadGoesOn) {
    // SetUp has already made the folder, so it is removed again through its real path on the test
    // machine.
    std::filesystem::remove_all(laptop.Native(kLogFolder));
    config.LogFile.clear();
    EXPECT_FALSE(CreateAddressFile(config, "student@example.nl"));
    // The name is stored even though the file could not be written, so the upload that follows
    // meets a path without a file.
    EXPECT_EQ(config.AddressFile, std::string(kLogFolder) + "20240302-0905.address");
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0].rfind("ERROR;CreateAddressFile;FileError;", 0), 0u) << Lines()[0];
    TestServer server([](const ServedRequest&) { return Answer(200, "OK", "null"); });
    EXPECT_TRUE(Send(server));
    ASSERT_EQ(server.Requests().size(), 1u);
    // With no file to attach, the request still goes out with an empty form, and the answer 200
    // still makes the result true.
    EXPECT_TRUE(FileNames(server.Requests()[0]).empty());
}

// The server offers a session cookie with each answer. If the client kept cookies between sends,
// the second request would carry it.
TEST_F(ReportTest, TwoSendsInOneRunShareNoCookies) {
    TestServer server([](const ServedRequest&) {
        return Answer(200, "OK", "null", {"Set-Cookie: PHPSESSID=abc; Path=/"});
    });
    for (int send = 0; send < 2; ++send) {
        WriteStandardFiles();
        EXPECT_TRUE(Send(server));
        // The next round must therefore write the address file anew, and the last check in this
        // test shows that it is again the first part.
        EXPECT_TRUE(DeleteFileAt(config.AddressFile));  // as the send action does
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.headers.count("cookie"), 0u);
        EXPECT_EQ(FileNames(request).front(), "20240302-0905.address");
    }
}

// The extension alone decides, in upper or lower case; no file is opened, as these names do not
// exist. A name without an extension or with one not in the list gets application/octet-stream.
TEST(ReportContentTypeTest, ByExtensionInAnyLetterCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\x\\a.LOG", "text/plain"},
        {"a.json", "application/json"},
        {"b.zip", "application/zip"},
        {"wlan-report.html", "text/html"},
        {"x.address", "text/plain"},
        {"noext", "application/octet-stream"},
        {"c.evtx", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases)
        EXPECT_EQ(ReportContentType(name), type) << name;
}

}  // namespace
}  // namespace mv
