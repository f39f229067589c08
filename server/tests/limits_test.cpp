// What a hostile client on the school network can try against the support server, each
// limit with short settings so the tests stay quick: slow and endless heads, bodies that
// announce too much or come too slowly, too many connections, documents made to blow up
// the staff pages, password guessing and a second server on the same port.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <regex>
#include <thread>

#include "crypto.h"
#include "server_test_support.h"

namespace mv::server::test {
namespace {

constexpr const char* kPassword = "correct horse battery staple";

const std::string& PasswordHash() {
    static const std::string hash = HashPassword(kPassword);
    return hash;
}

// The same password at the lowest cost Argon2id takes: checked in a moment however busy
// the machine, so the waits of the back-off, not the hashing, set the pace of a test.
const std::string& QuickPasswordHash() {
    static const std::string hash = [] {
        char out[crypto_pwhash_STRBYTES];
        if (crypto_pwhash_str(out, kPassword, std::char_traits<char>::length(kPassword),
                              crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN) != 0)
            throw std::runtime_error("no memory for a password hash");
        return std::string(out);
    }();
    return hash;
}

// True when the server closed the connection within `within` (recv sees the end).
bool ClosedByServer(int fd, std::chrono::milliseconds within, std::string* answer = nullptr) {
    const std::string got = ReadAll(fd, within);
    if (answer)
        *answer = got;
    pollfd p{fd, POLLIN, 0};
    char byte;
    return ::poll(&p, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

int Status(const std::string& raw) {
    return raw.starts_with("HTTP/1.1 ") ? std::stoi(raw.substr(9, 3)) : 0;
}

class LimitsTest : public ::testing::Test {
  protected:
    Settings Base() const {
        Settings s;
        s.plainHttp = true;
        s.data = data.path;
        s.readTimeoutSeconds = 2;
        s.maxRequestBytes = 1 << 20;
        s.staffPasswordHash = QuickPasswordHash();
        s.headTimeoutSeconds = 1;
        s.bodyRateWindowSeconds = 1;
        s.minBodyRate = 1024;
        return s;
    }
    void Start(const Settings& s) { server = std::make_unique<RunningServer>(s); }
    bool Logged(const std::string& text) const {
        return Eventually([&] { return server->Log().find(text) != std::string::npos; });
    }
    // Signs in from `from`; the status of the POST.
    long SignIn(const std::string& password, const std::string& from = "127.0.0.1",
                Answer* answer = nullptr) {
        RequestOptions get;
        get.from = from;
        const Answer form = Get(server->Url("/staff/login"), get);
        const std::string cookie = form.Header("set-cookie");
        const std::string token = cookie.substr(10, 64);  // "mv_signin=" + 64 hex
        RequestOptions post;
        post.from = from;
        post.cookies = "mv_signin=" + token;
        const Answer done =
            PostForm(server->Url("/staff/login"), "csrf=" + token + "&password=" + password, post);
        if (answer)
            *answer = done;
        return done.status;
    }

    TempDir data;
    std::unique_ptr<RunningServer> server;
};

TEST_F(LimitsTest, IdleAndSlowConnectionsCostNoThreadAndAreCutAtTheHeadDeadline) {
    Settings s = Base();
    s.threads = 2;
    s.headTimeoutSeconds = 3;
    // All from one address here: this is about what they cost, not whose they are.
    s.maxConnectionsPerAddress = 200;
    s.newConnectionsPerAddress = 200;
    Start(s);
    WriteFile(data.path / "morvane" / "config.ini", "[diagnose]\r\n");
    std::vector<int> idle, slow;
    for (int i = 0; i < 60; ++i)
        idle.push_back(Connect(server->Port()));
    for (int i = 0; i < 40; ++i) {
        slow.push_back(Connect(server->Port()));
        SendAll(slow.back(), "GET /morvane/showconfig.php HTTP/1.1\r\n");
    }
    // One header line every 200 ms: the head never ends in time.
    std::thread trickle([&] {
        for (int round = 0; round < 4; ++round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            for (const int fd : slow)
                SendAll(fd, "X-Slow: " + std::to_string(round) + "\r\n");
        }
    });
    ASSERT_TRUE(Eventually([&] { return server->Server().OpenConnections() == 100; }));
    // The hundred held connections do not keep anyone else waiting.
    const Answer answer = Get(server->Url("/morvane/showconfig.php"));
    EXPECT_EQ(answer.status, 200);
    EXPECT_GE(server->Server().OpenConnections(), 100) << "answered while they were held";
    trickle.join();
    for (const int fd : idle) {
        EXPECT_TRUE(ClosedByServer(fd, std::chrono::seconds(10)));
        ::close(fd);
    }
    for (const int fd : slow) {
        EXPECT_TRUE(ClosedByServer(fd, std::chrono::seconds(10)));
        ::close(fd);
    }
    EXPECT_TRUE(Eventually([&] { return server->Server().OpenConnections() == 0; }));
    EXPECT_TRUE(Logged("127.0.0.1 - - 408 in=0 out=0 "));
}

TEST_F(LimitsTest, AnEndlessHeadIsAnswered431) {
    Start(Base());
    const int fd = Connect(server->Port());
    SendAll(fd, "GET /staff/ HTTP/1.1\r\n");
    // Far more than the 16 KiB a head may have, sent as fast as the server takes it.
    const std::string line = "X-Filler: " + std::string(1000, 'f') + "\r\n";
    for (int i = 0; i < 200; ++i)
        SendAll(fd, line);
    std::string answer;
    EXPECT_TRUE(ClosedByServer(fd, std::chrono::seconds(5), &answer));
    ::close(fd);
    EXPECT_EQ(Status(answer), 431) << answer;
    EXPECT_TRUE(Logged(" - - 431 "));
}

TEST_F(LimitsTest, ABodyIsJudgedByItsAnnouncedLengthBeforeAnyOfItIsRead) {
    Start(Base());
    const struct {
        const char* length;
        int status;
    } cases[] = {
        {"9223372036854775808", 413},  // 2^63
        {"73400320", 413},             // 70 MiB against a limit of 1 MiB
        {"1048577", 413},
        {"-1", 400},
        {"18446744073709551616", 400},  // 2^64 does not fit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const int fd = Connect(server->Port());
        // The head alone: the answer comes without the server waiting for any body.
        SendAll(fd, std::string("POST /morvane/logfilesubmitter.php HTTP/1.1\r\nHost: x\r\n"
                                "Content-Type: multipart/form-data; boundary=b\r\n"
                                "Content-Length: ") +
                        c.length + "\r\n\r\n");
        std::string answer;
        EXPECT_TRUE(ClosedByServer(fd, std::chrono::seconds(5), &answer));
        ::close(fd);
        EXPECT_EQ(Status(answer), c.status) << answer;
    }
    // Forms have their own, smaller limit.
    const int fd = Connect(server->Port());
    SendAll(fd,
            "POST /morvane/pondrel.php HTTP/1.1\r\nHost: x\r\nContent-Type: "
            "application/x-www-form-urlencoded\r\nContent-Length: 65537\r\n\r\n");
    std::string answer;
    EXPECT_TRUE(ClosedByServer(fd, std::chrono::seconds(5), &answer));
    ::close(fd);
    EXPECT_EQ(Status(answer), 413) << answer;
    EXPECT_TRUE(server->Server().Reports().Reports("", 10, 0).empty());
    EXPECT_TRUE(server->Server().Reports().Logins(10, 0).empty());
}

TEST_F(LimitsTest, ABodyThatComesTooSlowlyIsRefusedAndStoresNothing) {
    Start(Base());
    const std::string body = MultipartBody({{"files[]", "a.log", std::string(20000, 'a')}}, "slow");
    const int fd = Connect(server->Port());
    SendAll(fd,
            "POST /morvane/logfilesubmitter.php HTTP/1.1\r\nHost: x\r\n"
            "Content-Type: multipart/form-data; boundary=slow\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n");
    // 20 bytes every 50 ms is 400 bytes a second, below the 1 KiB asked for.
    std::string answer;
    for (std::size_t at = 0; at < body.size() && answer.empty(); at += 20) {
        SendAll(fd, body.substr(at, 20));
        answer = ReadAll(fd, std::chrono::milliseconds(50));
    }
    answer += ReadAll(fd, std::chrono::seconds(2));
    ::close(fd);
    EXPECT_EQ(Status(answer), 408) << answer;
    EXPECT_NE(answer.find("came too slowly"), std::string::npos) << answer;
    EXPECT_TRUE(server->Server().Reports().Reports("", 10, 0).empty());
    EXPECT_TRUE(Eventually([&] { return FilesUnder(data.path / "incoming").empty(); }));
}

TEST_F(LimitsTest, ConnectionsBeyondTheCapAreClosedAtOnceAndTheServerRecovers) {
    Settings s = Base();
    s.maxConnections = 5;
    s.headTimeoutSeconds = 30;
    Start(s);
    std::vector<int> held;
    for (int i = 0; i < 5; ++i)
        held.push_back(Connect(server->Port()));
    ASSERT_TRUE(Eventually([&] { return server->Server().OpenConnections() == 5; }));
    const int extra = Connect(server->Port());
    EXPECT_TRUE(ClosedByServer(extra, std::chrono::seconds(5)));
    ::close(extra);
    EXPECT_TRUE(Logged("connections refused: 5 open (max-connections)"));
    for (const int fd : held)
        ::close(fd);
    EXPECT_TRUE(Eventually([&] { return server->Server().OpenConnections() == 0; }));
    EXPECT_EQ(Get(server->Url("/morvane/showconfig.php")).status, 404);
}

TEST_F(LimitsTest, StaffPagesOfHostileDocumentsStaySmall) {
    Settings s = Base();
    s.maxRequestBytes = 4 << 20;
    Start(s);
    std::string many = "{\"" + std::string(100000, 'k') + "\":[";
    for (int i = 0; i < 150000; ++i)
        many += i ? ",0" : "0";
    many += "]}";
    std::string deep = "{\"a\":";
    for (int i = 0; i < 200; ++i)
        deep += "[";
    deep += "1";
    for (int i = 0; i < 200; ++i)
        deep += "]";
    deep += "}";
    std::string empties = "{";
    for (int i = 0; i < 50000; ++i)
        empties += (i ? ",\"" : "\"") + std::to_string(i) + "\":{}";
    empties += "}";
    const std::string huge = "{\"x\":\"" + std::string(1100000, 'x') + "\"}";
    const struct {
        const char* what;
        std::string document;
        std::string note;
    } cases[] = {
        {"a long key holding a long array", many, "Only the first 2000 items are shown."},
        {"deep nesting", deep, "Deeply nested parts are not shown."},
        {"many empty objects", empties, "Only the first 2000 items are shown."},
        {"larger than shown as tables", huge, "is too large to show as tables"},
    };
    RequestOptions agent;
    agent.userAgent = "Brevold;1.0.21.3;PC;120000";
    for (const auto& c : cases) {
        ASSERT_EQ(PostParts(server->Url("/morvane/logfilesubmitter.php"),
                            {{"files[]", "PC.json", c.document}}, agent)
                      .status,
                  200)
            << c.what;
    }
    Answer signedIn;
    ASSERT_EQ(SignIn("correct+horse+battery+staple", "127.0.0.1", &signedIn), 303);
    const std::string cookie = "mv_staff=" + signedIn.Header("set-cookie").substr(9, 64);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const Answer page =
            Get(server->Url("/staff/reports/" + std::to_string(i + 1)), WithCookies(cookie));
        ASSERT_EQ(page.status, 200);
        EXPECT_LT(page.body.size(), 2u << 20);
        EXPECT_NE(page.body.find(cases[i].note), std::string::npos);
        // The whole document is one click away.
        EXPECT_NE(page.body.find("href=\"/staff/reports/" + std::to_string(i + 1) + "/files/0\""),
                  std::string::npos);
    }
    const Answer page = Get(server->Url("/staff/reports/1"), WithCookies(cookie));
    // Cut names and values say how much was left out.
    EXPECT_NE(page.body.find("\xE2\x80\xA6 [99840 more bytes]"), std::string::npos);
}

TEST_F(LimitsTest, SignInsFromOneAddressWaitLongerWithEveryFailure) {
    Settings s = Base();
    s.signInWindowSeconds = 60;
    Start(s);
    const std::string right = "correct+horse+battery+staple";
    // Three free failures, then a wait of 1 s, then of 2 s, then of 4 s.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(SignIn("guess" + std::to_string(i)), 403);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(SignIn("guess3"), 403);
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ(SignIn("guess4"), 403);
    // Within the wait even the right password is refused unchecked, and told how long.
    Answer throttled;
    EXPECT_EQ(SignIn(right, "127.0.0.1", &throttled), 429);
    const int retry = std::atoi(throttled.Header("retry-after").c_str());
    EXPECT_GE(retry, 1);
    EXPECT_LE(retry, 4);
    EXPECT_EQ(throttled.Header("set-cookie").find("mv_staff"), std::string::npos);
    // Another address is not held up by this one.
    EXPECT_EQ(SignIn(right, "127.0.0.9"), 303);
    EXPECT_TRUE(Logged("staff sign-in refused from 127.0.0.1 (5 failures in the last 60 s)"));
    EXPECT_TRUE(Logged("staff sign-in throttled from 127.0.0.1: retry in "));
}

TEST_F(LimitsTest, PastItsLimitAnAddressWaitsOutTheWindowThenTheRightPasswordWorks) {
    Settings s = Base();
    s.signInWindowSeconds = 4;
    s.signInFailuresPerAddress = 2;
    Start(s);
    const std::string right = "correct+horse+battery+staple";
    EXPECT_EQ(SignIn("guess0"), 403);
    EXPECT_EQ(SignIn("guess1"), 403);
    EXPECT_EQ(SignIn(right), 429);
    std::this_thread::sleep_for(std::chrono::milliseconds(4100));
    EXPECT_EQ(SignIn(right), 303);
}

TEST_F(LimitsTest, SignInsAreThrottledOverAllAddresses) {
    Settings s = Base();
    s.signInWindowSeconds = 60;
    s.signInFailuresOverall = 4;
    Start(s);
    // Guesses spread over many addresses, each below its own limit.
    for (int i = 2; i < 6; ++i)
        EXPECT_EQ(SignIn("guess", "127.0.0." + std::to_string(i)), 403);
    Answer answer;
    EXPECT_EQ(SignIn("correct+horse+battery+staple", "127.0.0.6", &answer), 429);
    EXPECT_NE(answer.body.find("Too many failed sign-ins"), std::string::npos);
}

TEST_F(LimitsTest, SignInsAtOnceAreHeldToTheLimitsExactly) {
    Settings s = Base();
    // The full cost, so that the checks overlap; and limits that count attempts, never
    // time them: whatever the machine's load, the counts below are exact.
    s.staffPasswordHash = PasswordHash();
    s.signInWindowSeconds = 60;
    s.signInFailuresPerAddress = 3;
    s.signInFailuresOverall = 10;
    // Many connections from one address at once: this test is about the sign-in limits,
    // not the per-address connection limits.
    s.maxConnectionsPerAddress = 200;
    s.newConnectionsPerAddress = 1000;
    Start(s);
    // Each attempt has its form first; then all are sent at once. The statuses per attempt.
    const auto atOnce = [&](const std::vector<std::string>& from) {
        std::vector<long> statuses(from.size());
        std::atomic<int> ready = 0;
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < from.size(); ++i) {
            threads.emplace_back([&, i] {
                RequestOptions options;
                options.from = from[i];
                const std::string token =
                    Get(server->Url("/staff/login"), options).Header("set-cookie").substr(10, 64);
                options.cookies = "mv_signin=" + token;
                ++ready;
                while (ready < static_cast<int>(from.size()))
                    std::this_thread::yield();
                statuses[i] = PostForm(server->Url("/staff/login"),
                                       "csrf=" + token + "&password=guess", options)
                                  .status;
            });
        }
        for (auto& t : threads)
            t.join();
        return std::pair(std::count(statuses.begin(), statuses.end(), 403),
                         std::count(statuses.begin(), statuses.end(), 429));
    };
    // From one address: its three failures are checked, the other 31 wait.
    EXPECT_EQ(atOnce(std::vector<std::string>(34, "127.0.0.2")), std::pair(3L, 31L));
    // From 24 others, one attempt each: the overall limit leaves room for seven.
    std::vector<std::string> many;
    for (int i = 0; i < 24; ++i)
        many.push_back("127.0.1." + std::to_string(i + 1));
    EXPECT_EQ(atOnce(many), std::pair(7L, 17L));
    const std::string log = server->Log();
    std::size_t refused = 0;
    for (std::size_t at = log.find("staff sign-in refused"); at != std::string::npos;
         at = log.find("staff sign-in refused", at + 1))
        ++refused;
    EXPECT_EQ(refused, 10u);
}

TEST_F(LimitsTest, ASecondServerOnAPortInUseRefusesToStart) {
    Start(Base());
    TempDir other;
    Settings s = Base();
    s.data = other.path;
    s.host = "127.0.0.1";
    s.port = server->Port();
    std::ostringstream log;
    SupportServer second(s, log);
    try {
        second.Bind();
        ADD_FAILURE() << "a second server took the port";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("already in use"), std::string::npos) << e.what();
    }
    // The first one still takes every upload.
    RequestOptions agent;
    agent.userAgent = "Brevold;1.0.21.3;PC;120000";
    EXPECT_EQ(
        PostParts(server->Url("/morvane/logfilesubmitter.php"), {{"files[]", "a.log", "a"}}, agent)
            .status,
        200);
    EXPECT_EQ(server->Server().Reports().Reports("", 10, 0).size(), 1u);
}

}  // namespace
}  // namespace mv::server::test
