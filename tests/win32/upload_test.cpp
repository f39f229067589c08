// The WinHTTP client's POSTs under Wine: a multipart upload with files streamed from
// disk and a form post, to a plain-HTTP receiver on 127.0.0.1 that reads the bodies as
// a web server would.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "../unit/multipart_receiver.h"
#include "platform/http/http.h"

namespace mv {
namespace {

namespace fs = std::filesystem;

struct Received {
    std::string method, target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// Reads each request whole (by its Content-Length) and answers it from the handler; an
// empty answer keeps the connection open, unanswered, until the client gives up.
class Receiver {
  public:
    using Handler = std::function<std::string(const Received&)>;
    explicit Receiver(Handler handler) : handler_(std::move(handler)) {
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
    ~Receiver() {
        stopping_ = true;
        closesocket(listen_);
        thread_.join();
        WSACleanup();
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<Received> Requests() {
        std::lock_guard guard(lock_);
        return requests_;
    }

  private:
    static std::string Lower(std::string text) {
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }
    static Received Read(SOCKET client) {
        std::string data;
        char buffer[65536];
        std::size_t headEnd;
        while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
            const int n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                return {};
            data.append(buffer, static_cast<std::size_t>(n));
        }
        Received request;
        std::size_t at = data.find("\r\n");
        const std::string first = data.substr(0, at);
        request.method = first.substr(0, first.find(' '));
        request.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
        while (at < headEnd) {
            const std::size_t end = data.find("\r\n", at + 2);
            const std::string line = data.substr(at + 2, end - at - 2);
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos)
                request.headers[Lower(line.substr(0, colon))] =
                    line.substr(line.find_first_not_of(' ', colon + 1));
            at = end;
        }
        const auto length = request.headers.find("content-length");
        const std::size_t size = length == request.headers.end() ? 0 : std::stoull(length->second);
        request.body = data.substr(headEnd + 4);
        while (request.body.size() < size) {
            const int n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request.body.append(buffer, static_cast<std::size_t>(n));
        }
        return request;
    }
    void Loop() {
        while (!stopping_) {
            const SOCKET client = accept(listen_, nullptr, nullptr);
            if (client == INVALID_SOCKET)
                continue;
            const Received request = Read(client);
            {
                std::lock_guard guard(lock_);
                requests_.push_back(request);
            }
            const std::string answer = handler_(request);
            char buffer[4096];
            if (answer.empty()) {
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
    std::vector<Received> requests_;
    std::thread thread_;
};

std::string Answer(const std::string& statusLine, const std::string& body,
                   const std::string& headers = "") {
    return statusLine + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// Bytes a careless multipart writer would break: NULs, CR LF and dashes.
std::string Awkward(std::size_t size) {
    static const std::string pattern("\r\n--x\0\xFF\r\n\r\nabc", 14);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = pattern[i % pattern.size()];
    return bytes;
}

class WinHttpUpload : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::absolute("upload-test-files");
        fs::create_directories(dir_);
    }
    void TearDown() override {
        http::SetStallTimeout(http::kDefaultStallTimeout);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path Write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return dir_ / name;
    }
    static std::unique_ptr<http::IClient> Client(int redirects = 0) {
        http::ClientOptions options{"Brevold;1.0.21.3;PC-01;090507", false, false};
        options.maxRedirects = redirects;
        return http::NewClient(options);
    }
    fs::path dir_;
};

TEST_F(WinHttpUpload, MultipartPartsArriveInOrderAndARedirectRepeatsThePost) {
    const std::string log = Awkward(300000);  // several writes of the client
    const std::vector<http::FormPart> parts = {
        {"files[]", "20240302-0905.address", "text/plain", "student@example.nl", {}},
        {"files[]", "PC-01.log", "text/plain", "", Write("PC-01.log", log)},
        {"files[]", "empty.json", "application/json", "", Write("empty.json", "")},
        {"files[]", "logs.zip", "", "", Write("logs.zip", Awkward(999))},
    };
    Receiver server([](const Received& r) {
        if (r.target == "/old/logfilesubmitter.php")
            return Answer("HTTP/1.1 307 Temporary Redirect", "",
                          "Location: /new/logfilesubmitter.php\r\n");
        return Answer("HTTP/1.1 200 OK", "null");
    });
    auto client = Client(15);
    std::string body;
    std::vector<std::string> redirects;
    http::Events events;
    events.body = [&](std::string_view data) { body.append(data); };
    events.redirect = [&](const std::string& to) { redirects.push_back(to); };
    client->PostMultipart(server.Url("/old/logfilesubmitter.php"), parts, {}, events);
    EXPECT_EQ(client->ResponseCode(), 200);
    EXPECT_EQ(body, "null");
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
    for (const auto& request : requests) {
        SCOPED_TRACE(request.target);
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.headers.at("user-agent"), "Brevold;1.0.21.3;PC-01;090507");
        const auto received =
            test::ParseMultipart(request.headers.at("content-type"), request.body);
        ASSERT_EQ(received.size(), std::size(expected));
        for (std::size_t i = 0; i < received.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(received[i].name, "files[]");
            EXPECT_EQ(received[i].fileName, expected[i].fileName);
            EXPECT_EQ(received[i].contentType, expected[i].type);
            EXPECT_EQ(received[i].transferEncoding, "binary");
            EXPECT_TRUE(received[i].bytes == expected[i].bytes)
                << received[i].bytes.size() << " bytes instead of " << expected[i].bytes.size();
        }
    }
    EXPECT_EQ(requests[1].target, "/new/logfilesubmitter.php");
}

TEST_F(WinHttpUpload, FormFieldsArriveEncodedInOrder) {
    Receiver server([](const Received&) { return Answer("HTTP/1.1 200 OK", "registered"); });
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
    Receiver silent([](const Received&) { return std::string(); });
    const std::vector<http::FormPart> missing = {
        {"files[]", "gone.txt", "text/plain", "", dir_ / "gone.txt"}};
    EXPECT_THROW(Client()->PostMultipart(silent.Url("/up"), missing, {}, {}), FileError);
    EXPECT_TRUE(silent.Requests().empty());
    http::SetStallTimeout(std::chrono::milliseconds(500));
    const std::vector<http::FormPart> parts = {
        {"files[]", "a.log", "text/plain", "", Write("a.log", Awkward(1000))}};
    auto client = Client();
    EXPECT_THROW(client->PostMultipart(silent.Url("/up"), parts, {}, {}), http::HttpError);
    EXPECT_EQ(client->ResponseCode(), -1);
    ASSERT_EQ(silent.Requests().size(), 1u);
    EXPECT_EQ(silent.Requests()[0].body.size(),
              std::stoull(silent.Requests()[0].headers.at("content-length")))
        << "the announced length was sent";
}

}  // namespace
}  // namespace mv
