// The HTTP client on its own, against the local test server.
#include <gtest/gtest.h>

#include <memory>

#include "platform/http/client_rules.h"
#include "platform/http/http.h"
#include "test_server.h"

namespace mv {
namespace {

using test::Answer;
using test::Reply;
using test::ServedRequest;
using test::TestServer;

// What one GET delivered through the client's events.
struct Seen {
    std::vector<std::string> events;  // "begin <n>", "work <n>", "end", "redirect <to>"
    std::string body;
};

// The handlers keep a reference to the record, so it has to outlive the request they are used for.
// Body pieces are joined without an entry in the event list, because how the data is split may
// vary between runs.
http::Events Recording(Seen& seen) {
    http::Events events;
    events.workBegin = [&seen](std::int64_t n) {
        seen.events.push_back("begin " + std::to_string(n));
    };
    events.work = [&seen](std::int64_t n) { seen.events.push_back("work " + std::to_string(n)); };
    events.workEnd = [&seen] { seen.events.push_back("end"); };
    events.redirect = [&seen](const std::string& to) { seen.events.push_back("redirect " + to); };
    events.body = [&seen](std::string_view data) { seen.body.append(data); };
    return events;
}

class HttpClientTest : public ::testing::Test {
  protected:
    // The cookie store is shared by clients in this process, so it is emptied before a test as
    // well as after it. A session left by another test would otherwise be sent along here.
    void SetUp() override {
        http::SetExtraCaFile(test::Certs().caFile.string());
        http::ClearCookies();
    }
    void TearDown() override {
        http::SetExtraCaFile("");
        http::SetReadTimeout(http::kDefaultReadTimeout);
        http::ClearCookies();
    }
    // TLS is on by default and does not rule out plain http addresses, as the first test shows.
    // Cookies are off unless asked for.
    static std::unique_ptr<http::IClient> Client(bool tls = true, bool cookies = false) {
        return http::NewClient({"Brevold;1.0.21;PC-01;090507", cookies, tls});
    }
};

// Crosses http and https with and without a content length. Without a length the client cannot
// know the size beforehand and announces 0, but the final progress must still reach the 70000
// bytes received.
TEST_F(HttpClientTest, AnswersWithAndWithoutLengthOverHttpAndHttps) {
    const std::string body(70000, 'x');
    struct Case {
        const char* name;
        bool tls, withLength;
        const char* begin;
    };
    const Case cases[] = {
        {"http with length", false, true, "begin 70000"},
        {"http without length", false, false, "begin 0"},
        {"https with length", true, true, "begin 70000"},
        {"https without length", true, false, "begin 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler refers to the body and the case, both of which outlive this server, which
        // ends with its round of the loop.
        TestServer server(
            [&](const ServedRequest&) { return Answer(200, "OK", body, {}, c.withLength); },
            c.tls ? &test::Certs().server : nullptr);
        auto client = Client();
        Seen seen;
        client->Get(server.Url("/file.bin"), {}, Recording(seen));
        EXPECT_EQ(client->ResponseCode(), 200);
        EXPECT_EQ(client->StatusLine(), "HTTP/1.1 200 OK");
        EXPECT_EQ(seen.body, body);
        // The least a transfer reports is a begin, one progress step and an end. The check also
        // guards the index of the last but one event below.
        ASSERT_GE(seen.events.size(), 3u);
        EXPECT_EQ(seen.events.front(), c.begin);
        // Progress is a running total, not the size of the latest piece, so the last report equals
        // the whole body however many pieces came.
        EXPECT_EQ(seen.events[seen.events.size() - 2], "work 70000");
        EXPECT_EQ(seen.events.back(), "end");
        ASSERT_EQ(server.Requests().size(), 1u);
        EXPECT_EQ(server.Requests()[0].target, "/file.bin");
        EXPECT_EQ(server.Requests()[0].headers["user-agent"], "Brevold;1.0.21;PC-01;090507");
    }
}

// Asks for each path twice, once with its status tolerated and once not. Tolerating a status takes
// away the exception and nothing else: the events, the code and the dropped body are the same in
// both.
TEST_F(HttpClientTest, StatusesOutsideTwoHundredFailUnlessTolerated) {
    TestServer server([](const ServedRequest& r) {
        if (r.target == "/moved")
            return Answer(302, "Found", "moved body", {"Location: /elsewhere"});
        return Answer(404, "Not Found", "missing body");
    });
    struct Case {
        const char* path;
        std::vector<int> tolerated;
        int status;
        bool throws;
        std::vector<std::string> events;
    };
    // The sizes are the lengths of the bodies, 12 for "missing body" and 10 for "moved body": a
    // body that is not delivered is still read and counted. The redirect is reported before the
    // transfer begins, with the relative location already made into a full address.
    const std::vector<Case> cases = {
        {"/missing", {}, 404, true, {"begin 12", "work 12", "end"}},
        {"/missing", {404}, 404, false, {"begin 12", "work 12", "end"}},
        {"/moved",
         {},
         302,
         true,
         {"redirect " + server.Url("/elsewhere"), "begin 10", "work 10", "end"}},
        {"/moved",
         {302},
         302,
         false,
         {"redirect " + server.Url("/elsewhere"), "begin 10", "work 10", "end"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.tolerated.empty() ? "" : " tolerated"));
        auto client = Client(false);
        Seen seen;
        if (c.throws) {
            try {
                client->Get(server.Url(c.path), c.tolerated, Recording(seen));
                ADD_FAILURE() << "no failure";
            } catch (const http::ProtocolError& e) {
                EXPECT_EQ(e.Status(), c.status);
                // The exception's text is the status line itself, so code that shows the message
                // shows what the server said.
                EXPECT_EQ(std::string(e.what()), client->StatusLine());
            }
        } else {
            client->Get(server.Url(c.path), c.tolerated, Recording(seen));
        }
        EXPECT_EQ(client->ResponseCode(), c.status);
        EXPECT_EQ(seen.body, "") << "a body that is not 2xx is dropped";
        EXPECT_EQ(seen.events, c.events);
    }
    // The redirects were reported, never followed.
    for (const auto& request : server.Requests())
        EXPECT_NE(request.target, "/elsewhere");
    // One request for each case, so a failing status is not tried again either.
    EXPECT_EQ(server.Requests().size(), 4u);
}

// In each case one thing is wrong and the rest is in order, so the refusal can only come from
// that: the issuer, the host name, or the missing CA file.
TEST_F(HttpClientTest, RefusesCertificatesItCannotVerify) {
    struct Case {
        const char* name;
        const test::Identity* identity;
        bool trustTestCa;
    };
    const Case cases[] = {
        {"certificate from an untrusted CA", &test::Certs().untrusted, true},
        {"certificate for another host name", &test::Certs().otherHost, true},
        {"test CA not trusted by the layer", &test::Certs().server, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew in each round because the third case takes the CA away. That case uses the same
        // certificate that the other tests connect with, which shows that their success depends on
        // this file.
        http::SetExtraCaFile(c.trustTestCa ? test::Certs().caFile.string() : "");
        TestServer server([](const ServedRequest&) { return Answer(200, "OK", "secret"); },
                          c.identity);
        auto client = Client();
        Seen seen;
        EXPECT_THROW(client->Get(server.Url("/"), {}, Recording(seen)), http::TlsError);
        EXPECT_EQ(client->ResponseCode(), -1);
        EXPECT_EQ(seen.body, "");
        // The handshake fails before the request is written, so neither the path nor the headers
        // reach a server that could not prove who it is.
        EXPECT_TRUE(server.Requests().empty());
    }
}

TEST_F(HttpClientTest, FailuresWithoutAnAnswer) {
    // A port that was just closed refuses the connection.
    int closedPort = 0;
    {
        // The server exists just long enough to learn a port number; leaving the block closes it,
        // so nothing listens there when the client connects.
        TestServer gone([](const ServedRequest&) { return Answer(200, "OK", "x"); });
        closedPort = gone.Port();
    }
    TestServer https([](const ServedRequest&) { return Answer(200, "OK", "x"); },
                     &test::Certs().server);
    // The https server has a valid certificate, so the second case can fail only because its
    // client was made without TLS.
    const struct {
        const char* name;
        std::string url;
        bool tls;
    } cases[] = {
        {"connection refused", "http://127.0.0.1:" + std::to_string(closedPort) + "/", false},
        {"https on a client without TLS", https.Url("/"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = Client(c.tls);
        Seen seen;
        EXPECT_THROW(client->Get(c.url, {}, Recording(seen)), http::HttpError);
        EXPECT_EQ(client->ResponseCode(), -1);
        EXPECT_EQ(client->StatusLine(), "");
        // Not even a begin is reported, so a caller cannot count on getting an end event after a
        // failed request.
        EXPECT_TRUE(seen.events.empty());
    }
    EXPECT_TRUE(https.Requests().empty());
}

TEST_F(HttpClientTest, ServerThatNeverAnswersIsGivenUpAfterTheReadTimeout) {
    // Shortened for this test; TearDown restores the default for those that follow.
    http::SetReadTimeout(std::chrono::milliseconds(300));
    TestServer server([](const ServedRequest&) { return Reply{"", true}; });
    auto client = Client(false);
    Seen seen;
    try {
        client->Get(server.Url("/silent"), {}, Recording(seen));
        ADD_FAILURE() << "no time-out";
    } catch (const http::HttpError& e) {
        // The exact wording is part of what is tested, so a change to the message in the client
        // has to be made here too.
        EXPECT_STREQ(e.what(), "Read timed out.");
    }
    EXPECT_EQ(client->ResponseCode(), -1);
    // The request did arrive, so the time ran out while waiting for the answer and not while
    // connecting.
    EXPECT_EQ(server.Requests().size(), 1u);
}

// Uses a new client for each request, so a cookie that comes back must have gone through the
// shared store and not through the client object. The clients without cookies and the one after
// clearing must send no header.
TEST_F(HttpClientTest, OnlyClientsOfTheSharedStoreKeepAndSendCookies) {
    TestServer server([](const ServedRequest& r) {
        if (r.target == "/login")
            return Answer(200, "OK", "in", {"Set-Cookie: session=abc123; Path=/"});
        return Answer(200, "OK", "page");
    });
    Seen seen;
    Client(false, true)->Get(server.Url("/login"), {}, Recording(seen));
    Client(false, false)->Get(server.Url("/private"), {}, Recording(seen));
    Client(false, true)->Get(server.Url("/shared"), {}, Recording(seen));
    http::ClearCookies();
    Client(false, true)->Get(server.Url("/cleared"), {}, Recording(seen));
    // In the order sent: login, private, shared, cleared. The indexes below rely on that.
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].headers.count("cookie"), 0u);
    // The name and value go back to the server, without the Path attribute that came with them.
    EXPECT_EQ(requests[2].headers["cookie"], "session=abc123");
    EXPECT_EQ(requests[3].headers.count("cookie"), 0u);
}

// HostOf drops the user info, the port and the brackets of an IPv6 address but keeps the letter
// case, so IsLoopbackHost has to ignore case itself. The whole 127 range counts as this machine,
// for example 127.12.0.3. The host must match as a whole: 127.0.0.1.example.org starts like a
// loopback address but is an outside name.
TEST(TestHosts, OnlyThisMachineIsLoopback) {
    const struct {
        const char* url;
        const char* host;
        bool loopback;
    } cases[] = {
        {"http://127.0.0.1:9/api/timezone/Europe/Amsterdam", "127.0.0.1", true},
        {"https://LOCALHOST/morvane/", "LOCALHOST", true},
        {"ws://127.12.0.3:5047", "127.12.0.3", true},
        {"http://[::1]:8080/x?y", "::1", true},
        {"http://user:pw@127.0.0.1/", "127.0.0.1", true},
        {"http://worldtimeapi.org/api/timezone/Europe/Amsterdam", "worldtimeapi.org", false},
        {"https://127.0.0.1.example.org/", "127.0.0.1.example.org", false},
        {"https://localhost.example.org/", "localhost.example.org", false},
        {"http://10.0.0.1/", "10.0.0.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(http::rules::HostOf(c.url), c.host);
        EXPECT_EQ(http::rules::IsLoopbackHost(http::rules::HostOf(c.url)), c.loopback);
    }
}

// A test that asks for a host outside this machine fails: the process ends before any
// name is looked up (the unit tests run with MORVANE_LOOPBACK_ONLY set).
TEST(TestHostsDeathTest, ARequestForAnOutsideHostEndsTheTestRun) {
    // In this style the child process starts the test program afresh and runs this test from its
    // beginning, instead of going on from a fork. That is the dependable way when the process may
    // have other threads, and it means the client above the death statement is made in the child
    // too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto client = http::NewClient({"Brevold;1.0.21;PC-01;090507", false, false});
    // The child has to exit with an error and print this text, which is matched as a regular
    // expression against its error output. A request that merely threw an exception would not
    // pass.
    EXPECT_DEATH(client->Get("http://diagnose.example.org/morvane/showconfig.php", {}, {}),
                 "a request for http://diagnose.example.org/morvane/showconfig.php, which is "
                 "not on this machine");
}

}  // namespace
}  // namespace mv
