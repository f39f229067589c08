// The websocket probe on the simulated laptop, against the local test server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/transfer.h"
#include "core/websocket.h"
#include "log_lines.h"
#include "platform/http/http.h"
#include "sim_laptop.h"
#include "test_server.h"

namespace mv {
namespace {

using test::Answer;
using test::ServedRequest;
using test::TestServer;

// Gives each test a log view to read back, the test servers' certificate authority for wss
// addresses, and an empty cookie store. These settings are made through free functions and would
// outlast the fixture, so they are undone after each test.
class WebsocketTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetLogView(&view);
        http::SetExtraCaFile(test::Certs().caFile.string());
        http::ClearCookies();
    }
    void TearDown() override {
        http::SetExtraCaFile("");
        http::ClearCookies();
        // TearDown runs before the members are destroyed, so the logger lets go of the view while
        // it still exists.
        SetLogView(nullptr);
    }
    // The log lines without their date and time: "TAG;label;text".
    std::vector<std::string> Lines() const { return test::WithoutTimes(view.Lines()); }

    test::SimLaptop laptop{test::kSmallProfile, test::VersionedOptions()};
    TLogView view;
};

// "ws://127.0.0.1:<port>" + path for a plain server.
std::string WsUrl(const TestServer& server, const std::string& path) {
    return "ws" + server.Url(path).substr(4);
}

TEST_F(WebsocketTest, AnyHttpAnswerIsReachable) {
    struct Case {
        int status;
        const char* reason;
        bool failed;  // the client raised the status as a protocol failure
    };
    const Case cases[] = {
        {404, "Not Found", true},
        {400, "Bad Request", true},
        {426, "Upgrade Required", true},
        {200, "OK", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // The view serves all rows, and the exact comparison below would otherwise also see the
        // lines of earlier rows.
        view.Clear();
        TestServer server(
            [&](const ServedRequest&) { return Answer(c.status, c.reason, "websocket only"); });
        const std::string url = WsUrl(server, "/");
        EXPECT_TRUE(TestWebsocket(url));
        const std::string statusLine =
            "HTTP/1.1 " + std::to_string(c.status) + " " + std::string(c.reason);
        // The address comes first and the result last, with an error line between them only for a
        // status raised as a failure: three lines for 404, two for 200.
        std::vector<std::string> expected = {"INFO;TestWebsocket;" + url};
        if (c.failed)
            expected.push_back("ERROR;TestWebsocket;Failed: ProtocolError; " + statusLine);
        expected.push_back("INFO;TestWebsocket;Result: [" + std::to_string(c.status) + "] " +
                           statusLine);
        EXPECT_EQ(Lines(), expected);
        const auto requests = server.Requests();
        // A single request shows that the probe does not try again after a refusal. The check is
        // fatal because the first element is read next.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].target, "/");
        EXPECT_EQ(requests[0].headers.at("user-agent"), "Brevold;1.0.21;PC-01;090507");
    }
}

TEST_F(WebsocketTest, ClosedPortIsUnreachable) {
    std::string url;
    {
        // The server lives just long enough to obtain a port. Once the block ends, the address
        // points to a port it no longer listens on.
        TestServer gone([](const ServedRequest&) { return Answer(200, "OK", "x"); });
        url = WsUrl(gone, "/");
    }
    EXPECT_FALSE(TestWebsocket(url));
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "INFO;TestWebsocket;" + url);
    // Searching backwards from position 0 can match only at the start, so the wording after the
    // error class is left open.
    EXPECT_EQ(lines[1].rfind("ERROR;TestWebsocket;Failed: HttpError; ", 0), 0u) << lines[1];
    // Without an answer there is no status, so the result shows -1 and an empty status line.
    EXPECT_EQ(lines[2], "INFO;TestWebsocket;Result: [-1] ");
}

TEST_F(WebsocketTest, SchemesAreMappedWithoutRegardToCaseAndHttpIsLeftAlone) {
    TestServer plain([](const ServedRequest&) { return Answer(404, "Not Found", ""); });
    TestServer secure([](const ServedRequest&) { return Answer(404, "Not Found", ""); },
                      &test::Certs().server);
    const std::string plainRest = plain.Url("/a b").substr(4);  // "://127.0.0.1:<port>/a b"
    const std::string secureRest = secure.Url("/x").substr(5);  // "://127.0.0.1:<port>/x"
    // Only the scheme is mapped; "ws:" further on in the address is requested as it is.
    const std::string pathRest = plain.Url("/news:x").substr(4);
    const struct {
        std::string url;
        TestServer* server;
        // The path as the server receives it, where the blank in "/a b" has become %20.
        const char* target;
    } cases[] = {
        {"WS" + plainRest, &plain, "/a%20b"},   {"Ws" + plainRest, &plain, "/a%20b"},
        {"WSS" + secureRest, &secure, "/x"},    {"wss" + secureRest, &secure, "/x"},
        {"http" + plainRest, &plain, "/a%20b"}, {"https" + secureRest, &secure, "/x"},
        {"http" + pathRest, &plain, "/news:x"}, {"ws" + pathRest, &plain, "/news:x"},
    };
    // Both servers live through the whole table and their request lists keep growing. Each counter
    // holds the rows sent to its server so far, so a request that is repeated or reaches the wrong
    // server breaks the count.
    std::size_t plainSeen = 0, secureSeen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        view.Clear();
        EXPECT_TRUE(TestWebsocket(c.url));
        ASSERT_FALSE(Lines().empty());
        EXPECT_EQ(Lines().back(), "INFO;TestWebsocket;Result: [404] HTTP/1.1 404 Not Found");
        auto& seen = c.server == &plain ? plainSeen : secureSeen;
        const auto requests = c.server->Requests();
        ASSERT_EQ(requests.size(), ++seen);
        EXPECT_EQ(requests.back().target, c.target);
    }
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
  public:
    // The old value is copied into a string first, because changing the environment can invalidate
    // the pointer that getenv returned. A null value removes the variable.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    // Only the pointer is kept, so the name must outlive this object, as a string literal does.
    const char* name_;
    // Empty when the variable was not set at all, which differs from being set to empty text.
    std::optional<std::string> old_;
};

TEST_F(WebsocketTest, TheProbeOfTheLaptopsOwnServiceNeverGoesThroughAProxy) {
    TestServer service([](const ServedRequest&) { return Answer(404, "Not Found", ""); });
    TestServer proxy([](const ServedRequest&) { return Answer(200, "OK", "from the proxy"); });
    const ScopedEnv proxyVariable("http_proxy", proxy.Url("").c_str());
    // Either variable could exempt the local address from the proxy, and then the download below
    // would bypass it and prove nothing about the probe.
    const ScopedEnv noProxy("no_proxy", nullptr), noProxyUpper("NO_PROXY", nullptr);
    // The proxy setting is in force: an ordinary download goes through it...
    std::stringstream body;
    EXPECT_TRUE(DownloadToStream(service.Url("/file"), body, logDebug, {}));
    ASSERT_EQ(proxy.Requests().size(), 1u);
    // A request sent through a proxy carries the full address, whereas a direct one carries only
    // the path, as "/socket" does below.
    EXPECT_EQ(proxy.Requests()[0].target, service.Url("/file"));
    // ...the probe does not.
    EXPECT_TRUE(TestWebsocket(WsUrl(service, "/socket")));
    EXPECT_EQ(proxy.Requests().size(), 1u);
    ASSERT_EQ(service.Requests().size(), 1u);
    EXPECT_EQ(service.Requests()[0].target, "/socket");
    // The status also tells the two servers apart: the service answers 404, the proxy 200.
    EXPECT_EQ(Lines().back(), "INFO;TestWebsocket;Result: [404] HTTP/1.1 404 Not Found");
}

TEST_F(WebsocketTest, SendsTheRunsCookies) {
    // The cookie is handed out only at /login, so finding it in the second request proves that the
    // first probe stored it and the second sent it.
    TestServer server([](const ServedRequest& r) {
        if (r.target == "/login")
            return Answer(200, "OK", "in", {"Set-Cookie: exam=42; Path=/"});
        return Answer(404, "Not Found", "");
    });
    EXPECT_TRUE(TestWebsocket(WsUrl(server, "/login")));
    EXPECT_TRUE(TestWebsocket(WsUrl(server, "/socket")));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].headers.at("cookie"), "exam=42");
}

}  // namespace
}  // namespace mv
