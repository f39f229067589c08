// The HTTP layer against one determined client, with a small handler of its own: one
// address flooding, a body trickled for ever, a stop with requests under way, staff work
// holding every worker, HEAD, old TLS suites and a body sent on after its answer.
#include "transport.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "server_test_support.h"

namespace mv::server::test {
namespace {

using namespace std::chrono_literals;

// Answers GET only, as the support server does: "/file" from a file, "/staff" on the
// staff queue once released, "/upload" streamed (refused past `refuseAfter` bytes).
class TestHandler : public Handler {
  public:
    Plan PlanFor(const Request& request) override {
        Plan plan;
        if (request.path == "/staff")
            plan.queue = Queue::Staff;
        if (request.method == "POST" && request.path == "/upload")
            plan = {Body::Stream, 16 << 20};
        return plan;
    }
    Response Handle(Request& request) override {
        Response response;
        if (request.method != "GET") {
            response.status = 404;
            response.body = "not found\n";
        } else if (request.path == "/file") {
            response.file = file;
        } else if (request.path == "/staff") {
            std::unique_lock lock(mutex_);
            ++staffWaiting_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
            response.body = "staff page";
        } else {
            response.body = "hello";
            response.headers.emplace_back("X-Test", "1");
        }
        return response;
    }
    std::unique_ptr<BodySink> BeginStream(const Request&) override {
        return std::make_unique<Sink>(refuseAfter);
    }
    void RequestDone(const Request& request, int status, std::uint64_t in, std::uint64_t out,
                     std::chrono::milliseconds) override {
        Log(request.remoteAddress + " " + request.method + " " + request.path + " " +
            std::to_string(status) + " in=" + std::to_string(in) + " out=" + std::to_string(out));
    }
    void Log(const std::string& line) override {
        std::lock_guard guard(mutex_);
        log_ += line + "\n";
    }
    bool Logged(const std::string& text) {
        return Eventually([&] {
            std::lock_guard guard(mutex_);
            return log_.find(text) != std::string::npos;
        });
    }
    std::string LogText() {
        std::lock_guard guard(mutex_);
        return log_;
    }
    bool StaffWaiting(int n) {
        return Eventually([&] {
            std::lock_guard guard(mutex_);
            return staffWaiting_ == n;
        });
    }
    void ReleaseStaff() {
        std::lock_guard guard(mutex_);
        released_ = true;
        changed_.notify_all();
    }

    fs::path file;
    std::uint64_t refuseAfter = ~std::uint64_t{0};

  private:
    class Sink : public BodySink {
      public:
        explicit Sink(std::uint64_t refuseAfter) : refuseAfter_(refuseAfter) {}
        bool Write(std::string_view data) override {
            in_ += data.size();
            return in_ <= refuseAfter_;
        }
        Response Refused() override {
            Response r;
            r.status = 400;
            r.body = "refused\n";
            return r;
        }
        Response Finish() override {
            Response r;
            r.body = "got " + std::to_string(in_);
            return r;
        }
        std::uint64_t BytesIn() const override { return in_; }

      private:
        std::uint64_t refuseAfter_;
        std::uint64_t in_ = 0;
    };

    std::mutex mutex_;
    std::condition_variable changed_;
    std::string log_;
    int staffWaiting_ = 0;
    bool released_ = false;
};

int Status(const std::string& raw) {
    return raw.starts_with("HTTP/1.1 ") ? std::atoi(raw.substr(9, 3).c_str()) : 0;
}

// True once the server has closed `fd` (the end can be read without waiting).
bool ClosedNow(int fd) {
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
}

std::string UploadHead(std::uint64_t length) {
    return "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n";
}

class TransportTest : public ::testing::Test {
  protected:
    TransportLimits Limits() const {
        TransportLimits l;
        l.headTimeout = 30s;
        l.bodyRateWindow = 1s;
        l.silence = 5s;
        return l;
    }
    void Start(const TransportLimits& limits, TlsFiles tls = {}) {
        transport = std::make_unique<Transport>(limits, tls, handler);
        port = transport->Bind("127.0.0.1", 0);
        thread = std::thread([this] {
            transport->Run();
            ran = true;
        });
    }
    ~TransportTest() override {
        if (transport)
            transport->StopNow();
        if (thread.joinable())
            thread.join();
        handler.ReleaseStaff();
        for (const int fd : fds)
            ::close(fd);
    }
    int Open(const char* from = nullptr) {
        fds.push_back(Connect(port, from));
        return fds.back();
    }
    std::string Ask(const std::string& request, const char* from = nullptr) {
        const int fd = Connect(port, from);
        SendAll(fd, request);
        const std::string answer = ReadAll(fd, 10s);
        ::close(fd);
        return answer;
    }
    // Waits until the server has taken or refused each of `opened`, with `before`
    // connections open before them; how many it closed.
    int Refused(const std::vector<int>& opened, int before = 0) {
        int closed = 0;
        Eventually([&] {
            closed = 0;
            for (const int fd : opened)
                closed += ClosedNow(fd) ? 1 : 0;
            return closed + transport->OpenConnections() - before >=
                   static_cast<int>(opened.size());
        });
        return closed;
    }

    TempDir folder;
    TestHandler handler;
    std::unique_ptr<Transport> transport;
    int port = 0;
    std::thread thread;
    std::atomic<bool> ran{false};
    std::vector<int> fds;
};

TEST_F(TransportTest, OneAddressFloodingLeavesTheOthersServed) {
    TransportLimits l = Limits();
    l.maxConnections = 20;
    l.maxPerAddress = 5;
    l.newPerAddressPerSecond = 1000;
    l.trustedAddresses = {"127.0.0.3"};
    Start(l);
    std::vector<int> flood;
    for (int i = 0; i < 40; ++i)
        flood.push_back(Open("127.0.0.2"));
    EXPECT_EQ(Refused(flood), 35);
    EXPECT_TRUE(
        handler.Logged("connections refused from 127.0.0.2: 5 open (max-connections-per-address)"));
    // Another client is served while the flood holds its five.
    EXPECT_EQ(Status(Ask("GET / HTTP/1.1\r\nHost: x\r\n\r\n", "127.0.0.1")), 200);
    // A trusted address (a proxy) is held to the overall limit only.
    std::vector<int> proxied;
    for (int i = 0; i < 10; ++i)
        proxied.push_back(Open("127.0.0.3"));
    EXPECT_EQ(Refused(proxied, 5), 0);
    EXPECT_TRUE(Eventually([&] { return transport->OpenConnections() == 15; }));
    // Once the flood's connections close, the address is served again.
    for (const int fd : flood)
        ::shutdown(fd, SHUT_RDWR);
    ASSERT_TRUE(Eventually([&] { return transport->OpenConnections() == 10; }));
    EXPECT_EQ(Status(Ask("GET / HTTP/1.1\r\nHost: x\r\n\r\n", "127.0.0.2")), 200);
}

// Behind a trusted proxy the client is the address the proxy added last to
// X-Forwarded-For; from anyone else the header names nobody.
TEST_F(TransportTest, OnlyATrustedProxyNamesTheClient) {
    TransportLimits l = Limits();
    l.trustedAddresses = {"127.0.0.3"};
    Start(l);
    struct Case {
        const char* from;
        const char* headers;
        const char* path;
        const char* logged;  // the address the request is logged under
    };
    const Case cases[] = {
        {"127.0.0.3", "X-Forwarded-For: 198.51.100.7\r\n", "/a", "198.51.100.7 GET /a "},
        // What the client wrote before the proxy's own entry is not believed.
        {"127.0.0.3", "X-Forwarded-For: 10.9.9.9, 198.51.100.8\r\n", "/b", "198.51.100.8 GET /b "},
        {"127.0.0.3", "X-Forwarded-For: 10.9.9.9\r\nX-Forwarded-For: 2001:db8::1\r\n", "/c",
         "2001:db8::1 GET /c "},
        {"127.0.0.3", "X-Forwarded-For: not-an-address\r\n", "/d", "127.0.0.3 GET /d "},
        {"127.0.0.3", "", "/e", "127.0.0.3 GET /e "},
        {"127.0.0.2", "X-Forwarded-For: 198.51.100.9\r\n", "/f", "127.0.0.2 GET /f "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string request =
            std::string("GET ") + c.path + " HTTP/1.1\r\nHost: x\r\n" + c.headers + "\r\n";
        EXPECT_EQ(Status(Ask(request, c.from)), 200);
        EXPECT_TRUE(handler.Logged(c.logged)) << handler.LogText();
    }
}

TEST_F(TransportTest, NewConnectionsFromOneAddressAreHeldToTheirRate) {
    TransportLimits l = Limits();
    l.newPerAddressPerSecond = 5;
    Start(l);
    std::vector<int> burst;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 30; ++i)
        burst.push_back(Open("127.0.0.4"));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int refused = Refused(burst);
    // A burst of five, then five a second, whatever the time the burst took.
    EXPECT_GE(30 - refused, 5);
    EXPECT_LE(30 - refused, 5 + static_cast<int>(5 * seconds) + 1) << seconds << " s";
    EXPECT_TRUE(handler.Logged("connections refused from 127.0.0.4: more than 5 new a second"));
    EXPECT_EQ(Status(Ask("GET / HTTP/1.1\r\nHost: x\r\n\r\n", "127.0.0.5")), 200);
}

TEST_F(TransportTest, ABodyTrickledAboveTheMinimumRateIsCutAtItsDeadline) {
    TransportLimits l = Limits();
    l.minBodyRate = 1024;
    l.bodyDeadlineRate = 64 * 1024;
    l.bodyDeadlineFloor = 1s;
    Start(l);
    const int fd = Open();
    // 256 KiB has 4 s at 64 KiB/s; 4 KiB every 200 ms would take 13 s.
    SendAll(fd, UploadHead(256 * 1024));
    std::string answer;
    const auto until = std::chrono::steady_clock::now() + 30s;
    for (int sent = 0; sent < 64 && answer.empty() && std::chrono::steady_clock::now() < until;
         ++sent) {
        SendAll(fd, std::string(4096, 'a'));
        answer = ReadAll(fd, 200ms);
    }
    answer += ReadAll(fd, 5s);
    EXPECT_EQ(Status(answer), 408) << answer;
    EXPECT_NE(answer.find("took too long"), std::string::npos) << answer;
    EXPECT_TRUE(handler.Logged("body deadline: 127.0.0.1 sent "));
    EXPECT_TRUE(handler.Logged("127.0.0.1 POST /upload 408 "));
}

TEST_F(TransportTest, StopLetsRequestsUnderWayFinishWithinTheGraceThenClosesTheRest) {
    TransportLimits l = Limits();
    l.stopGrace = 1s;
    Start(l);
    const int quick = Open();
    SendAll(quick, UploadHead(2000) + std::string(1000, 'q'));
    const int slow = Open();
    SendAll(slow, UploadHead(1 << 20));
    std::atomic<bool> trickling{true};
    std::thread trickle([&] {
        // 2 KiB/s: above every rate asked for, and 500 s for the whole body.
        while (trickling && ::send(slow, std::string(200, 's').data(), 200, MSG_NOSIGNAL) > 0)
            std::this_thread::sleep_for(100ms);
    });
    ASSERT_TRUE(Eventually([&] { return transport->OpenConnections() == 2; }));
    transport->Stop();
    // The request under way is finished: the rest of its body goes at once, and the client
    // says it sends no more, so that the server can answer and close it within the grace
    // time on its own, without waiting for this thread (the answer waits in the socket).
    SendAll(quick, std::string(1000, 'q'));
    ::shutdown(quick, SHUT_WR);
    // Nothing new is taken.
    EXPECT_TRUE(Eventually([&] {
        const int late = Connect(port);
        if (late < 0)
            return true;
        const bool refused = ReadAll(late, 1s).empty();
        ::close(late);
        return refused;
    }));
    const std::string answer = ReadAll(quick, 10s);
    EXPECT_EQ(Status(answer), 200) << answer;
    EXPECT_NE(answer.find("got 2000"), std::string::npos);
    ::shutdown(quick, SHUT_RDWR);
    // The trickle is closed once the grace time is over, and Run returns.
    EXPECT_TRUE(Eventually([&] { return ran.load(); }));
    trickling = false;
    trickle.join();
    EXPECT_TRUE(handler.Logged("stopping: 1 connections still open after the grace time"))
        << handler.LogText();
}

TEST_F(TransportTest, StopNowDoesNotWaitForTheRequestsUnderWay) {
    TransportLimits l = Limits();
    l.stopGrace = 600s;
    Start(l);
    const int slow = Open();
    SendAll(slow, UploadHead(1 << 20));
    std::atomic<bool> trickling{true};
    std::thread trickle([&] {
        while (trickling && ::send(slow, std::string(200, 's').data(), 200, MSG_NOSIGNAL) > 0)
            std::this_thread::sleep_for(100ms);
    });
    ASSERT_TRUE(Eventually([&] { return transport->OpenConnections() == 1; }));
    transport->Stop();
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(ran.load()) << "Stop did not wait for the upload under way";
    transport->StopNow();
    EXPECT_TRUE(Eventually([&] { return ran.load(); }));
    trickling = false;
    trickle.join();
}

TEST_F(TransportTest, StudentRequestsDoNotWaitBehindStaffWork) {
    TransportLimits l = Limits();
    l.workThreads = 1;
    l.staffThreads = 1;
    Start(l);
    const int first = Open(), second = Open();
    SendAll(first, "GET /staff HTTP/1.1\r\nHost: x\r\n\r\n");
    SendAll(second, "GET /staff HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(handler.StaffWaiting(1));
    // Every staff worker is held, one staff request waits: a student is answered anyway.
    const std::string student = Ask("GET /config HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(Status(student), 200) << student;
    handler.ReleaseStaff();
    EXPECT_EQ(Status(ReadAll(first, 10s)), 200);
    EXPECT_EQ(Status(ReadAll(second, 10s)), 200);
}

TEST_F(TransportTest, HeadIsAnsweredWithTheHeaderOfGetAndNoBody) {
    handler.file = folder.path / "setup.exe";
    WriteFile(handler.file, std::string(100000, 'x'));
    Start(Limits());
    for (const std::string path : {"/file", "/hello"}) {
        SCOPED_TRACE(path);
        const std::string get = Ask("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
        const std::string head = Ask("HEAD " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_EQ(Status(get), 200);
        EXPECT_EQ(Status(head), 200) << head;
        const std::size_t end = get.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos);
        // The same header, Content-Length included, and nothing after it.
        EXPECT_EQ(head, get.substr(0, end + 4));
        EXPECT_TRUE(handler.Logged("127.0.0.1 HEAD " + path + " 200 in=0 out=0"));
    }
}

// A file answer that cannot be opened any more is logged with the system's reason.
TEST_F(TransportTest, AFileThatCannotBeOpenedIsLoggedWithItsReason) {
    handler.file = folder.path / "gone.exe";
    Start(Limits());
    EXPECT_EQ(Status(Ask("GET /file HTTP/1.1\r\nHost: x\r\n\r\n")), 404);
    EXPECT_TRUE(handler.Logged("ERROR cannot open " + handler.file.string() +
                               ": No such file or directory"))
        << handler.LogText();
}

TEST_F(TransportTest, ABodyStillComingAfterAnEarlyAnswerDoesNotHideTheAnswer) {
    handler.refuseAfter = 100000;
    Start(Limits());
    const struct {
        const char* what;
        std::uint64_t length;
        int status;
    } cases[] = {
        {"announced over the limit", 32u << 20, 413},
        {"refused by the handler part way", 16u << 20, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = Open();
        // A client that sends its whole body before it reads anything, far more than
        // the sockets' buffers hold: the server reads it, so the client is not reset.
        const std::string request = UploadHead(c.length) + std::string(c.length, 'b');
        std::size_t sent = 0;
        while (sent < request.size()) {
            const ssize_t n =
                ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        EXPECT_EQ(sent, request.size());
        const std::string answer = ReadAll(fd, 10s);
        EXPECT_EQ(Status(answer), c.status) << answer;
    }
}

// An RSA certificate, so that the suites without forward secrecy (RSA key exchange) can
// be offered at all.
TlsFiles RsaCertificate(const fs::path& folder) {
    TlsFiles files{folder / "cert.pem", folder / "key.pem"};
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
        files.key.string() + " -out " + files.cert.string() + " 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("openssl could not make a certificate");
    return files;
}

// True when a TLS 1.2 handshake offering only `suites` succeeds.
bool Handshakes(int port, const char* suites, bool tls13 = false) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_max_proto_version(context, tls13 ? TLS1_3_VERSION : TLS1_2_VERSION);
    SSL_CTX_set_min_proto_version(context, tls13 ? TLS1_3_VERSION : TLS1_2_VERSION);
    SSL_CTX_set_security_level(context, 0);
    bool done = tls13 || SSL_CTX_set_cipher_list(context, suites) == 1;
    const int fd = Connect(port);
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    done = done && SSL_connect(ssl) == 1;
    SSL_free(ssl);
    ::close(fd);
    SSL_CTX_free(context);
    return done;
}

TEST_F(TransportTest, TlsOffersForwardSecretSuitesOnlyAndLogsAStalledHandshake) {
    TransportLimits l = Limits();
    l.headTimeout = 1s;
    Start(l, RsaCertificate(folder.path));
    const struct {
        const char* suites;
        bool accepted;
    } cases[] = {
        {"AES128-SHA", false},
        {"AES256-SHA", false},
        {"AES128-GCM-SHA256", false},
        {"ECDHE-RSA-AES128-SHA", false},
        {"ECDHE-RSA-AES128-GCM-SHA256", true},
        {"ECDHE-RSA-AES256-GCM-SHA384", true},
        {"ECDHE-RSA-CHACHA20-POLY1305", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Handshakes(port, c.suites), c.accepted) << c.suites;
    EXPECT_TRUE(Handshakes(port, nullptr, true)) << "TLS 1.3";
    // A connection that never starts its handshake is closed at the head deadline, and
    // the log says so.
    const int fd = Open("127.0.0.6");
    EXPECT_TRUE(Eventually([&] { return ClosedNow(fd); }));
    EXPECT_TRUE(handler.Logged("127.0.0.6 - - 408 in=0 out=0"));
}

}  // namespace
}  // namespace mv::server::test
