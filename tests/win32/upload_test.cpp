// The WinHTTP client's POSTs under Wine: a multipart upload with files streamed from
// disk and a form post, to a plain-HTTP receiver on 127.0.0.1 that reads the bodies as
// a web server would.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "../unit/multipart_receiver.h"
#include "loopback_server.h"
#include "platform/http/http.h"

namespace mv {
namespace {

namespace fs = std::filesystem;

using test::Answer;
using test::LoopbackServer;
using test::Received;

// Bytes a careless multipart writer would break: NULs, CR LF and dashes.
std::string Awkward(std::size_t size) {
    // The length is given because the text holds a NUL: without it the string would end after the
    // first 5 of its 14 bytes.
    static const std::string pattern("\r\n--x\0\xFF\r\n\r\nabc", 14);
    std::string bytes(size, '\0');
    // The size decides where the pattern is cut: 999 is 71 times 14 plus 5, so those bytes end in
    // CR LF, two dashes and x, right before the boundary that follows the part.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = pattern[i % pattern.size()];
    return bytes;
}

// Gives each test a scratch folder under the working directory and undoes the one setting that
// outlives a client, the stall timeout.
class WinHttpUpload : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::absolute("upload-test-files");
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The timeout is set through a free function and not on a client, so a short value from
        // one test would otherwise carry over into the next.
        http::SetStallTimeout(http::kDefaultStallTimeout);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // The temporary stream is closed at the end of its statement, so the bytes are on disk before
    // the path is returned. Binary mode keeps Windows from turning each LF into CR LF.
    fs::path Write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return dir_ / name;
    }
    // Follows no redirects unless the test asks for them. The first option is the text the server
    // must see as user agent.
    static std::unique_ptr<http::IClient> Client(int redirects = 0) {
        http::ClientOptions options{"Brevold;1.0.21.3;PC-01;090507", false, false};
        options.maxRedirects = redirects;
        return http::NewClient(options);
    }
    fs::path dir_;
};

TEST_F(WinHttpUpload, MultipartPartsArriveInOrderAndARedirectRepeatsThePost) {
    const std::string log = Awkward(300000);  // several writes of the client
    // The first part carries its bytes itself, the others name a file to send. The zip has no
    // type, and application/octet-stream is expected for it below.
    const std::vector<http::FormPart> parts = {
        {"files[]", "20240302-0905.address", "text/plain", "student@example.nl", {}},
        {"files[]", "PC-01.log", "text/plain", "", Write("PC-01.log", log)},
        {"files[]", "empty.json", "application/json", "", Write("empty.json", "")},
        {"files[]", "logs.zip", "", "", Write("logs.zip", Awkward(999))},
    };
    // A 307 obliges the client to repeat the same method and body at the new address, so the files
    // must be sent a second time in full.
    LoopbackServer server([](const Received& r) {
        if (r.target == "/old/logfilesubmitter.php")
            return Answer("HTTP/1.1 307 Temporary Redirect", "",
                          "Location: /new/logfilesubmitter.php\r\n");
        return Answer("HTTP/1.1 200 OK", "null");
    });
    auto client = Client(15);
    std::string body;
    std::vector<std::string> redirects;
    http::Events events;
    // Appends, because a body may arrive in more than one piece.
    events.body = [&](std::string_view data) { body.append(data); };
    events.redirect = [&](const std::string& to) { redirects.push_back(to); };
    client->PostMultipart(server.Url("/old/logfilesubmitter.php"), parts, {}, events);
    EXPECT_EQ(client->ResponseCode(), 200);
    EXPECT_EQ(body, "null");
    // The Location header held only a path; the event reports the full address.
    EXPECT_EQ(redirects, std::vector<std::string>{server.Url("/new/logfilesubmitter.php")});
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const struct {
        const char *fileName, *type;
        std::string bytes;
    } expected[] = {
        {"20240302-0905.address", "text/plain", "student@example.nl"},
        {"PC-01.log", "text/plain", log},
        {"empty.json", "application/json", ""},
        {"logs.zip", "application/octet-stream", Awkward(999)},
    };
    // Both requests must carry the complete upload, the one answered with the redirect as well.
    for (const auto& request : requests) {
        SCOPED_TRACE(request.target);
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.headers.at("user-agent"), "Brevold;1.0.21.3;PC-01;090507");
        const auto received =
            test::ParseMultipart(request.headers.at("content-type"), request.body);
        // Stops here on a different count, since the loop below uses the same index for both
        // lists.
        ASSERT_EQ(received.size(), std::size(expected));
        for (std::size_t i = 0; i < received.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(received[i].name, "files[]");
            EXPECT_EQ(received[i].fileName, expected[i].fileName);
            EXPECT_EQ(received[i].contentType, expected[i].type);
            EXPECT_EQ(received[i].transferEncoding, "binary");
            // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not 300000
            // binary bytes.
            EXPECT_TRUE(received[i].bytes == expected[i].bytes)
                << received[i].bytes.size() << " bytes instead of " << expected[i].bytes.size();
        }
    }
    EXPECT_EQ(requests[1].target, "/new/logfilesubmitter.php");
}

TEST_F(WinHttpUpload, FormFieldsArriveEncodedInOrder) {
    LoopbackServer server([](const Received&) { return Answer("HTTP/1.1 200 OK", "registered"); });
    // The values need encoding: a bare & would end the location field early, and the euro sign is
    // three bytes in UTF-8.
    const http::FormFields fields = {
        {"date", "2024-03-02"}, {"user", "j.de vries"}, {"location", "Zaal 3 & 4 \xE2\x82\xAC"}};
    std::string body;
    http::Events events;
    events.body = [&](std::string_view data) { body.append(data); };
    Client()->PostForm(server.Url("/pondrel.php"), fields, {}, events);
    EXPECT_EQ(body, "registered");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(test::ParseUrlEncoded(requests[0].body), fields);
}

TEST_F(WinHttpUpload, MissingFileAndStalledServerFail) {
    LoopbackServer silent([](const Received&) { return std::string(); });
    const std::vector<http::FormPart> missing = {
        {"files[]", "gone.txt", "text/plain", "", dir_ / "gone.txt"}};
    // An unreadable file is reported as FileError, not HttpError, and before any request reaches
    // the server.
    EXPECT_THROW(Client()->PostMultipart(silent.Url("/up"), missing, {}, {}), FileError);
    EXPECT_TRUE(silent.Requests().empty());
    // Half a second keeps the wait for the missing reply short; TearDown restores the default.
    http::SetStallTimeout(std::chrono::milliseconds(500));
    const std::vector<http::FormPart> parts = {
        {"files[]", "a.log", "text/plain", "", Write("a.log", Awkward(1000))}};
    // Kept in a variable, unlike the client above, because its response code is read after the
    // exception.
    auto client = Client();
    EXPECT_THROW(client->PostMultipart(silent.Url("/up"), parts, {}, {}), http::HttpError);
    EXPECT_EQ(client->ResponseCode(), -1);
    // One request in total: the upload with the missing file left none, and the stalled one was
    // not repeated.
    ASSERT_EQ(silent.Requests().size(), 1u);
    EXPECT_EQ(silent.Requests()[0].body.size(),
              std::stoull(silent.Requests()[0].headers.at("content-length")))
        << "the announced length was sent";
}

}  // namespace
}  // namespace mv
