/*
 * Starts a real support server and checks it from three sides: the answers it sends, what its
 * store and data folder hold afterwards, and what it logs. The fixture gives each of its tests an
 * empty temporary data folder with a server on it. Tests that need a restart or other settings
 * destroy that server first, because a data folder takes one server at a time. Staff tests first
 * sign in and then send the session cookie with their requests, while malformed uploads are
 * written byte by byte to a socket. Cleaning up and logging may follow the answer, so such effects
 * are polled for with Eventually.
 */
#include "support_server.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>

#include "core/json.h"
#include "crypto.h"
#include "html.h"
#include "server_test_support.h"
#include "test_server.h"

namespace mv::server::test {
namespace {

// The sign-in forms below send this text URL-encoded, as correct+horse+battery+staple, and the log
// test searches for the word "horse". A change here must be made in those places too.
constexpr const char* kPassword = "correct horse battery staple";
constexpr const char* kAgent = "Brevold;1.0.21.3;LAPTOP-7;141503";

// One hash for the whole run: making it takes a moment.
const std::string& PasswordHash() {
    // A static local is initialised on the first call, so test runs that never ask for the hash do
    // not pay for it, and the returned reference stays valid until the program ends.
    static const std::string hash = HashPassword(kPassword);
    return hash;
}

// The order matters, because tests change or compare parts by index: 0 is the sender's address, 1
// the description, 2 the JSON document and 3 the log. With a log of 300000 letters the request
// still fits within the fixture's limit of 1 << 20 bytes.
std::vector<Part> ReportParts() {
    return {
        {"files[]", "LAPTOP-7_20261215-1415.address", "student@example.nl"},
        {"files[]", "LAPTOP-7_20261215-1415.body", "Wifi drops <b>every</b> minute\r\n"},
        {"files[]", "LAPTOP-7_20261215-1415.json",
         R"({"Computer":{"Name":"LAPTOP-7","Memory":8},"Network":{"Adapters":[{"Name":"<Wi-Fi>"}]},"Version":"1.0"})",
         "application/json"},
        {"files[]", "LAPTOP-7_20261215-1415.log", std::string(300000, 'L') + "\x00\xff end"},
    };
}

// Holds the data folder and the server on it. Because the folder outlives the server object, a
// test can stop the server, change files and start another one on what is left.
class SupportServerTest : public ::testing::Test {
  protected:
    // Every server made from these settings uses the fixture's one data folder, which is what lets
    // a restart find the earlier reports. With `staff` false the password hash stays unset, and
    // the server then turns its staff pages off.
    Settings MakeSettings(bool staff = true) const {
        Settings s;
        s.plainHttp = true;
        s.data = data.path;
        // One second keeps the test of a stalled upload short, since that test has to sit through
        // the whole time-out.
        s.readTimeoutSeconds = 1;
        // 1048576 bytes for the whole request. A file of exactly that size is therefore already
        // too much, as the multipart headers and boundaries come on top of it.
        s.maxRequestBytes = 1 << 20;
        if (staff)
            s.staffPasswordHash = PasswordHash();
        return s;
    }
    // The new server is built before the assignment destroys the old one. With a server still
    // running on the folder the new one would be refused with StoreError, so call server.reset()
    // before a second Start.
    void Start(bool staff = true) { server = std::make_unique<RunningServer>(MakeSettings(staff)); }
    void SetUp() override { Start(); }

    // `folder` is the first part of the path and becomes the report's channel. The agent is always
    // kAgent; a test that needs another computer name calls PostParts itself.
    Answer Upload(const std::vector<Part>& parts, const std::string& folder = "morvane") {
        return PostParts(server->Url("/" + folder + "/logfilesubmitter.php"), parts,
                         WithAgent(kAgent));
    }
    // A request no ordinary client sends; only the status is read.
    Answer RawPost(const std::string& contentType, const std::string& body) {
        const int fd = Connect(server->Port());
        // Content-Length is computed from the body, so the HTTP request is complete and only its
        // content can be at fault. "Connection: close" makes the server end the connection after
        // its answer, which lets ReadAll return.
        SendAll(fd, "POST /morvane/logfilesubmitter.php HTTP/1.1\r\nHost: x\r\nContent-Type: " +
                        contentType + "\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body);
        const std::string raw = ReadAll(fd);
        ::close(fd);
        // "HTTP/1.1 " is 9 characters long, so the three digits of the status start at index 9.
        // When nothing valid came back, the status keeps the value a fresh Answer has.
        Answer answer;
        if (raw.starts_with("HTTP/1.1 "))
            answer.status = std::stol(raw.substr(9, 3));
        // The first empty line ends the headers; its 4 bytes are skipped to reach the body.
        if (const std::size_t end = raw.find("\r\n\r\n"); end != std::string::npos)
            answer.body = raw.substr(end + 4);
        return answer;
    }
    // Nothing of a refused upload is kept: no row, no file, nothing staged.
    void ExpectNothingStored() {
        // The row and the report files are checked at once, but the staging folder gets time,
        // since the server may still be removing it when the client already has its answer. The
        // last check is stricter than a list of files: is_empty also fails on an empty subfolder
        // left behind.
        EXPECT_TRUE(server->Server().Reports().Reports("", 10, 0).empty());
        EXPECT_TRUE(FilesUnder(data.path / "reports").empty());
        EXPECT_TRUE(Eventually([&] { return FilesUnder(data.path / "incoming").empty(); }));
        EXPECT_TRUE(fs::is_empty(data.path / "incoming"));
    }
    // Signs in; returns the session cookie ("mv_staff=...") and the page's CSRF token.
    std::pair<std::string, std::string> SignIn() {
        // The sign-in form sets a token as the cookie mv_signin, and the post must carry it twice,
        // as that cookie and as the field csrf. The answer then sets the session cookie mv_staff,
        // and a staff page opened with it holds the session's own CSRF token, which differs in
        // purpose from the form's.
        const Answer form = Get(server->Url("/staff/login"));
        const std::string token = CookieFrom(form, "mv_signin");
        const Answer done = PostForm(server->Url("/staff/login"),
                                     "csrf=" + token + "&password=correct+horse+battery+staple",
                                     WithCookies("mv_signin=" + token));
        EXPECT_EQ(done.status, 303);
        const std::string session = CookieFrom(done, "mv_staff");
        const Answer page = Get(server->Url("/staff/reports"), WithCookies("mv_staff=" + session));
        // The searched text is 19 characters long, hence at + 19 below, where the token's 64
        // characters begin.
        const std::size_t at = page.body.find("name=\"csrf\" value=\"");
        EXPECT_NE(at, std::string::npos);
        return {"mv_staff=" + session, page.body.substr(at + 19, 64)};
    }
    // Reads the value of a cookie that stands first in the Set-Cookie header, and gives an empty
    // string when another cookie or none is there. For "mv_staff=abc; HttpOnly" the semicolon is
    // at 12 and the name has 8 characters, so 12 - 8 - 1 = 3 characters are taken from index 9:
    // "abc".
    static std::string CookieFrom(const Answer& a, const std::string& name) {
        const std::string header = a.Header("set-cookie");
        if (!header.starts_with(name + "="))
            return {};
        return header.substr(name.size() + 1, header.find(';') - name.size() - 1);
    }

    // Declared before the server, because members are destroyed in reverse order: the server
    // closes its database before the folder under it is removed.
    TempDir data;
    std::unique_ptr<RunningServer> server;
};

// The first part of the path picks the folder under the data folder, so the live and the stage
// programs get different files from one server. A folder name that is not served gives 404.
TEST_F(SupportServerTest, EachProgramFolderServesItsOwnConfiguration) {
    WriteFile(data.path / "morvane" / "config.ini", "[diagnose]\r\nVersion=1.0.21.3\r\n");
    WriteFile(data.path / "morvane_stage" / "config.ini", "[diagnose]\r\nVersion=1.0.22.0\r\n");
    const Answer live = Get(server->Url("/morvane/showconfig.php"));
    EXPECT_EQ(live.status, 200);
    EXPECT_EQ(live.body, "[diagnose]\r\nVersion=1.0.21.3\r\n");
    const Answer stage = Get(server->Url("/morvane_stage/showconfig.php"));
    EXPECT_EQ(stage.status, 200);
    EXPECT_EQ(stage.body, "[diagnose]\r\nVersion=1.0.22.0\r\n");
    // Staff edit the file in place; the next request sees the change.
    WriteFile(data.path / "morvane" / "config.ini", "[diagnose]\r\nVersion=1.0.23.0\r\n");
    EXPECT_EQ(Get(server->Url("/morvane/showconfig.php")).body,
              "[diagnose]\r\nVersion=1.0.23.0\r\n");
    EXPECT_EQ(Get(server->Url("/other/showconfig.php")).status, 404);
}

// An empty file counts as no configuration: the programs get a 404 instead of a success with
// nothing in it.
TEST_F(SupportServerTest, MissingOrEmptyConfigurationIsNotFound) {
    EXPECT_EQ(Get(server->Url("/morvane/showconfig.php")).status, 404);
    WriteFile(data.path / "morvane" / "config.ini", "");
    EXPECT_EQ(Get(server->Url("/morvane/showconfig.php")).status, 404);
}

// A configuration that is there but cannot be read is the server's fault, logged with the
// system's reason, never "no configuration is kept".
TEST_F(SupportServerTest, AConfigurationThatCannotBeReadIsAFaultWithItsReason) {
    // A folder with the file's name exists and yet cannot be read as a file, whatever rights the
    // tests run with. Taking away read permission would not do the same for root.
    fs::create_directories(data.path / "morvane" / "config.ini");
    const Answer answer = Get(server->Url("/morvane/showconfig.php"));
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body.find("No configuration"), std::string::npos);
    const std::string log = server->Log();
    EXPECT_NE(log.find("ERROR cannot read " + (data.path / "morvane" / "config.ini").string() +
                       ": Is a directory"),
              std::string::npos)
        << log;
}

TEST_F(SupportServerTest, UploadIsStoredWithItsFieldsFilesAndHashes) {
    const std::vector<Part> parts = ReportParts();
    // Sent to the stage folder and not to the default one, so that the channel checked below must
    // come from the path.
    const Answer answer = Upload(parts, "morvane_stage");
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "null");

    // The list supplies the id and FindReport the full report with its files; both have to agree
    // that one report was stored.
    const auto reports = server->Server().Reports().Reports("", 10, 0);
    ASSERT_EQ(reports.size(), 1u);
    const auto report = server->Server().Reports().FindReport(reports[0].id);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->channel, "morvane_stage");
    EXPECT_EQ(report->clientAddress, "127.0.0.1");
    EXPECT_EQ(report->userAgent, kAgent);
    EXPECT_EQ(report->programVersion, "1.0.21.3");
    EXPECT_EQ(report->computerName, "LAPTOP-7");
    EXPECT_EQ(report->clientTime, "141503");
    EXPECT_EQ(report->sender, "student@example.nl");
    EXPECT_EQ(report->description, "Wifi drops <b>every</b> minute\r\n");
    // 19 is the length of a time written as "2026-12-15 14:15:03". The value itself depends on the
    // clock and is not compared.
    EXPECT_EQ(report->received.size(), 19u);
    ASSERT_EQ(report->files.size(), parts.size());
    const fs::path folder = server->Server().Reports().ReportFolder(*report);
    // Index by index: the files must keep the order in which they were sent, and each must have
    // the size and hash of its bytes as well as the same content on disk.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(report->files[i].name, parts[i].fileName);
        EXPECT_EQ(report->files[i].size, parts[i].data.size());
        EXPECT_EQ(report->files[i].sha256, Sha256Hex(parts[i].data));
        EXPECT_EQ(report->files[i].contentType, parts[i].contentType);
        EXPECT_EQ(ReadFile(folder / parts[i].fileName), parts[i].data);
    }
    // Counting the files catches extra ones that the loop above would not notice. The staging
    // folder is checked without waiting, so it must be empty by the time the client has its
    // answer.
    EXPECT_EQ(FilesUnder(data.path / "reports").size(), parts.size());
    EXPECT_TRUE(FilesUnder(data.path / "incoming").empty());
    // The log tells where the report went.
    EXPECT_NE(server->Log().find("stored report 1 with 4 files in " + folder.string()),
              std::string::npos)
        << server->Log();
}

TEST_F(SupportServerTest, TextsInTheWindowsCodePageAreReadAsSuch) {
    // The programs write the address and the description in the laptop's 8-bit code page.
    ASSERT_EQ(Upload({{"files[]", "PC.address", "\xe9l\xe8ve@school.nl"},
                      {"files[]", "PC.body", "Caf\xc3\xa9 wifi"},
                      {"files[]", "r\xe9sum\xe9.log", "x"}})
                  .status,
              200);
    // The first report in a new database has id 1, and several tests below rely on that after a
    // single upload.
    const auto report = server->Server().Reports().FindReport(1);
    ASSERT_TRUE(report);
    // The byte E9 followed by a plain letter is not valid UTF-8, so the text is taken as the code
    // page and é becomes C3 A9. The description is already valid UTF-8, and converting it again
    // would spoil it.
    EXPECT_EQ(report->sender, "\xc3\xa9l\xc3\xa8ve@school.nl");
    EXPECT_EQ(report->description, "Caf\xc3\xa9 wifi");  // UTF-8 stays as it is
    ASSERT_EQ(report->files.size(), 3u);
    // File names go through the same conversion, so the name on disk is UTF-8 as well.
    EXPECT_EQ(report->files[2].name, "r\xc3\xa9sum\xc3\xa9.log");
    // The stored file keeps the bytes that were sent.
    EXPECT_EQ(ReadFile(server->Server().Reports().ReportFolder(*report) / "PC.address"),
              "\xe9l\xe8ve@school.nl");
}

TEST_F(SupportServerTest, SameNamesAreBothKeptAndFolderPartsDropped) {
    // The first two names differ in letter case alone, and the third carries a Windows folder,
    // which a Linux system would take as part of the file name.
    ASSERT_EQ(Upload({{"files[]", "a.log", "first"},
                      {"files[]", "A.log", "second"},
                      {"files[]", "C:\\logs\\x", "third"}})
                  .status,
              200);
    const auto report = server->Server().Reports().FindReport(1);
    ASSERT_TRUE(report);
    ASSERT_EQ(report->files.size(), 3u);
    EXPECT_EQ(report->files[0].name, "a.log");
    // Names are compared without regard to case, so "A.log" clashes with "a.log" and gets a number
    // before its extension. It keeps its own capital, and without the renaming one file could
    // overwrite the other on a file system that ignores case.
    EXPECT_EQ(report->files[1].name, "A (2).log");
    EXPECT_EQ(report->files[2].name, "x");
    const fs::path folder = server->Server().Reports().ReportFolder(*report);
    EXPECT_EQ(ReadFile(folder / "a.log"), "first");
    EXPECT_EQ(ReadFile(folder / "A (2).log"), "second");
    EXPECT_EQ(ReadFile(folder / "x"), "third");
    EXPECT_EQ(FilesUnder(data.path / "reports").size(), 3u);
}

TEST_F(SupportServerTest, UploadAsAWindowsClientWritesItIsStored) {
    // The programs send a transfer encoding with every part, which must not matter.
    const std::string body = MultipartBody({{"files[]", "PC_1.log", "log line\r\n"}}, "b0undary");
    // Written to a socket, with the boundary and every header under the test's control, instead of
    // by the client library that Upload uses.
    const int fd = Connect(server->Port());
    ASSERT_GE(fd, 0);
    SendAll(fd, "POST /morvane/logfilesubmitter.php HTTP/1.1\r\nHost: x\r\nUser-Agent: " +
                    std::string(kAgent) +
                    "\r\nContent-Type: multipart/form-data; boundary=b0undary\r\n"
                    "Content-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    const std::string answer = ReadAll(fd);
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    // The body must be exactly "null" right after the empty line. Chunk sizes or a line break at
    // the end would fail here.
    EXPECT_TRUE(answer.ends_with("\r\n\r\nnull")) << answer;
    const auto report = server->Server().Reports().FindReport(1);
    ASSERT_TRUE(report);
    ASSERT_EQ(report->files.size(), 1u);
    EXPECT_EQ(report->files[0].sha256, Sha256Hex("log line\r\n"));
}

TEST_F(SupportServerTest, BadUploadsAreRefusedAndStoreNothing) {
    const std::string url = server->Url("/morvane/logfilesubmitter.php");
    // The requests are sent while this array is being filled, one after another; the loop below
    // merely compares the answers. Several cases put a good file before or after the bad one, so
    // refusing one part must also drop the files already accepted from the same request.
    const struct {
        const char* what;
        Answer answer;
        long status;
    } cases[] = {
        {"not multipart", PostForm(url, "files[]=x"), 415},
        {"another field name", PostParts(url, {{"files[]", "a.log", "a"}, {"file", "b.log", "b"}}),
         400},
        {"over the limit", PostParts(url, {{"files[]", "big.log", std::string(1 << 20, 'x')}}),
         413},
        {"a name that leaves nothing",
         PostParts(url, {{"files[]", "a.log", "a"}, {"files[]", "logs/", "b"}}), 400},
        {"a name that leaves its folder (Windows)",
         PostParts(url, {{"files[]", "a.log", "a"}, {"files[]", "..\\..\\x", "b"}}), 400},
        {"a name that leaves its folder (Linux)",
         PostParts(url, {{"files[]", "logs/../x.log", "b"}, {"files[]", "a.log", "a"}}), 400},
        {"a name that is the parent folder",
         PostParts(url, {{"files[]", "a.log", "a"}, {"files[]", "..", "b"}}), 400},
        {"no file name", PostParts(url, {{"files[]", "", "a"}}), 400},
        {"no parts", RawPost("multipart/form-data; boundary=none", "--none--\r\n"), 400},
        {"too many parts",
         RawPost("multipart/form-data; boundary=many",
                 MultipartBody(std::vector<Part>(101, {"files[]", "a.log", ""}), "many")),
         400},
        {"no boundary", RawPost("multipart/form-data", MultipartBody({{"files[]", "a", "a"}}, "b")),
         400},
    };
    // The refusal also needs a text, so that whoever reads the answer learns more than a number.
    for (const auto& c : cases) {
        EXPECT_EQ(c.answer.status, c.status) << c.what;
        EXPECT_FALSE(c.answer.body.empty()) << c.what;
    }
    // One check after all cases is enough, because anything that one of them left behind would
    // still be there.
    ExpectNothingStored();
}

TEST_F(SupportServerTest, TruncatedBodyIsRefusedAndStoresNothing) {
    const std::string body = MultipartBody(ReportParts(), "cut");
    const int fd = Connect(server->Port());
    ASSERT_GE(fd, 0);
    // Content-Length announces the whole body while half of it is sent, so the server keeps
    // waiting for the rest.
    SendAll(fd,
            "POST /morvane/logfilesubmitter.php HTTP/1.1\r\nHost: x\r\n"
            "Content-Type: multipart/form-data; boundary=cut\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, body.size() / 2));
    // The client stops sending but stays: after the read time-out (1 s here) the
    // connection is closed.
    const std::string answer = ReadAll(fd);
    ::close(fd);
    // The client gets no answer, just a closed connection; the status 408 is found in the log
    // alone.
    EXPECT_EQ(answer, "");
    EXPECT_TRUE(Eventually(
        [&] { return server->Log().find("logfilesubmitter.php 408") != std::string::npos; }));
    ExpectNothingStored();
}

TEST_F(SupportServerTest, BodyWithoutItsClosingBoundaryIsRefused) {
    std::string body = MultipartBody({{"files[]", "a.log", "a"}}, "open");
    // Cuts the body just before its closing boundary. Content-Length is taken from the shortened
    // body, so the HTTP request is complete and the multipart parser is the one that has to notice
    // the missing end.
    body.resize(body.rfind("--open--"));
    const int fd = Connect(server->Port());
    ASSERT_GE(fd, 0);
    SendAll(fd,
            "POST /morvane/logfilesubmitter.php HTTP/1.1\r\nHost: x\r\n"
            "Content-Type: multipart/form-data; boundary=open\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    const std::string answer = ReadAll(fd);
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer;
    ExpectNothingStored();
}

TEST_F(SupportServerTest, BodiesWithoutALengthAreRefusedUnread) {
    // Their size is not known up front, so the request limit could not hold.
    for (const char* path :
         {"/morvane/logfilesubmitter.php", "/morvane/pondrel.php", "/staff/login"}) {
        const std::string body = MultipartBody({{"files[]", "a.log", "a"}}, "chunk");
        std::ostringstream chunked;
        // One chunk holding the whole body: its size in hexadecimal, the bytes, and then a chunk
        // of size 0 that ends the body. The request is well formed, so the 411 is for the missing
        // length alone.
        chunked << std::hex << body.size() << "\r\n" << body << "\r\n0\r\n\r\n";
        const int fd = Connect(server->Port());
        ASSERT_GE(fd, 0);
        SendAll(fd, std::string("POST ") + path +
                        " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                        "Content-Type: multipart/form-data; boundary=chunk\r\n\r\n" +
                        chunked.str());
        const std::string answer = ReadAll(fd);
        ::close(fd);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 411")) << path << answer;
    }
    ExpectNothingStored();
    // ExpectNothingStored looks at reports; the login form was among the paths tried, so its table
    // is checked as well.
    EXPECT_TRUE(server->Server().Reports().Logins(10, 0).empty());
}

TEST_F(SupportServerTest, WhatFollowsARefusedBodyIsNeverTakenForARequest) {
    // The part is refused before the body is read to its end; the rest must not be
    // served as a request of its own.
    const std::string smuggled = "GET /morvane/downloads/x HTTP/1.1\r\nHost: x\r\n\r\n";
    // The field name "file" is refused as soon as the part's header is read, with 100000 bytes of
    // it still to come. The second request follows directly behind the multipart body.
    const std::string body =
        MultipartBody({{"file", "a.log", std::string(100000, 'a')}}, "s") + smuggled;
    const int fd = Connect(server->Port());
    ASSERT_GE(fd, 0);
    // Content-Length leaves out the second request, so by the rules of HTTP it would be the next
    // one on this connection. "Connection: close" is not sent, because it would stop the server
    // from reading on and the test would prove nothing.
    SendAll(fd,
            "POST /morvane/logfilesubmitter.php HTTP/1.1\r\nHost: x\r\n"
            "Content-Type: multipart/form-data; boundary=s\r\nContent-Length: " +
                std::to_string(body.size() - smuggled.size()) + "\r\n\r\n" + body);
    const std::string answer = ReadAll(fd);
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer;
    // The search starts at index 1 to pass over the first status line; a second one would mean
    // that the trailing bytes were answered.
    EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;
    // The log is polled for the refusal first. Looking for the absent path before anything was
    // logged would succeed for the wrong reason.
    EXPECT_TRUE(Eventually([&] { return server->Log().find(" 400 ") != std::string::npos; }));
    EXPECT_EQ(server->Log().find("/downloads/x"), std::string::npos) << server->Log();
    ExpectNothingStored();
}

TEST_F(SupportServerTest, ConnectionCutMidUploadLeavesNoReport) {
    const std::string body = MultipartBody(ReportParts(), "gone");
    const int fd = Connect(server->Port());
    ASSERT_GE(fd, 0);
    // All but the last 100 bytes are sent: the first three files are complete and the long log is
    // under way, which is the state the next wait looks for.
    SendAll(fd,
            "POST /morvane/logfilesubmitter.php HTTP/1.1\r\nHost: x\r\n"
            "Content-Type: multipart/form-data; boundary=gone\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, body.size() - 100));
    // Wait until the first files are being written, then go away.
    EXPECT_TRUE(Eventually([&] { return FilesUnder(data.path / "incoming").size() >= 3; }));
    ::close(fd);
    // A connection that the client closes is logged as 400, unlike a client that stays silent,
    // which is logged as 408.
    EXPECT_TRUE(Eventually(
        [&] { return server->Log().find("logfilesubmitter.php 400") != std::string::npos; }));
    ExpectNothingStored();
}

TEST_F(SupportServerTest, AnUploadTheServerCannotWriteIsAServerFault) {
    // With a plain file in the place of the folder, no staging folder can be made below it, so the
    // upload fails on the server's side although the request is good. The client is told a general
    // sentence, and the cause goes to the log.
    fs::remove_all(data.path / "incoming");
    WriteFile(data.path / "incoming", "a file where the staging folder belongs");
    const Answer answer = Upload(ReportParts());
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, "The server could not complete the request.\n");
    EXPECT_TRUE(server->Server().Reports().Reports("", 10, 0).empty());
    EXPECT_TRUE(FilesUnder(data.path / "reports").empty());
    EXPECT_TRUE(Eventually([&] { return server->Log().find("ERROR ") != std::string::npos; }));
}

TEST_F(SupportServerTest, PondrelFormIsStored) {
    // Form encoding has to be undone before storing: %3A is a colon and + is a space, so
    // "Library+2nd+floor" is kept as "Library 2nd floor".
    const Answer answer = PostForm(server->Url("/morvane/pondrel.php"),
                                   "date=2026-12-15&time=14%3A15%3A03&computername=SPARE-12"
                                   "&location=Library+2nd+floor&user=jdoe&usertype=admin",
                                   WithAgent("Pondrel;1.0.21;SPARE-12;141503"));
    EXPECT_EQ(answer.status, 200);
    const auto logins = server->Server().Reports().Logins(10, 0);
    ASSERT_EQ(logins.size(), 1u);
    // The values are stored as the texts that came in. The date and time are not parsed, which is
    // why "d" and "t" are accepted further down.
    EXPECT_EQ(logins[0].channel, "morvane");
    EXPECT_EQ(logins[0].date, "2026-12-15");
    EXPECT_EQ(logins[0].time, "14:15:03");
    EXPECT_EQ(logins[0].computerName, "SPARE-12");
    EXPECT_EQ(logins[0].location, "Library 2nd floor");
    EXPECT_EQ(logins[0].user, "jdoe");
    EXPECT_EQ(logins[0].userType, "admin");
    EXPECT_EQ(logins[0].userAgent, "Pondrel;1.0.21;SPARE-12;141503");
    EXPECT_EQ(logins[0].clientAddress, "127.0.0.1");

    // An empty location is a valid registration; a missing field or another body is not.
    EXPECT_EQ(PostForm(server->Url("/morvane_stage/pondrel.php"),
                       "date=d&time=t&computername=c&location=&user=u&usertype=user")
                  .status,
              200);
    EXPECT_EQ(PostForm(server->Url("/morvane/pondrel.php"), "date=d&time=t&computername=c").status,
              400);
    EXPECT_EQ(PostParts(server->Url("/morvane/pondrel.php"), {{"date", "d", "x"}}).status, 415);
    // The first registration and the one with the empty location make two; the two refused
    // requests added none.
    EXPECT_EQ(server->Server().Reports().Logins(10, 0).size(), 2u);
}

TEST_F(SupportServerTest, DownloadsComeWithTheirLength) {
    const std::string installer(200000, 'M');
    WriteFile(data.path / "morvane" / "downloads" / "MorvaneSetup.exe", installer);
    // This file lies one level above the downloads folder, where the encoded "../" below would
    // reach it if the decoded name were used as a path. The answer is the same 404 as for a file
    // that does not exist.
    WriteFile(data.path / "morvane" / "secret.txt", "not for download");
    const Answer answer = Get(server->Url("/morvane/downloads/MorvaneSetup.exe"));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.Header("content-length"), std::to_string(installer.size()));
    EXPECT_EQ(answer.body, installer);
    EXPECT_EQ(Get(server->Url("/morvane_stage/downloads/MorvaneSetup.exe")).status, 404);
    EXPECT_EQ(Get(server->Url("/morvane/downloads/..%2Fsecret.txt")).status, 404);
    EXPECT_EQ(Get(server->Url("/morvane/downloads/%2E%2E")).status, 404);
    EXPECT_EQ(Get(server->Url("/morvane/downloads/nothing.exe")).status, 404);
}

TEST_F(SupportServerTest, StaffPagesNeedASession) {
    // A report must exist first, or the pages would have nothing to hold back and the check for
    // the sender's address would prove nothing.
    ASSERT_EQ(Upload(ReportParts()).status, 200);
    // To the sign-in, which leads back to the page asked for.
    const struct {
        const char* path;
        const char* signIn;
    } cases[] = {
        {"/staff/", "/staff/login?next=%2Fstaff%2F"},
        {"/staff/reports", "/staff/login?next=%2Fstaff%2Freports"},
        {"/staff/reports/1", "/staff/login?next=%2Fstaff%2Freports%2F1"},
        {"/staff/reports/1/files/0", "/staff/login?next=%2Fstaff%2Freports%2F1%2Ffiles%2F0"},
        {"/staff/logins?page=2", "/staff/login?next=%2Fstaff%2Flogins%3Fpage%3D2"},
    };
    for (const auto& c : cases) {
        // A session the server does not know is treated like no session at all. The redirect
        // carries the full address including its query, percent-encoded, so "?page=2" survives the
        // sign-in.
        for (const char* cookie : {"", "mv_staff=0123456789abcdef"}) {
            const Answer answer = Get(server->Url(c.path), WithCookies(cookie));
            EXPECT_EQ(answer.status, 303) << c.path;
            EXPECT_EQ(answer.Header("location"), c.signIn) << c.path;
            EXPECT_EQ(answer.body.find("student@example.nl"), std::string::npos) << c.path;
        }
    }
}

TEST_F(SupportServerTest, SignInLeadsBackToTheStaffPageAskedForAndNowhereElse) {
    ASSERT_EQ(Upload(ReportParts()).status, 200);
    const Answer asked = Get(server->Url("/staff/reports/1"));
    ASSERT_EQ(asked.Header("location"), "/staff/login?next=%2Fstaff%2Freports%2F1");
    // Follows the redirect by hand and checks that the address is decoded again when it is put
    // into the form's hidden field.
    const Answer form = Get(server->Url(asked.Header("location")));
    EXPECT_NE(form.body.find("<input type=\"hidden\" name=\"next\" value=\"/staff/reports/1\">"),
              std::string::npos);
    // The first two lead to staff pages and are kept. The others fall back to /staff/laptops: a
    // full address, one starting with two slashes, which a browser reads as another host, one with
    // a backslash, which browsers treat like a slash, and one whose line break would begin a new
    // header.
    const struct {
        const char* next;  // as the form sends it
        const char* location;
    } cases[] = {
        {"%2Fstaff%2Freports%2F1", "/staff/reports/1"},
        {"%2Fstaff%2Flaptops%3Ffinding%3Dwrong-time-zone",
         "/staff/laptops?finding=wrong-time-zone"},
        {"https%3A%2F%2Fevil.example%2F", "/staff/laptops"},
        {"%2F%2Fevil.example%2Fstaff", "/staff/laptops"},
        {"%2F%5Cevil.example", "/staff/laptops"},
        {"%2Fstaff%2Freports%0D%0ASet-Cookie%3A+x%3D1", "/staff/laptops"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.next);
        // Each case fetches its own form and token, so the outcome does not depend on the sign-ins
        // before it.
        const Answer page = Get(server->Url("/staff/login"));
        const std::string token = CookieFrom(page, "mv_signin");
        const Answer in =
            PostForm(server->Url("/staff/login"),
                     "csrf=" + token + "&password=correct+horse+battery+staple&next=" + c.next,
                     WithCookies("mv_signin=" + token));
        EXPECT_EQ(in.status, 303);
        EXPECT_EQ(in.Header("location"), c.location);
    }
    // An outside address in the sign-in page's own address is not put into its form.
    const Answer outside = Get(server->Url("/staff/login?next=https%3A%2F%2Fevil.example%2F"));
    EXPECT_EQ(outside.body.find("evil.example"), std::string::npos);
}

TEST_F(SupportServerTest, SignInChecksTheFormTokenAndThePassword) {
    const Answer form = Get(server->Url("/staff/login"));
    EXPECT_EQ(form.status, 200);
    const std::string token = CookieFrom(form, "mv_signin");
    ASSERT_EQ(token.size(), 64u);
    // The token in the cookie is also in the page, which is how the form comes to send it back.
    EXPECT_NE(form.body.find(token), std::string::npos);
    const std::string url = server->Url("/staff/login");
    const std::string good = "password=correct+horse+battery+staple";
    // Without the cookie, with another token, with the wrong password: no session.
    EXPECT_EQ(PostForm(url, "csrf=" + token + "&" + good).status, 403);
    // The token has the right length but differs from the cookie, so a check of its presence or
    // length would not be enough to refuse it.
    EXPECT_EQ(PostForm(url, "csrf=" + std::string(64, 'a') + "&" + good,
                       WithCookies("mv_signin=" + token))
                  .status,
              403);
    const Answer wrong =
        PostForm(url, "csrf=" + token + "&password=guess", WithCookies("mv_signin=" + token));
    EXPECT_EQ(wrong.status, 403);
    EXPECT_NE(wrong.body.find("Wrong password"), std::string::npos);
    EXPECT_EQ(CookieFrom(wrong, "mv_staff"), "");

    // The same token is used again after the wrong password: a failed try does not use up the
    // form. Without a `next` field the sign-in leads to /staff/laptops.
    const Answer right =
        PostForm(url, "csrf=" + token + "&" + good, WithCookies("mv_signin=" + token));
    EXPECT_EQ(right.status, 303);
    EXPECT_EQ(right.Header("location"), "/staff/laptops");
    const std::string cookie = right.Header("set-cookie");
    // HttpOnly keeps the cookie from scripts and SameSite=Strict from requests that other sites
    // start. Secure is set here although this test server speaks plain HTTP.
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("Secure"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    EXPECT_EQ(CookieFrom(right, "mv_staff").size(), 64u);
}

TEST_F(SupportServerTest, StaffSeeReportsNewestFirstAndSearch) {
    ASSERT_EQ(Upload(ReportParts()).status, 200);
    std::vector<Part> other = ReportParts();
    // The second report differs from the first in its sender and in the computer name of its
    // agent; its file names and JSON document still say LAPTOP-7. The searches below can therefore
    // tell the two apart by those two fields alone.
    other[0].data = "teacher@example.nl";
    ASSERT_EQ(PostParts(server->Url("/morvane/logfilesubmitter.php"), other,
                        WithAgent("Brevold;1.0.21.3;SPARE-3;090000"))
                  .status,
              200);
    const auto [cookie, csrf] = SignIn();
    const Answer list = Get(server->Url("/staff/reports"), WithCookies(cookie));
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(list.Header("cache-control"), "no-store");
    // Positions in the page stand for the order of the rows: the report that was sent last must
    // come first.
    const std::size_t newer = list.body.find("SPARE-3"), older = list.body.find("LAPTOP-7");
    ASSERT_NE(newer, std::string::npos);
    ASSERT_NE(older, std::string::npos);
    EXPECT_LT(newer, older);

    // %25 decodes to "%", which like "_" is a wildcard in SQL's LIKE. Both must be looked for
    // literally and match neither report. The files' names do contain "_", so this also shows that
    // a search does not look at file names.
    const struct {
        const char* query;
        bool spare, laptop;
    } searches[] = {
        {"spare", true, false},  {"teacher%40", true, false}, {"student", false, true},
        {"LAPTOP", false, true}, {"%25", false, false},       {"_", false, false},
    };
    for (const auto& s : searches) {
        const Answer found =
            Get(server->Url("/staff/reports?q=" + std::string(s.query)), WithCookies(cookie));
        // The search box shows the query; the rows are the matches.
        EXPECT_EQ(found.body.find("<td>SPARE-3</td>") != std::string::npos, s.spare) << s.query;
        EXPECT_EQ(found.body.find("<td>LAPTOP-7</td>") != std::string::npos, s.laptop) << s.query;
    }
}

// Reports with the code the program made: the same code again (the answer to the first
// try was lost) is answered as a success and stores nothing new.
std::vector<Part> CodedParts(const std::string& code, const std::string& sender) {
    // Changes the sender and the JSON document of the usual report. Uploads with the same code but
    // different senders show which of them was kept.
    std::vector<Part> parts = ReportParts();
    parts[0].data = sender;
    parts[2].data =
        R"({"Morvane":"1.0.21.3","ComputerName":"LAPTOP-7","ReportCode":")" + code + R"("})";
    return parts;
}

TEST_F(SupportServerTest, AReportCodeIsStoredOnceAndFoundHoweverItIsTyped) {
    const Answer first = Upload(CodedParts("K7QM-4ZP2", "first@example.nl"));
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "null");
    const Answer again = Upload(CodedParts("K7QM-4ZP2", "again@example.nl"));
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, "null");
    auto& store = server->Server().Reports();
    ASSERT_EQ(store.Reports("", 10, 0).size(), 1u);
    // The report that came first stays as it was; the repeat does not update its sender. The code
    // is stored without its dash and gets it back when shown.
    EXPECT_EQ(store.Reports("", 10, 0)[0].sender, "first@example.nl");
    EXPECT_EQ(store.Reports("", 10, 0)[0].reportCode, "K7QM4ZP2");
    EXPECT_EQ(FilesUnder(data.path / "reports").size(), 4u);  // only the first report's files
    EXPECT_TRUE(Eventually([&] { return FilesUnder(data.path / "incoming").empty(); }));
    EXPECT_NE(server->Log().find("report K7QM4ZP2 arrived again; kept as report 1"),
              std::string::npos);

    // Another code, no code at all, a document that is no JSON: each a report of its own.
    ASSERT_EQ(Upload(CodedParts("A1B2-C3D4", "other@example.nl")).status, 200);
    // Two identical uploads without a code are two reports: an empty code never counts as a
    // repeat.
    ASSERT_EQ(Upload(ReportParts()).status, 200);
    ASSERT_EQ(Upload(ReportParts()).status, 200);
    std::vector<Part> broken = ReportParts();
    // The closing brace is missing, so no code can be read from the document. Had it been read,
    // this upload would have been taken for a repeat; instead the total becomes 1 + 1 + 2 + 1 = 5.
    broken[2].data = R"({"ReportCode":"K7QM-4ZP2")";
    ASSERT_EQ(Upload(broken).status, 200);
    EXPECT_EQ(store.Reports("", 10, 0).size(), 5u);

    const auto [cookie, csrf] = SignIn();
    // A code matches as a whole, with or without dash or space and in any letter case: "K7QM"
    // alone finds nothing. "LAPTOP" finds the report by its computer name, in which a part is
    // enough.
    const struct {
        const char* query;
        bool found;
    } searches[] = {
        {"K7QM-4ZP2", true},  {"k7qm4zp2", true}, {"K7QM+4ZP2", true},
        {"k7qm-4zpz", false}, {"K7QM", false},    {"LAPTOP", true},
    };
    for (const auto& search : searches) {
        const Answer found =
            Get(server->Url("/staff/reports?q=" + std::string(search.query)), WithCookies(cookie));
        EXPECT_EQ(found.body.find("<td>K7QM-4ZP2</td>") != std::string::npos, search.found)
            << search.query;
    }
    const Answer exact = Get(server->Url("/staff/reports?q=k7qm-4zp2"), WithCookies(cookie));
    EXPECT_EQ(exact.body.find("A1B2-C3D4"), std::string::npos);
    EXPECT_EQ(exact.body.find("other@example.nl"), std::string::npos);

    const Answer page = Get(server->Url("/staff/reports/1"), WithCookies(cookie));
    EXPECT_NE(page.body.find("<td>Report code</td><td>K7QM-4ZP2</td>"), std::string::npos);
    const json::Value api =
        json::parse(Get(server->Url("/staff/api/reports/1"), WithCookies(cookie)).body);
    EXPECT_EQ(api.find("code")->asString(), "K7QM-4ZP2");
    // Report 3 is the first upload without a code, after the coded ones 1 and 2; the repeat in
    // between took no number. The API gives an empty text for it and does not leave the key out.
    const json::Value old =
        json::parse(Get(server->Url("/staff/api/reports/3"), WithCookies(cookie)).body);
    EXPECT_EQ(old.find("code")->asString(), "");
}

// A data folder of a server before report codes: its reports stay, without a code, and
// the new column works at once.
TEST_F(SupportServerTest, ADataFolderFromBeforeReportCodesIsTakenOver) {
    // The server has to be gone before its database is deleted. The -wal and -shm files go too,
    // since SQLite would otherwise find a journal that belongs to another database.
    server.reset();
    for (const char* file : {"morvane.sqlite", "morvane.sqlite-wal", "morvane.sqlite-shm"})
        fs::remove(data.path / file);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((data.path / "morvane.sqlite").c_str(), &db), SQLITE_OK);
        // Just the reports table in its former shape, without a column for the code. The server's
        // start has to add that column and whatever other tables it needs.
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE reports (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                               "received TEXT NOT NULL, channel TEXT NOT NULL, client_address "
                               "TEXT NOT NULL, user_agent TEXT NOT NULL, program_version TEXT NOT "
                               "NULL, computer_name TEXT NOT NULL, client_time TEXT NOT NULL, "
                               "sender TEXT NOT NULL, description TEXT NOT NULL, folder TEXT NOT "
                               "NULL UNIQUE);"
                               "INSERT INTO reports (received, channel, client_address, "
                               "user_agent, program_version, computer_name, client_time, sender, "
                               "description, folder) VALUES ('2026-12-01 10:00:00', 'morvane', "
                               "'127.0.0.1', 'x', '1.0.20.1', 'OLD-1', '100000', 'a@b.nl', 'd', "
                               "'old');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        // The row names "old" as its folder, so the folder is made to match it, as a real data
        // folder would have it.
        fs::create_directories(data.path / "reports" / "old");
    }
    Start();
    auto& store = server->Server().Reports();
    const auto old = store.FindReport(1);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->computerName, "OLD-1");
    EXPECT_EQ(old->reportCode, "");
    ASSERT_EQ(Upload(CodedParts("K7QM-4ZP2", "first@example.nl")).status, 200);
    ASSERT_EQ(Upload(CodedParts("K7QM-4ZP2", "first@example.nl")).status, 200);
    // The old report and the coded one make two. The second upload with that code must be
    // recognised in the upgraded table as well.
    EXPECT_EQ(store.Reports("", 10, 0).size(), 2u);
    EXPECT_EQ(store.Reports("k7qm4zp2", 10, 0).size(), 1u);
}

TEST_F(SupportServerTest, StaffSeeOneReportEscapedWithItsDiagnoseTableAndFiles) {
    std::vector<Part> parts = ReportParts();
    parts[1].data = "<script>alert('x')</script> & more";
    ASSERT_EQ(Upload(parts).status, 200);
    const auto [cookie, csrf] = SignIn();
    const Answer page = Get(server->Url("/staff/reports/1"), WithCookies(cookie));
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("student@example.nl"), std::string::npos);
    // The page has no script of its own, so finding the tag anywhere would mean that the
    // description was written unescaped.
    EXPECT_EQ(page.body.find("<script>"), std::string::npos);
    EXPECT_NE(page.body.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; more"),
              std::string::npos);
    // Shows how the JSON document becomes tables: an object at the top gives a heading, a list
    // inside it gives names such as Adapters[0].Name, and a plain value at the top gives a row of
    // its own. The values are escaped like the description.
    EXPECT_NE(page.body.find("<h3>Computer</h3>"), std::string::npos);
    EXPECT_NE(page.body.find("<tr><td>Name</td><td>LAPTOP-7</td></tr>"), std::string::npos);
    EXPECT_NE(page.body.find("<tr><td>Adapters[0].Name</td><td>&lt;Wi-Fi&gt;</td></tr>"),
              std::string::npos);
    EXPECT_NE(page.body.find("<tr><td>Version</td><td>1.0</td></tr>"), std::string::npos);
    EXPECT_NE(page.body.find(Sha256Hex(parts[3].data)), std::string::npos);
    // Nothing runs in a staff page, and a report cannot be framed or sniffed into a page.
    EXPECT_TRUE(page.Header("content-security-policy").starts_with("default-src 'none'"));
    EXPECT_EQ(page.Header("x-content-type-options"), "nosniff");

    // Files are numbered from 0 in the order they were sent, so 3 is the log and 4, one past the
    // last, gives 404. As an attachment of type octet-stream the file is saved by the browser and
    // not opened as a page.
    const Answer file = Get(server->Url("/staff/reports/1/files/3"), WithCookies(cookie));
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, parts[3].data);
    EXPECT_EQ(file.Header("content-type"), "application/octet-stream");
    EXPECT_TRUE(file.Header("content-disposition").starts_with("attachment;"));
    EXPECT_EQ(Get(server->Url("/staff/reports/1/files/4"), WithCookies(cookie)).status, 404);
    EXPECT_EQ(Get(server->Url("/staff/reports/2"), WithCookies(cookie)).status, 404);
}

TEST_F(SupportServerTest, AReportPageStartsWithWhoWhenAndWhatAndReadsTextFilesInTheBrowser) {
    // The coded report brings files 0 to 3. The three added below become 4, 5 and 6, which the
    // table of views relies on.
    std::vector<Part> parts = CodedParts("K7QM-4ZP2", "student@example.nl");
    parts[1].data = "See https://exam.example.org/" + std::string(5000, 'x') + " please\r\n";
    parts.push_back({"files[]", "schoolyear.txt", "Caf\xe9 <ok>\r\n"});  // Windows-1252
    parts.push_back({"files[]", "screen.png", "\x89PNG\r\n"});
    std::string big;
    // Goes past the limit by at least 100000 bytes, so a page holding the whole file would break
    // the size check at the end of the loop.
    while (big.size() < html::kMaxShownFileBytes + 100000)
        big += "08:41:12 INFO a line of the log\r\n";
    parts.push_back({"files[]", "big.log", big});
    // Stops the fixture's server first to free the data folder, then starts one that accepts
    // requests of up to 4 MiB for the large log.
    server.reset();
    Settings bigger = MakeSettings();
    bigger.maxRequestBytes = 4 << 20;
    server = std::make_unique<RunningServer>(bigger);
    ASSERT_EQ(Upload(parts).status, 200);
    const auto [cookie, csrf] = SignIn();

    const Answer page = Get(server->Url("/staff/reports/1"), WithCookies(cookie));
    ASSERT_EQ(page.status, 200);
    const std::size_t who =
        page.body.find("<strong>student@example.nl</strong> on <strong>LAPTOP-7</strong>");
    ASSERT_NE(who, std::string::npos);
    EXPECT_LT(who, page.body.find("<h2>What the student saw</h2>"));
    EXPECT_NE(page.body.find("report code <strong>K7QM-4ZP2</strong>"), std::string::npos);
    EXPECT_NE(page.body.find("href=\"/staff/reports?q=LAPTOP-7\""), std::string::npos);
    EXPECT_NE(page.body.find("href=\"/staff/reports?q=student%40example.nl\""), std::string::npos);
    // The long description is folded, and all of it is there to unfold.
    EXPECT_NE(page.body.find("<details><summary>Show all ("), std::string::npos);
    EXPECT_NE(page.body.find(std::string(5000, 'x') + " please"), std::string::npos);

    const struct {
        std::size_t file;
        int status;
        const char* shows;
    } views[] = {
        {4, 200, "Caf\xc3\xa9 &lt;ok&gt;"},  // read as the laptop's code page, escaped
        {0, 200, "student@example.nl"},
        {5, 415, ""},  // not text: download only
        {6, 200, "are shown; download the file for the rest"},
        {7, 404, ""},
    };
    // With view=1 a file is shown inside an HTML page and not sent as a download. The last check
    // allows 10000 bytes beyond the limit for the page around the text.
    for (const auto& v : views) {
        SCOPED_TRACE(v.file);
        const Answer view =
            Get(server->Url("/staff/reports/1/files/" + std::to_string(v.file) + "?view=1"),
                WithCookies(cookie));
        EXPECT_EQ(view.status, v.status);
        if (v.status != 200)
            continue;
        EXPECT_TRUE(view.Header("content-type").starts_with("text/html"));
        EXPECT_NE(view.body.find(v.shows), std::string::npos);
        EXPECT_LT(view.body.size(), html::kMaxShownFileBytes + 10000);
    }
    // Without the session nothing is shown.
    EXPECT_NE(Get(server->Url("/staff/reports/1/files/4?view=1")).status, 200);
}

TEST_F(SupportServerTest, TheApiListsReportsAndRefusesAParameterItCannotRead) {
    ASSERT_EQ(Upload(CodedParts("K7QM-4ZP2", "student@example.nl")).status, 200);
    // Without a session the API answers with the same redirect as the pages, not with a JSON
    // error.
    EXPECT_EQ(Get(server->Url("/staff/api/reports")).status, 303);
    const auto [cookie, csrf] = SignIn();
    const Answer list = Get(server->Url("/staff/api/reports?q=k7qm4zp2"), WithCookies(cookie));
    ASSERT_EQ(list.status, 200);
    EXPECT_EQ(list.Header("content-type"), "application/json");
    const json::Value found = json::parse(list.body);
    EXPECT_EQ(found.find("total")->asInt(), 1);
    const json::Value& first = found.find("reports")->items().at(0);
    EXPECT_EQ(first.find("code")->asString(), "K7QM-4ZP2");
    // The time carries its offset from UTC, so a program reading it need not know which zone the
    // server shows to people.
    EXPECT_TRUE(first.find("received")->asString().ends_with("+00:00"));
    EXPECT_TRUE(
        first.find("description")->asString().starts_with("Wifi drops <b>every</b> minute"));

    const Answer bad = Get(server->Url("/staff/api/reports?period=yesterday"), WithCookies(cookie));
    EXPECT_EQ(bad.status, 400);
    EXPECT_NE(bad.body.find("period must be"), std::string::npos) << bad.body;
    // "%zz" is not a valid percent escape; it is refused and not searched for as it stands.
    EXPECT_EQ(Get(server->Url("/staff/api/reports?q=%zz"), WithCookies(cookie)).status, 400);

    // The overview takes no slip of the keyboard for today.
    for (const char* query : {"?from=2026-02-30", "?to=yesterday", "?from=2026-12-1"}) {
        const Answer overview =
            Get(server->Url(std::string("/staff/api/overview") + query), WithCookies(cookie));
        EXPECT_EQ(overview.status, 400) << query;
        EXPECT_NE(overview.body.find("must be a date"), std::string::npos) << overview.body;
    }
    EXPECT_EQ(Get(server->Url("/staff/overview?from=2026-13-01"), WithCookies(cookie)).status, 400);
    // Leaving the dates out is allowed and different from giving a wrong one: without parameters
    // the overview answers 200.
    EXPECT_EQ(Get(server->Url("/staff/api/overview"), WithCookies(cookie)).status, 200);
    EXPECT_EQ(
        Get(server->Url("/staff/api/overview?from=2026-12-01&to=2026-12-31"), WithCookies(cookie))
            .status,
        200);

    const json::Value one =
        json::parse(Get(server->Url("/staff/api/reports/1"), WithCookies(cookie)).body);
    EXPECT_TRUE(one.find("receivedAt")->asString().ends_with("+00:00"));
    EXPECT_EQ(one.find("factsByKey")->find("computer")->asString(), "LAPTOP-7");
}

TEST_F(SupportServerTest, StaffSeeLoginRegistrations) {
    ASSERT_EQ(PostForm(server->Url("/morvane/pondrel.php"),
                       "date=2026-12-15&time=08:01:02&computername=SPARE-12&location=%3Cbasement%3E"
                       "&user=jdoe&usertype=elevated")
                  .status,
              200);
    const auto [cookie, csrf] = SignIn();
    const Answer page = Get(server->Url("/staff/logins"), WithCookies(cookie));
    EXPECT_EQ(page.status, 200);
    // One string with all four cells fixes their order as well as the escaping of the location.
    EXPECT_NE(page.body.find("<td>SPARE-12</td><td>&lt;basement&gt;</td><td>jdoe</td>"
                             "<td>elevated</td>"),
              std::string::npos)
        << page.body;
}

TEST_F(SupportServerTest, TimesAreShownInTheSchoolsZoneAndTheLaptopsClockSaysSo) {
    server.reset();
    Settings s = MakeSettings();
    s.timeZone = "Asia/Kolkata";  // +05:30 all year: the expected time needs no rules
    server = std::make_unique<RunningServer>(s);
    ASSERT_EQ(Upload(ReportParts()).status, 200);
    ASSERT_EQ(PostForm(server->Url("/morvane/pondrel.php"),
                       "date=2026-12-15&time=08:01:02&computername=SPARE-12&location=Hall"
                       "&user=jdoe&usertype=admin")
                  .status,
              200);
    // The stored time is in UTC. The expected text is worked out from it and not from the clock,
    // so a second that passes between upload and check does no harm.
    const std::string received = server->Server().Reports().Reports("", 1, 0).at(0).received;
    std::tm tm{};
    ASSERT_NE(strptime(received.c_str(), "%Y-%m-%d %H:%M:%S", &tm), nullptr) << received;
    // timegm reads the fields as UTC and gmtime_r writes them back the same way, so the zone of
    // the test machine has no part in it. The added 5 h 30 min are 19800 seconds: 20:00:00 is
    // expected as 01:30:00 on the next day.
    const std::time_t local = timegm(&tm) + 5 * 3600 + 30 * 60;
    gmtime_r(&local, &tm);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", &tm);

    const auto [cookie, csrf] = SignIn();
    const Answer page = Get(server->Url("/staff/reports/1"), WithCookies(cookie));
    EXPECT_NE(
        page.body.find(std::string("<td>Received (Asia/Kolkata)</td><td>") + expected + "</td>"),
        std::string::npos)
        << page.body;
    // No time on the page is left in UTC.
    EXPECT_EQ(page.body.find("UTC"), std::string::npos);
    // The agent's 141503 gets its colons but is not moved to the school's zone, because it is what
    // the laptop's own clock said.
    EXPECT_NE(page.body.find("<td>Client time (the laptop&#39;s clock)</td><td>14:15:03</td>"),
              std::string::npos);
    const Answer list = Get(server->Url("/staff/reports"), WithCookies(cookie));
    EXPECT_NE(list.body.find(expected), std::string::npos) << list.body;
    EXPECT_NE(list.body.find("Asia/Kolkata"), std::string::npos);
    const Answer logins = Get(server->Url("/staff/logins"), WithCookies(cookie));
    EXPECT_NE(logins.body.find("Logged on (the laptop&#39;s clock)"), std::string::npos);
    EXPECT_NE(logins.body.find("<td>2026-12-15 08:01:02</td>"), std::string::npos) << logins.body;
}

TEST_F(SupportServerTest, LongListsComeAHundredAPage) {
    // One more than a page holds. With the newest first, the first page runs from PC-101 down to
    // PC-2 and PC-1 is alone on the second. Pages count from 0, so ?page=1 is that second page.
    for (int i = 1; i <= 101; ++i) {
        Login login;
        login.computerName = "PC-" + std::to_string(i);
        server->Server().Reports().AddLogin(login);
    }
    const auto [cookie, csrf] = SignIn();
    const Answer first = Get(server->Url("/staff/logins"), WithCookies(cookie));
    EXPECT_NE(first.body.find("<td>PC-101</td>"), std::string::npos);
    EXPECT_NE(first.body.find("<td>PC-2</td>"), std::string::npos);
    // The cell tags around the name matter: a bare "PC-1" would also be found in PC-10 and PC-101.
    EXPECT_EQ(first.body.find("<td>PC-1</td>"), std::string::npos);
    EXPECT_NE(first.body.find("href=\"/staff/logins?page=1\">Older"), std::string::npos);
    const Answer second = Get(server->Url("/staff/logins?page=1"), WithCookies(cookie));
    EXPECT_NE(second.body.find("<td>PC-1</td>"), std::string::npos);
    EXPECT_EQ(second.body.find("<td>PC-2</td>"), std::string::npos);
    EXPECT_NE(second.body.find("href=\"/staff/logins?page=0\">Newer"), std::string::npos);
    EXPECT_EQ(second.body.find("Older"), std::string::npos);
}

TEST_F(SupportServerTest, ASignInLeadsBackToThePageThatWasAskedFor) {
    const Answer asked = Get(server->Url("/staff/reports/1?x=1"));
    EXPECT_EQ(asked.status, 303);
    EXPECT_EQ(asked.Header("location"), "/staff/login?next=%2Fstaff%2Freports%2F1%3Fx%3D1");
    const Answer form = Get(server->Url(asked.Header("location")));
    EXPECT_NE(form.body.find("name=\"next\" value=\"/staff/reports/1?x=1\""), std::string::npos);
    const std::string token = CookieFrom(form, "mv_signin");
    // All tries send the one token taken from the form above, so it must stay valid after a wrong
    // password and after earlier sign-ins.
    const auto signIn = [&](const std::string& next, const std::string& password) {
        return PostForm(server->Url("/staff/login"),
                        "csrf=" + token + "&password=" + password + "&next=" + next,
                        WithCookies("mv_signin=" + token));
    };
    // A wrong password keeps the way back in the form.
    const Answer wrong = signIn("%2Fstaff%2Freports%2F1%3Fx%3D1", "wrong");
    EXPECT_EQ(wrong.status, 403);
    EXPECT_NE(wrong.body.find("name=\"next\" value=\"/staff/reports/1?x=1\""), std::string::npos);
    const struct {
        const char* next;
        const char* location;
    } cases[] = {
        {"%2Fstaff%2Freports%2F1%3Fx%3D1", "/staff/reports/1?x=1"},
        {"https%3A%2F%2Fevil.example%2F", "/staff/laptops"},
        {"%2F%2Fevil.example%2Fstaff%2F", "/staff/laptops"},
        {"", "/staff/laptops"},
    };
    for (const auto& c : cases) {
        const Answer done = signIn(c.next, "correct+horse+battery+staple");
        EXPECT_EQ(done.status, 303) << c.next;
        EXPECT_EQ(done.Header("location"), c.location) << c.next;
    }
    // A form sent without a session is not replayed after the sign-in.
    const Answer posted = PostForm(server->Url("/staff/logout"), "csrf=x");
    // The redirect has no `next`: leading back to /staff/logout after the sign-in would open with
    // GET an address that was meant for a posted form.
    EXPECT_EQ(posted.Header("location").find("next="), std::string::npos);
}

TEST_F(SupportServerTest, SignOutNeedsTheSessionToken) {
    const auto [cookie, csrf] = SignIn();
    const std::string url = server->Url("/staff/logout");
    // An empty token and one of the right length but the wrong value are both refused, and the
    // list must still open afterwards: a refused sign-out leaves the session alone.
    EXPECT_EQ(PostForm(url, "csrf=", WithCookies(cookie)).status, 403);
    EXPECT_EQ(PostForm(url, "csrf=" + std::string(64, '0'), WithCookies(cookie)).status, 403);
    EXPECT_EQ(Get(server->Url("/staff/reports"), WithCookies(cookie)).status, 200);
    EXPECT_EQ(PostForm(url, "csrf=" + csrf, WithCookies(cookie)).status, 303);
    // The same cookie is sent once more after the sign-out and leads to the sign-in. The session
    // has therefore ended on the server, not merely in the browser.
    EXPECT_EQ(Get(server->Url("/staff/reports"), WithCookies(cookie)).status, 303);
}

TEST_F(SupportServerTest, WithoutAPasswordHashTheStaffPagesAreOff) {
    // The fixture has already started a server with staff pages, which must release the folder
    // before one without a hash can take it.
    server.reset();
    Start(false);
    EXPECT_TRUE(Eventually([&] {
        return server->Log().find("staff pages are off: no staff-password-hash is set") !=
               std::string::npos;
    }));
    for (const char* path : {"/staff/login", "/staff/reports"}) {
        const Answer answer = Get(server->Url(path));
        EXPECT_EQ(answer.status, 404) << path;
        EXPECT_NE(answer.body.find("staff pages are off"), std::string::npos) << path;
    }
    // Posting a sign-in gives the same 404 as opening the page, so an empty password cannot match
    // the hash that was never set.
    EXPECT_EQ(PostForm(server->Url("/staff/login"), "csrf=&password=").status, 404);
}

TEST_F(SupportServerTest, OneLogLinePerRequestAndNeverThePassword) {
    SignIn();
    ASSERT_EQ(Upload(ReportParts()).status, 200);
    // Sent without the cookie, so it is logged with 303. The path is logged without its query,
    // which is how the word searched for stays out.
    Get(server->Url("/staff/reports?q=student"));
    Get(server->Url("/morvane/%0D%0A2026-01-01%201.2.3.4%20GET%20/forged%20200"));
    // A line is written once its answer is sent, so it may come after the client moved on.
    const char* const lines[] = {
        " 127.0.0.1 POST /staff/login 303 in=",
        " 127.0.0.1 POST /morvane/logfilesubmitter.php 200 in=",
        " 127.0.0.1 GET /staff/reports 303 in=0 ",
        // A decoded line break in a path cannot forge a line.
        " GET /morvane/??2026-01-01 1.2.3.4 GET /forged 200 404 ",
    };
    for (const char* line : lines) {
        EXPECT_TRUE(Eventually([&] { return server->Log().find(line) != std::string::npos; }))
            << line << "\n"
            << server->Log();
    }
    const std::string log = server->Log();
    EXPECT_EQ(log.find("student"), std::string::npos) << "a search is personal data";
    EXPECT_EQ(log.find("horse"), std::string::npos);
    // Stops the server so that its files are closed and complete before they are read. The
    // password must not be in any file of the data folder, the database included.
    server.reset();
    for (const fs::path& file : FilesUnder(data.path))
        EXPECT_EQ(ReadFile(file).find("horse"), std::string::npos) << file;
}

TEST_F(SupportServerTest, ReportsSurviveARestart) {
    ASSERT_EQ(Upload(ReportParts()).status, 200);
    server.reset();
    Start();
    const auto report = server->Server().Reports().FindReport(1);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->files.size(), 4u);
    // An upload after the restart joins the old report and does not replace it.
    ASSERT_EQ(Upload(ReportParts()).status, 200);
    EXPECT_EQ(server->Server().Reports().Reports("", 10, 0).size(), 2u);
}

TEST_F(SupportServerTest, AStartRemovesWhatAnInterruptedStoreLeft) {
    ASSERT_EQ(Upload(ReportParts()).status, 200);
    server.reset();
    // Two leftovers: a half-received upload in the staging folder, and a report folder without a
    // row in the database, as when the server stops after moving the files but before committing.
    // The next start has to remove both and keep the four files of the real report.
    WriteFile(data.path / "incoming" / "0123" / "half.log", "half");
    WriteFile(data.path / "reports" / "moved-but-not-committed" / "a.log", "a");
    Start();
    EXPECT_TRUE(fs::is_empty(data.path / "incoming"));
    EXPECT_FALSE(fs::exists(data.path / "reports" / "moved-but-not-committed"));
    EXPECT_EQ(FilesUnder(data.path / "reports").size(), 4u);
}

TEST_F(SupportServerTest, OneServerPerDataFolder) {
    std::ostringstream log;
    // The second server is made in the same process and on the same folder as the fixture's, so
    // the refusal has to work there too and not just between processes.
    EXPECT_THROW(SupportServer(MakeSettings(), log), StoreError);
    // The running server is not disturbed by the attempt.
    ASSERT_EQ(Upload(ReportParts()).status, 200);
    EXPECT_EQ(FilesUnder(data.path / "reports").size(), 4u);
}

TEST(SupportServerSettingsTest, APasswordInsteadOfItsHashIsRefused) {
    TempDir data;
    Settings s;
    s.plainHttp = true;
    s.data = data.path / "d";
    s.staffPasswordHash = "correct horse battery staple";
    std::ostringstream log;
    EXPECT_THROW(SupportServer(s, log), SettingsError);
    // The settings are checked before anything is written: a refused start does not even create
    // the data folder. The message must not repeat the value either, since it is the password
    // itself.
    EXPECT_FALSE(fs::exists(s.data));
    EXPECT_EQ(log.str().find("horse"), std::string::npos);
}

TEST(SupportServerTlsTest, ServesOverHttpsWithTheGivenCertificate) {
    TempDir data;
    WriteFile(data.path / "morvane" / "config.ini", "[diagnose]\r\nLogLevel=7\r\n");
    Settings s;
    s.data = data.path;
    s.cert = mv::test::Certs().server.cert;
    s.key = mv::test::Certs().server.key;
    // plainHttp is left at its default and a certificate and key are given, so this server speaks
    // TLS. The client below is told to accept the authority that signed the test certificate.
    RunningServer server(s);
    EXPECT_TRUE(server.Url("").starts_with("https://127.0.0.1:"));
    const Answer answer =
        Get(server.Url("/morvane/showconfig.php"), WithCa(mv::test::Certs().caFile));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "[diagnose]\r\nLogLevel=7\r\n");
    // Over HTTPS, staff pages tell the browser to keep to HTTPS; students' answers need not.
    EXPECT_EQ(answer.Header("strict-transport-security"), "");
    s.staffPasswordHash = PasswordHash();
    {
        // The first server is still running on its own folder, so the one with staff pages needs
        // another. The folder is declared first and so outlives that server.
        TempDir staffData;
        s.data = staffData.path;
        RunningServer staff(s);
        EXPECT_EQ(Get(staff.Url("/staff/login"), WithCa(mv::test::Certs().caFile))
                      .Header("strict-transport-security"),
                  "max-age=31536000");
        // The redirect to the sign-in carries the header too, not just the page itself. 31536000
        // seconds are 365 days.
        EXPECT_EQ(Get(staff.Url("/staff/reports"), WithCa(mv::test::Certs().caFile))
                      .Header("strict-transport-security"),
                  "max-age=31536000");
    }

    s.cert = data.path / "missing.pem";
    std::ostringstream log;
    EXPECT_THROW(SupportServer(s, log), std::runtime_error);
}

}  // namespace
}  // namespace mv::server::test
