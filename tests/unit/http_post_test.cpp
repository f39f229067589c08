// The HTTP client's POSTs: form fields, multipart uploads streamed from disk, redirects
// followed for them, and the stall time-out; against the local test server, which reads
// the bodies as a web server would.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "multipart_receiver.h"
#include "platform/http/http.h"
#include "test_server.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using test::ReceivedPart;
using test::Reply;
using test::ServedRequest;
using test::TestServer;

// Checks the encoder in both directions: the fields must give the exact text, and the test
// server's own parser must turn that text back into the same list. Letters, digits and * - . _
// stay as they are, a space becomes a plus, and other bytes become % with two upper-case hex
// digits. That works per byte, not per character: the two bytes C3 A9 of an accented e give
// %C3%A9. The tilde is encoded too, as %7E, unlike in many URL encoders.
TEST(FormUrlEncodeTest, EncodesLikeABrowserForm) {
    const struct {
        http::FormFields fields;
        const char* encoded;
    } cases[] = {
        {{}, ""},
        {{{"date", "2024-03-02"}, {"time", "09:05:07"}}, "date=2024-03-02&time=09%3A05%3A07"},
        {{{"user name", "Jan de Vries"}}, "user+name=Jan+de+Vries"},
        {{{"kept", "AZaz09*-._"}}, "kept=AZaz09*-._"},
        {{{"reserved", "a&b=c+d/e?f#g%h~i"}}, "reserved=a%26b%3Dc%2Bd%2Fe%3Ff%23g%25h%7Ei"},
        {{{"utf8", "caf\xC3\xA9 \xE2\x82\xAC"}}, "utf8=caf%C3%A9+%E2%82%AC"},
        {{{"empty", ""}, {"", "x"}}, "empty=&=x"},
        {{{"lines", "a\r\nb"}}, "lines=a%0D%0Ab"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(http::FormUrlEncode(c.fields), c.encoded);
        // And a server reads back exactly the fields, in their order.
        const auto decoded = test::ParseUrlEncoded(c.encoded);
        // The comparison covers order and empty names or values as well, so "empty=&=x" has to
        // come back as two fields, one without a value and one without a name.
        EXPECT_EQ(decoded, c.fields) << c.encoded;
    }
}

// A temp folder with files for the uploads.
class HttpPostTest : public ::testing::Test {
  protected:
    // The extra CA file is a setting of the HTTP layer, not of one client, so it is in place
    // before a test makes its client. Without it the https round of the multipart test could not
    // verify the test server's certificate.
    void SetUp() override {
        http::SetExtraCaFile(test::Certs().caFile.string());
        // The test's name is part of the folder name, so tests of this fixture do not see or
        // delete one another's files.
        dir_ = fs::temp_directory_path() /
               ("mv-post-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    // Undoes the settings that outlive a client. The stall test lowers the time-out to 300 ms, and
    // without this reset later tests in the same process would run with it. GoogleTest calls this
    // after a failed ASSERT too, so the folder goes away in that case as well.
    void TearDown() override {
        http::SetExtraCaFile("");
        http::SetStallTimeout(http::kDefaultStallTimeout);
        fs::remove_all(dir_);
    }
    // The stream is a temporary, destroyed at the end of its statement, so the bytes are flushed
    // and the file is closed before the path is returned and a client opens it. Binary mode
    // matters where text mode would turn LF into CR LF and change the bytes the tests compare.
    fs::path Write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return dir_ / name;
    }
    static std::unique_ptr<http::IClient> Client(bool tls = false, int redirects = 0) {
        http::ClientOptions options{"Brevold;1.0.21.3;PC-01;090507", false, tls};
        // With the default of 0 a redirect is not followed but counts as the answer, so a test
        // that wants redirects followed has to pass a limit.
        options.maxRedirects = redirects;
        return http::NewClient(options);
    }
    // The content type header carries the boundary that separates the parts, so the body cannot be
    // split without it. Header names are looked up in lower case.
    static std::vector<ReceivedPart> Parts(const ServedRequest& request) {
        return test::ParseMultipart(request.headers.at("content-type"), request.body);
    }

    fs::path dir_;
};

// Bytes a careless multipart writer or reader would break: NULs, CR LF, dashes.
std::string Awkward(std::size_t size) {
    std::string bytes(size, '\0');
    using namespace std::string_literals;
    // The s suffix keeps the whole 14-byte pattern; as a plain C string it would end at the NUL
    // after five characters. CR LF and two dashes are also how a multipart delimiter starts, so a
    // reader that does not compare the full boundary would split the part here.
    const std::string pattern = "\r\n--x\0\xFF\r\n\r\nabc"s;
    // The pattern is cut wherever the size runs out. For 1000 bytes it fits 71 times (994 bytes)
    // and six bytes follow, so that content ends in a NUL.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = pattern[i % pattern.size()];
    return bytes;
}

TEST_F(HttpPostTest, FormFieldsArriveInOrderAndTheAnswerIsDelivered) {
    TestServer server([](const ServedRequest&) { return Answer(200, "OK", "registered"); });
    auto client = Client();
    std::string body;
    http::Events events;
    // The answer may come in several pieces, so the handler appends instead of assigning.
    events.body = [&](std::string_view data) { body.append(data); };
    // The location holds an ampersand and spaces on purpose: sent unencoded, the ampersand would
    // end the field early and the parsed list would differ from this one.
    const http::FormFields fields = {
        {"date", "2024-03-02"}, {"user", "j.de vries"}, {"location", "Zaal 3 & 4"}};
    client->PostForm(server.Url("/pondrel.php"), fields, {}, events);
    EXPECT_EQ(client->ResponseCode(), 200);
    EXPECT_EQ(body, "registered");
    const auto requests = server.Requests();
    // An ASSERT, because the lines below index the first request and must not run without one.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].headers.at("user-agent"), "Brevold;1.0.21.3;PC-01;090507");
    EXPECT_EQ(test::ParseUrlEncoded(requests[0].body), fields);
}

TEST_F(HttpPostTest, MultipartPartsArriveInOrderWithTheirNamesTypesAndBytes) {
    // Bigger than any read buffer, so the file is sent in many pieces.
    const std::string log = Awkward(3 * 1024 * 1024 + 17);
    // Covers the kinds of part that differ on the wire: a value from memory sent under a file
    // name, a large file, an empty file, a file without a given type, and a plain field with
    // neither file name nor type. The order counts, since four of the five share one name and are
    // told apart by position.
    const std::vector<http::FormPart> parts = {
        {"files[]", "20240302-0905.address", "text/plain", "student@example.nl", {}},
        {"files[]", "PC-01.log", "text/plain", "", Write("PC-01.log", log)},
        {"files[]", "empty.json", "application/json", "", Write("empty.json", "")},
        {"files[]", "logs.zip", "", "", Write("logs.zip", Awkward(1000))},
        {"comment", "", "", "no file name", {}},
    };
    // Runs the same upload over plain HTTP and over TLS, with a new server in each round, so the
    // request count starts from zero again.
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        TestServer server([](const ServedRequest&) { return Answer(200, "OK", "null"); },
                          tls ? &test::Certs().server : nullptr);
        auto client = Client(tls);
        std::string body;
        http::Events events;
        events.body = [&](std::string_view data) { body.append(data); };
        client->PostMultipart(server.Url("/morvane/logfilesubmitter.php"), parts, {}, events);
        EXPECT_EQ(client->ResponseCode(), 200);
        EXPECT_EQ(body, "null");
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].target, "/morvane/logfilesubmitter.php");
        // With an Expect header the client would wait for the server's interim answer before
        // sending the body. The upload must go out without that extra step.
        EXPECT_EQ(requests[0].headers.count("expect"), 0u);
        const auto received = Parts(requests[0]);
        // What the server should have parsed, in the order sent. It differs from the input in one
        // place: the file without a type arrives as application/octet-stream, while the plain
        // field without a type stays without one.
        const struct {
            const char *name, *fileName, *type;
            std::string bytes;
        } expected[] = {
            {"files[]", "20240302-0905.address", "text/plain", "student@example.nl"},
            {"files[]", "PC-01.log", "text/plain", log},
            {"files[]", "empty.json", "application/json", ""},
            {"files[]", "logs.zip", "application/octet-stream", Awkward(1000)},
            {"comment", "", "", "no file name"},
        };
        // The loop uses one index for both lists, so the test stops here if the counts differ.
        ASSERT_EQ(received.size(), std::size(expected));
        for (std::size_t i = 0; i < received.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(received[i].name, expected[i].name);
            EXPECT_EQ(received[i].fileName, expected[i].fileName);
            EXPECT_EQ(received[i].contentType, expected[i].type);
            // Binary means the bytes travel as they are, with no base64 or quoted-printable step
            // that the receiver would have to undo.
            EXPECT_EQ(received[i].transferEncoding, "binary");
            // Compared inside EXPECT_TRUE so that a mismatch reports the two sizes; EXPECT_EQ
            // would print megabytes of control characters.
            EXPECT_TRUE(received[i].bytes == expected[i].bytes)
                << received[i].bytes.size() << " bytes instead of " << expected[i].bytes.size();
        }
    }
}

// The missing file comes second on purpose. A client that opened its files one by one while
// sending would already have sent the first part before noticing, so the empty request list shows
// that the files are checked ahead of the request.
TEST_F(HttpPostTest, AFileThatCannotBeOpenedFailsBeforeAnythingIsSent) {
    TestServer server([](const ServedRequest&) { return Answer(200, "OK", "null"); });
    const std::vector<http::FormPart> parts = {
        {"files[]", "a.txt", "text/plain", "", Write("a.txt", "present")},
        {"files[]", "gone.txt", "text/plain", "", dir_ / "gone.txt"},
    };
    auto client = Client();
    EXPECT_THROW(client->PostMultipart(server.Url("/up"), parts, {}, {}), FileError);
    // A response code of -1 stands for no answer received; here no request was made at all.
    EXPECT_EQ(client->ResponseCode(), -1);
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HttpPostTest, RedirectsAreFollowedUpToTheLimitWithTheUsualMethodRules) {
    // One handler plays all the redirecting pages. 303 and 302 lead to a GET of /done, while 308
    // and 307 keep the method and are chained, /permanent to /temporary to /new/submitter.php, so
    // one case covers both. An unlisted path answers 200 and names itself in the body, which shows
    // where the client ended up.
    TestServer server([&](const ServedRequest& r) {
        if (r.target == "/see-other")
            return Answer(303, "See Other", "moved", {"Location: /done"});
        if (r.target == "/found")
            return Answer(302, "Found", "moved", {"Location: /done"});
        if (r.target == "/temporary")
            return Answer(307, "Temporary Redirect", "", {"Location: /new/submitter.php"});
        if (r.target == "/permanent")
            return Answer(308, "Permanent Redirect", "", {"Location: /temporary"});
        // Tests whether the target starts with "/loop"; the rest is a counter. "/loop7" gives 7
        // and redirects to "/loop8", so the chain has no end and each hop can be told from the
        // last.
        if (r.target.rfind("/loop", 0) == 0) {
            const int n = std::stoi(r.target.substr(5));
            return Answer(302, "Found", "", {"Location: /loop" + std::to_string(n + 1)});
        }
        return Answer(200, "OK", "null from " + r.target);
    });
    const std::vector<http::FormPart> parts = {
        {"files[]", "report.json", "application/json", "", Write("report.json", "{\"a\":1}")}};
    // The methods and targets run in parallel, one entry for each request the server should see,
    // the first being the original POST.
    struct Case {
        const char* start;
        std::vector<std::string> methods, targets;
        std::string body;
    };
    const Case cases[] = {
        {"/see-other", {"POST", "GET"}, {"/see-other", "/done"}, "null from /done"},
        {"/found", {"POST", "GET"}, {"/found", "/done"}, "null from /done"},
        {"/permanent",
         {"POST", "POST", "POST"},
         {"/permanent", "/temporary", "/new/submitter.php"},
         "null from /new/submitter.php"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        // The server lives through all the cases and keeps its requests, so each case looks only
        // at those after this count. The first two cases add two requests each, so the third
        // starts at 4.
        const std::size_t before = server.Requests().size();
        auto client = Client(false, 15);
        std::string body;
        std::vector<std::string> redirects;
        http::Events events;
        events.body = [&](std::string_view data) { body.append(data); };
        events.redirect = [&](const std::string& to) { redirects.push_back(to); };
        client->PostMultipart(server.Url(c.start), parts, {}, events);
        EXPECT_EQ(client->ResponseCode(), 200);
        // The redirecting answers to /see-other and /found have the body "moved", which must not
        // reach the caller; the handler gets the final answer's body alone.
        EXPECT_EQ(body, c.body);
        // One redirect event for each hop: three targets mean two redirects.
        EXPECT_EQ(redirects.size(), c.targets.size() - 1);
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size() - before, c.targets.size());
        for (std::size_t i = 0; i < c.targets.size(); ++i) {
            const auto& request = requests[before + i];
            EXPECT_EQ(request.method, c.methods[i]);
            EXPECT_EQ(request.target, c.targets[i]);
            // A repeated POST has to carry the complete upload once more, so the file must be read
            // from its start again. A redirect that turned into a GET has to drop the body.
            if (request.method == "POST") {
                const auto received = Parts(request);
                ASSERT_EQ(received.size(), 1u);
                EXPECT_EQ(received[0].bytes, "{\"a\":1}") << "the body goes again";
            } else {
                EXPECT_EQ(request.body, "");
            }
        }
    }
    // Fifteen redirects are followed; the sixteenth is a failure.
    const std::size_t before = server.Requests().size();
    auto client = Client(false, 15);
    EXPECT_THROW(client->PostMultipart(server.Url("/loop0"), parts, {}, {}), http::HttpError);
    // The first request plus fifteen followed redirects, /loop0 to /loop15. The answer to /loop15
    // would be the sixteenth redirect and is not followed.
    EXPECT_EQ(server.Requests().size() - before, 16u);
    // The code of the last answer stays readable after the failure, unlike the -1 of a request
    // that got no answer.
    EXPECT_EQ(client->ResponseCode(), 302);
    // Without the option a redirect is the answer, as for Get.
    auto plain = Client();
    EXPECT_THROW(plain->PostMultipart(server.Url("/found"), parts, {}, {}), http::ProtocolError);
    EXPECT_EQ(plain->ResponseCode(), 302);
    // The count still starts before the loop requests: those 16 plus one for /found. A followed
    // redirect to /done would have made it 18.
    EXPECT_EQ(server.Requests().size() - before, 17u);
}

TEST_F(HttpPostTest, AStalledServerIsGivenUpButASlowOneIsNot) {
    // Set before the clients are made, and put back by TearDown.
    http::SetStallTimeout(std::chrono::milliseconds(300));
    const std::vector<http::FormPart> parts = {
        {"files[]", "a.log", "text/plain", "", Write("a.log", Awkward(200000))}};
    // This reply has no bytes, and its flag makes the server take the request and then stay
    // silent, so the client waits on an open connection.
    TestServer stalled([](const ServedRequest&) { return Reply{"", true}; });
    auto client = Client();
    const auto start = std::chrono::steady_clock::now();
    // A try block instead of EXPECT_THROW because the message is checked too; it must name the
    // time-out in force.
    try {
        client->PostMultipart(stalled.Url("/up"), parts, {}, {});
        ADD_FAILURE() << "no stall time-out";
    } catch (const http::HttpError& e) {
        EXPECT_STREQ(e.what(), "The transfer stalled: nothing moved for 300 ms.");
    }
    // A wide margin over the 300 ms, so that a slow machine does not fail the test, while a client
    // that hangs on does.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(client->ResponseCode(), -1);
    ASSERT_EQ(stalled.Requests().size(), 1u);
    EXPECT_EQ(Parts(stalled.Requests()[0]).size(), 1u) << "the whole upload went out first";

    // Eight pieces 100 ms apart: longer than the stall time-out in all, never idle as long.
    TestServer slow([](const ServedRequest&) {
        Reply reply = Answer(200, "OK", std::string(4000, 'k'));
        // The seven gaps between the pieces add up to 700 ms, more than twice the limit, yet each
        // is a third of it. A limit on the whole transfer would fail here; one that restarts when
        // data moves does not.
        reply.pause = std::chrono::milliseconds(100);
        reply.pieces = 8;
        return reply;
    });
    std::string body;
    http::Events events;
    events.body = [&](std::string_view data) { body.append(data); };
    Client()->PostForm(slow.Url("/slow"), {{"a", "b"}}, {}, events);
    EXPECT_EQ(body.size(), 4000u);
}

}  // namespace
}  // namespace mv
