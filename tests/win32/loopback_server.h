// A small plain-HTTP server on 127.0.0.1 for the WinHTTP tests under Wine. It serves
// one connection at a time, reads each request whole (the body by its Content-Length,
// as a web server would) and answers it from a handler; each answer closes its
// connection. An empty answer keeps the connection open, unanswered, until the client
// gives up and closes.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mv::test {

// When the client closes before the empty line arrives, every member stays empty, and such a
// request is still recorded and handed to the handler.
struct Received {
    std::string head;  // request line and headers as they arrived, up to the empty line
    std::string method, target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

class LoopbackServer {
  public:
    using Handler = std::function<std::string(const Received&)>;
    // Port 0 in the zeroed address lets the system choose a free port, which getsockname reads
    // back. The thread starts last because Loop uses the listening socket.
    explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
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
    // The flag must be set before the socket closes: closing makes the waiting accept fail, and
    // Loop then tests the flag and ends. join also waits for a connection still being served, so
    // an unanswered client must have closed by then.
    ~LoopbackServer() {
        stopping_ = true;
        closesocket(listen_);
        thread_.join();
        WSACleanup();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Returns a copy, so a list already taken does not grow with later requests.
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
        // One recv may bring any part of the head, so the search covers all data so far and finds
        // an empty line split between two reads.
        while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
            const int n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                return {};
            data.append(buffer, static_cast<std::size_t>(n));
        }
        Received request;
        // The 4 keeps the empty line, so the last header also ends in "\r\n" and can be searched
        // for with it.
        request.head = data.substr(0, headEnd + 4);
        std::size_t at = data.find("\r\n");
        const std::string first = data.substr(0, at);
        request.method = first.substr(0, first.find(' '));
        // In "GET /file HTTP/1.1" the spaces are at 3 and 9, so 5 characters from position 4 give
        // "/file".
        request.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
        // `at` stands on the line break before the next header. The last header's break is at
        // headEnd, which ends the loop.
        while (at < headEnd) {
            const std::size_t end = data.find("\r\n", at + 2);
            const std::string line = data.substr(at + 2, end - at - 2);
            const std::size_t colon = line.find(':');
            // Splitting at the first colon keeps later ones in the value, such as a port in Host.
            // A repeated name keeps its last value.
            if (colon != std::string::npos)
                request.headers[Lower(line.substr(0, colon))] =
                    line.substr(line.find_first_not_of(' ', colon + 1));
            at = end;
        }
        const auto length = request.headers.find("content-length");
        const std::size_t size = length == request.headers.end() ? 0 : std::stoull(length->second);
        // Part of the body may have arrived with the head, so only the remainder is read below.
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
                // Recorded before the answer goes out, so a client that has its answer finds its
                // request in Requests().
                std::lock_guard guard(lock_);
                requests_.push_back(request);
            }
            // Runs on the server's thread and outside the lock, so a handler must itself guard
            // data it shares with the test.
            const std::string answer = handler_(request);
            char buffer[4096];
            if (answer.empty()) {
                while (recv(client, buffer, sizeof buffer, 0) > 0) {
                }
            } else {
                send(client, answer.data(), static_cast<int>(answer.size()), 0);
                // Ends the sending side, which tells the client where an answer without a length
                // stops.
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

// A whole answer with its length; the connection closes after it.
inline std::string Answer(const std::string& statusLine, const std::string& body,
                          const std::string& headers = "") {
    // Text in `headers` must bring its own "\r\n" after each header. The body "payload" gives
    // Content-Length: 7.
    return statusLine + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace mv::test
