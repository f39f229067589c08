// The WinHTTP client under Wine, against a small plain-HTTP server on 127.0.0.1.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/http/http.h"

namespace mv {
namespace {

// Serves one connection at a time; each answer closes its connection. An empty answer
// keeps the connection open without answering until the server stops.
class WinsockServer {
  public:
    using Handler = std::function<std::string(const std::string& head)>;
    explicit WinsockServer(Handler handler) : handler_(std::move(handler)) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        listen_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listen_, 8);
        getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Loop(); });
    }
    ~WinsockServer() {
        stopping_ = true;
        closesocket(listen_);
        thread_.join();
        WSACleanup();
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<std::string> Heads() {
        std::lock_guard guard(lock_);
        return heads_;
    }

  private:
    void Loop() {
        while (!stopping_) {
            const SOCKET client = accept(listen_, nullptr, nullptr);
            if (client == INVALID_SOCKET)
                continue;
            std::string head;
            char buffer[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                const int n = recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                head.append(buffer, static_cast<std::size_t>(n));
            }
            {
                std::lock_guard guard(lock_);
                heads_.push_back(head);
            }
            const std::string answer = handler_(head);
            if (answer.empty()) {
                // Wait until the client gives up and closes.
                while (recv(client, buffer, sizeof buffer, 0) > 0) {
                }
            } else {
                send(client, answer.data(), static_cast<int>(answer.size()), 0);
                shutdown(client, SD_SEND);
            }
            closesocket(client);
        }
    }

    Handler handler_;
    SOCKET listen_ = INVALID_SOCKET;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex lock_;
    std::vector<std::string> heads_;
    std::thread thread_;
};

std::string Answer(const std::string& statusLine, const std::string& body,
                   const std::string& headers = "") {
    return statusLine + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

struct Seen {
    std::vector<std::string> events;
    std::string body;
    http::Events Events() {
        http::Events e;
        e.workBegin = [this](std::int64_t n) { events.push_back("begin " + std::to_string(n)); };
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
    WinsockServer server([](const std::string&) { return Answer("HTTP/1.1 200 OK", "payload"); });
    auto client = Client();
    Seen seen;
    client->Get(server.Url("/file"), {}, seen.Events());
    EXPECT_EQ(client->ResponseCode(), 200);
    EXPECT_EQ(client->StatusLine(), "HTTP/1.1 200 OK");
    EXPECT_EQ(seen.body, "payload");
    EXPECT_EQ(seen.events, (std::vector<std::string>{"begin 7", "end"}));
    ASSERT_EQ(server.Heads().size(), 1u);
    EXPECT_EQ(server.Heads()[0].rfind("GET /file HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(server.Heads()[0].find("User-Agent: Brevold;1.0.21;PC-01;090507\r\n"),
              std::string::npos);
}

TEST_F(WinHttpClient, RedirectsAreReportedNotFollowedAndFailUnlessTolerated) {
    WinsockServer server([](const std::string& head) {
        if (head.rfind("GET /old ", 0) == 0)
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
    EXPECT_EQ(server.Heads().size(), 2u) << "no request went to /new";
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
    WinsockServer server([](const std::string& head) {
        if (head.rfind("GET /login ", 0) == 0)
            return Answer("HTTP/1.1 200 OK", "in", "Set-Cookie: session=abc; Path=/\r\n");
        return Answer("HTTP/1.1 200 OK", "page");
    });
    Seen seen;
    Client(true)->Get(server.Url("/login"), {}, seen.Events());
    Client(false)->Get(server.Url("/private"), {}, seen.Events());
    Client(true)->Get(server.Url("/shared"), {}, seen.Events());
    const auto heads = server.Heads();
    ASSERT_EQ(heads.size(), 3u);
    EXPECT_EQ(heads[1].find("session=abc"), std::string::npos);
    EXPECT_NE(heads[2].find("Cookie: session=abc"), std::string::npos);
}

TEST_F(WinHttpClient, NoAnswerFailsWithoutAStatus) {
    http::SetReadTimeout(std::chrono::milliseconds(500));
    WinsockServer silent([](const std::string&) { return std::string(); });
    auto client = Client();
    Seen seen;
    EXPECT_THROW(client->Get(silent.Url("/"), {}, seen.Events()), http::HttpError);
    EXPECT_EQ(client->ResponseCode(), -1);
    EXPECT_THROW(client->Get("https://127.0.0.1:1/", {}, seen.Events()), http::HttpError)
        << "a client without TLS refuses https";
}

}  // namespace
}  // namespace mv
