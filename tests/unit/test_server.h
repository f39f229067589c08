// A small HTTP and HTTPS server on 127.0.0.1 for the transfer tests: each connection
// is served on its own thread, answered from the test's handler and then closed.
// Certificates are made at test time with the openssl command in a temp folder.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace mv::test {

// A certificate with its key, PEM files.
struct Identity {
    std::filesystem::path cert, key;
};

struct TestCerts {
    std::filesystem::path caFile;  // the CA the tests trust
    Identity server;               // for 127.0.0.1 and localhost, by the trusted CA
    Identity otherHost;            // for other.example, by the trusted CA
    Identity untrusted;            // for 127.0.0.1, by a CA nobody trusts
};

// Made once per test run; the folder is removed at exit.
const TestCerts& Certs();

struct ServedRequest {
    std::string method, target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;  // by Content-Length, or chunked; read before the handler runs
};

struct Reply {
    std::string raw;    // the whole answer as sent: status line, header, body
    bool hang = false;  // accept the request (its body included) and never answer
    // Above 0: the answer goes out in `pieces` parts with this pause before each (a
    // slow server that keeps sending).
    std::chrono::milliseconds pause{0};
    int pieces = 1;
    // After `raw`, this many more filler bytes, or fewer when the client goes away first:
    // an answer without end, as a broken proxy or portal sends.
    std::uint64_t endless = 0;
};

// An answer with "Connection: close"; without `withLength` the body ends when the
// connection closes.
Reply Answer(int status, const std::string& reason, const std::string& body,
             const std::vector<std::string>& headers = {}, bool withLength = true);

class TestServer {
  public:
    using Handler = std::function<Reply(const ServedRequest&)>;
    // Plain HTTP without an identity, HTTPS with one.
    explicit TestServer(Handler handler, const Identity* tls = nullptr);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" + path, or https with an identity.
    std::string Url(const std::string& path) const;
    std::vector<ServedRequest> Requests();

  private:
    void AcceptLoop();
    void Serve(int fd);

    Handler handler_;
    void* tls_ = nullptr;  // SSL_CTX
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex lock_;
    std::condition_variable stopped_;
    std::vector<ServedRequest> requests_;
    std::set<int> open_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace mv::test
