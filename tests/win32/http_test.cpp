// The WinHTTP client under Wine, against a small plain-HTTP server on 127.0.0.1 and
// the HTTPS server with a self-signed certificate that scripts/run-wine-tests.sh starts.
#include <gtest/gtest.h>

#include "loopback_server.h"
// After the Windows headers winsock2.h brings.
#include <winhttp.h>

#include <cstdlib>
#include <vector>

#include "base/win/handles.h"
#include "platform/http/http.h"

namespace mv {
namespace {

using test::Answer;
using test::LoopbackServer;
using test::Received;

struct Seen {
    std::vector<std::string> events;
    std::vector<std::int64_t> progress;  // the work events, bytes so far
    std::string body;
    http::Events Events() {
        http::Events e;
        e.workBegin = [this](std::int64_t n) { events.push_back("begin " + std::to_string(n)); };
        e.work = [this](std::int64_t n) { progress.push_back(n); };
        e.workEnd = [this] { events.push_back("end"); };
        e.redirect = [this](const std::string& to) { events.push_back("redirect " + to); };
        e.body = [this](std::string_view data) { body.append(data); };
        return e;
    }
};

class WinHttpClient : public ::testing::Test {
  protected:
    void TearDown() override {
        http::SetReadTimeout(http::kDefaultReadTimeout);
        http::ClearCookies();
    }
    static std::unique_ptr<http::IClient> Client(bool cookies = false) {
        return http::NewClient({"Brevold;1.0.21;PC-01;090507", cookies, false});
    }
};

TEST_F(WinHttpClient, BodyEventsStatusAndUserAgent) {
    LoopbackServer server([](const Received&) { return Answer("HTTP/1.1 200 OK", "payload"); });
    auto client = Client();
    Seen seen;
    client->Get(server.Url("/file"), {}, seen.Events());
    EXPECT_EQ(client->ResponseCode(), 200);
    EXPECT_EQ(client->StatusLine(), "HTTP/1.1 200 OK");
    EXPECT_EQ(seen.body, "payload");
    EXPECT_EQ(seen.events, (std::vector<std::string>{"begin 7", "end"}));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].head.rfind("GET /file HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(server.Requests()[0].head.find("User-Agent: Brevold;1.0.21;PC-01;090507\r\n"),
              std::string::npos);
}

TEST_F(WinHttpClient, RedirectsAreReportedNotFollowedAndFailUnlessTolerated) {
    LoopbackServer server([](const Received& r) {
        if (r.method == "GET" && r.target == "/old")
            return Answer("HTTP/1.1 302 Found", "moved", "Location: /new\r\n");
        return Answer("HTTP/1.1 404 Not Found", "none");
    });
    for (const bool tolerated : {false, true}) {
        SCOPED_TRACE(tolerated ? "tolerated" : "not tolerated");
        auto client = Client();
        Seen seen;
        const std::vector<int> list = tolerated ? std::vector<int>{302} : std::vector<int>{};
        if (tolerated)
            client->Get(server.Url("/old"), list, seen.Events());
        else
            EXPECT_THROW(client->Get(server.Url("/old"), list, seen.Events()), http::ProtocolError);
        EXPECT_EQ(client->ResponseCode(), 302);
        EXPECT_EQ(client->Location(), server.Url("/new"));
        EXPECT_EQ(seen.body, "");
        ASSERT_FALSE(seen.events.empty());
        EXPECT_EQ(seen.events[0], "redirect " + server.Url("/new"));
    }
    EXPECT_EQ(server.Requests().size(), 2u) << "no request went to /new";
    auto client = Client();
    Seen seen;
    try {
        client->Get(server.Url("/missing"), {}, seen.Events());
        ADD_FAILURE() << "no failure";
    } catch (const http::ProtocolError& e) {
        EXPECT_STREQ(e.what(), "HTTP/1.1 404 Not Found");
    }
}

TEST_F(WinHttpClient, OnlySharedClientsKeepCookies) {
    LoopbackServer server([](const Received& r) {
        if (r.method == "GET" && r.target == "/login")
            return Answer("HTTP/1.1 200 OK", "in", "Set-Cookie: session=abc; Path=/\r\n");
        return Answer("HTTP/1.1 200 OK", "page");
    });
    Seen seen;
    Client(true)->Get(server.Url("/login"), {}, seen.Events());
    Client(false)->Get(server.Url("/private"), {}, seen.Events());
    Client(true)->Get(server.Url("/shared"), {}, seen.Events());
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].head.find("session=abc"), std::string::npos);
    EXPECT_NE(requests[2].head.find("Cookie: session=abc"), std::string::npos);
}

TEST_F(WinHttpClient, NoAnswerFailsWithoutAStatus) {
    http::SetReadTimeout(std::chrono::milliseconds(500));
    LoopbackServer silent([](const Received&) { return std::string(); });
    auto client = Client();
    Seen seen;
    EXPECT_THROW(client->Get(silent.Url("/"), {}, seen.Events()), http::HttpError);
    EXPECT_EQ(client->ResponseCode(), -1);
    EXPECT_THROW(client->Get("https://127.0.0.1:1/", {}, seen.Events()), http::HttpError)
        << "a client without TLS refuses https";
}

TEST_F(WinHttpClient, DownloadReportsGrowingProgressUpToTheWholeBody) {
    // Larger than one read of the client, so the body arrives in several parts.
    std::string big(200000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    const struct {
        const char* name;
        std::string answer;
        std::string begin;
    } cases[] = {
        {"announced length", Answer("HTTP/1.1 200 OK", big), "begin 200000"},
        {"ends at close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big, "begin 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server([&](const Received&) { return c.answer; });
        auto client = Client();
        Seen seen;
        client->Get(server.Url("/exam.zip"), {}, seen.Events());
        EXPECT_EQ(seen.events, (std::vector<std::string>{c.begin, "end"}));
        EXPECT_EQ(seen.body, big);
        ASSERT_GE(seen.progress.size(), 2u) << "progress while the body arrives";
        for (std::size_t i = 1; i < seen.progress.size(); ++i)
            EXPECT_LT(seen.progress[i - 1], seen.progress[i]) << "at event " << i;
        EXPECT_EQ(seen.progress.back(), static_cast<std::int64_t>(big.size()));
    }
}

TEST_F(WinHttpClient, BodiesAreCappedAndMustBeAsLongAsAnnounced) {
    LoopbackServer server([](const Received& r) {
        if (r.target == "/huge")  // announces more than accepted, sends nothing of it
            return std::string("HTTP/1.1 200 OK\r\nContent-Length: 629145600\r\n\r\n");
        if (r.target == "/endless")  // no length, more than accepted
            return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(3 << 20, 'x');
        if (r.target == "/short")
            return std::string(
                "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\nMZ");
        return Answer("HTTP/1.1 200 OK", "MZ whole");
    });
    const struct {
        const char* path;
        const char* error;  // empty: the body arrives
    } cases[] = {
        {"/huge", "The answer announces 629145600 bytes, more than the 1048576 accepted."},
        {"/endless", "The answer is larger than the 1048576 bytes accepted; reading stopped."},
        {"/short", "The answer ended after 2 of 1000 announced bytes."},
        {"/whole", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        http::ClientOptions options{"Brevold;1.0.21;PC-01;090507", false, false};
        options.maxBodyBytes = 1 << 20;
        auto client = http::NewClient(options);
        Seen seen;
        try {
            client->Get(server.Url(c.path), {}, seen.Events());
            EXPECT_STREQ(c.error, "");
            EXPECT_EQ(seen.body, "MZ whole");
        } catch (const http::HttpError& e) {
            EXPECT_STREQ(e.what(), c.error);
            EXPECT_LE(seen.body.size(), std::size_t{1} << 20);
        }
    }
}

// Points WinHTTP's machine-wide proxy (what "netsh winhttp set proxy" sets) at `proxy`
// for one test, and takes it away again.
class ScopedWinHttpProxy {
  public:
    explicit ScopedWinHttpProxy(const std::wstring& proxy) {
        std::wstring name = proxy;
        WINHTTP_PROXY_INFO info{WINHTTP_ACCESS_TYPE_NAMED_PROXY, name.data(), nullptr};
        set_ = WinHttpSetDefaultProxyConfiguration(&info);
    }
    ~ScopedWinHttpProxy() {
        WINHTTP_PROXY_INFO none{WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr};
        WinHttpSetDefaultProxyConfiguration(&none);
    }
    bool Set() const { return set_; }

  private:
    bool set_ = false;
};

TEST_F(WinHttpClient, ADirectClientIgnoresTheSystemsProxy) {
    LoopbackServer service([](const Received&) { return Answer("HTTP/1.1 404 Not Found", ""); });
    LoopbackServer proxy([](const Received&) { return Answer("HTTP/1.1 200 OK", "proxied"); });
    const std::string proxyUrl = proxy.Url("");
    const ScopedWinHttpProxy setting(std::wstring(proxyUrl.begin() + 7, proxyUrl.end()));
    ASSERT_TRUE(setting.Set()) << GetLastError();
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared session" : "own session");
        http::ClearCookies();  // the shared session reads the proxy when it opens
        const std::size_t proxied = proxy.Requests().size();
        const std::size_t served = service.Requests().size();
        Seen seen;
        // The setting is in force: an ordinary client goes through the proxy...
        http::NewClient({"Brevold;1.0.21;PC-01;090507", shared, false})
            ->Get(service.Url("/file"), {}, seen.Events());
        ASSERT_EQ(proxy.Requests().size(), proxied + 1);
        // Windows names the whole address to the proxy, Wine only the path.
        EXPECT_TRUE(proxy.Requests().back().target.ends_with("/file"));
        // ...a direct one goes to the service.
        http::ClientOptions direct{"Brevold;1.0.21;PC-01;090507", shared, false};
        direct.direct = true;
        auto client = http::NewClient(direct);
        EXPECT_THROW(client->Get(service.Url("/socket"), {}, seen.Events()), http::ProtocolError);
        EXPECT_EQ(client->ResponseCode(), 404);
        EXPECT_EQ(proxy.Requests().size(), proxied + 1);
        ASSERT_EQ(service.Requests().size(), served + 1);
        EXPECT_EQ(service.Requests().back().target, "/socket");
    }
}

// The HTTPS server the test runner starts with a fresh self-signed certificate.
std::string SelfSignedUrl() {
    const char* port = std::getenv("MORVANE_TEST_TLS_PORT");
    if (!port || !*port)
        return {};
    return std::string("https://127.0.0.1:") + port + "/";
}
constexpr const char* kNoTlsServer =
    "MORVANE_TEST_TLS_PORT is not set: run the tests through scripts/run-wine-tests.sh, "
    "which starts the HTTPS server with a self-signed certificate";

TEST_F(WinHttpClient, SelfSignedCertificateIsRefusedAsTlsFailure) {
    const std::string url = SelfSignedUrl();
    if (url.empty())
        FAIL() << kNoTlsServer;
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared session" : "own session");
        auto client = http::NewClient({"Brevold;1.0.21;PC-01;090507", shared, true});
        Seen seen;
        try {
            client->Get(url, {}, seen.Events());
            ADD_FAILURE() << "a self-signed certificate was accepted";
        } catch (const http::TlsError&) {
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not a TLS failure: " << e.what();
        }
        EXPECT_EQ(client->ResponseCode(), -1);
        EXPECT_TRUE(seen.events.empty());
        EXPECT_EQ(seen.body, "");
    }
}

struct InternetTraits {
    using Type = HINTERNET;
    static HINTERNET None() { return nullptr; }
    static bool IsValid(HINTERNET handle) { return handle != nullptr; }
    static void Close(HINTERNET handle) { WinHttpCloseHandle(handle); }
};
using ScopedInternet = base::win::ScopedObject<InternetTraits>;

// A GET of the self-signed server through WinHTTP itself, with the certificate checks
// in `ignored` turned off on the request.
struct RawHttps {
    bool answered = false;
    DWORD error = 0;
    std::string body;
};

RawHttps RawGet(INTERNET_PORT port, DWORD ignored) {
    RawHttps out;
    ScopedInternet session(WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
    ScopedInternet connect(session.IsValid() ? WinHttpConnect(session.Get(), L"127.0.0.1", port, 0)
                                             : nullptr);
    ScopedInternet request(
        connect.IsValid()
            ? WinHttpOpenRequest(connect.Get(), L"GET", L"/", nullptr, WINHTTP_NO_REFERER,
                                 WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE)
            : nullptr);
    if (!request.IsValid() ||
        (ignored && !WinHttpSetOption(request.Get(), WINHTTP_OPTION_SECURITY_FLAGS, &ignored,
                                      sizeof ignored))) {
        out.error = GetLastError();
        return out;
    }
    out.answered = WinHttpSendRequest(request.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                      WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
                   WinHttpReceiveResponse(request.Get(), nullptr);
    if (!out.answered) {
        out.error = GetLastError();
        return out;
    }
    // The start of the page is enough: openssl s_server -www keeps the connection open
    // after its answer, which has no length, and Wine reads on until its time-out.
    char buffer[4096];
    DWORD n = 0;
    if (WinHttpReadData(request.Get(), buffer, sizeof buffer, &n))
        out.body.assign(buffer, n);
    return out;
}

// Shows that the refusal above comes from the certificate checks and not from a TLS
// layer that cannot talk to the server at all: the same request fails with a secure
// channel error while the checks are on, and the server answers over TLS once this
// test turns off the authority and name checks on its own request.
TEST_F(WinHttpClient, SelfSignedServerIsRefusedOnlyForItsCertificate) {
    const char* port = std::getenv("MORVANE_TEST_TLS_PORT");
    if (!port || !*port)
        FAIL() << kNoTlsServer;
    const auto number = static_cast<INTERNET_PORT>(std::atoi(port));
    const RawHttps checked = RawGet(number, 0);
    EXPECT_FALSE(checked.answered);
    // Windows reports a rejected certificate as a secure failure, Wine as a secure
    // channel error.
    EXPECT_TRUE(checked.error == ERROR_WINHTTP_SECURE_FAILURE ||
                checked.error == ERROR_WINHTTP_SECURE_CHANNEL_ERROR)
        << "error " << checked.error;
    const RawHttps trusting =
        RawGet(number, SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID);
    EXPECT_TRUE(trusting.answered) << "error " << trusting.error;
    EXPECT_NE(trusting.body.find("<HTML>"), std::string::npos) << trusting.body;
}

}  // namespace
}  // namespace mv
