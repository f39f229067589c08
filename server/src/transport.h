// The server's HTTP layer: connections accepted and served by a few event-driven threads
// (Boost.Beast on Asio), so an idle or slow connection costs a socket and a little
// memory, never a thread. It holds every limit a connection is subject to; what a
// request means is the Handler's business. Every connection carries one request and is
// closed after its answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mv::server {

struct Request {
    std::string method;
    std::string target;  // as sent
    std::string path;    // percent-decoded, without the query
    std::string query;   // as sent, without the "?"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string remoteAddress;
    std::string body;  // read whole only for the small bodies the handler asks for
    // The first header of that name, in any letter case; empty when there is none.
    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
};

struct Response {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // When set, the body is this file, sent from disk in pieces; `fileSize` bytes.
    std::filesystem::path file;
    std::uint64_t fileSize = 0;
    std::uint64_t Size() const { return file.empty() ? body.size() : fileSize; }
};

// A plain-text answer with `status` and `why` on a line of its own.
Response Refuse(int status, std::string_view why);

// A request body that is taken in as it arrives (an upload).
class BodySink {
  public:
    virtual ~BodySink() = default;
    // The next piece; false stops the reading and Refused answers.
    virtual bool Write(std::string_view data) = 0;
    virtual Response Refused() = 0;
    // The whole body is in; runs on a worker thread (it may wait on the disk).
    virtual Response Finish() = 0;
    // The body bytes taken in, for the log.
    virtual std::uint64_t BytesIn() const = 0;
};

class Handler {
  public:
    virtual ~Handler() = default;
    enum class Body { None, Whole, Stream };
    // Which workers run the request: students' requests never wait behind staff work,
    // and what needs no database (the configuration, downloads) never waits behind
    // uploads that wait for a locked one.
    enum class Queue { Student, Staff, Files };
    struct Plan {
        Body body = Body::None;
        std::uint64_t limit = 0;  // the largest body accepted (413 above, before reading)
        Queue queue = Queue::Student;
    };
    // Decided from the request line and header alone. A HEAD request comes as GET (to
    // PlanFor and Handle alike); its answer goes out without the body.
    virtual Plan PlanFor(const Request& request) = 0;
    // A request without a body or with its body read whole; runs on a worker thread of
    // the plan's queue.
    virtual Response Handle(Request& request) = 0;
    // A body to stream: the sink is made on the connection's thread, cheaply.
    virtual std::unique_ptr<BodySink> BeginStream(const Request& request) = 0;
    // One line per request once its answer went out (or the connection ended).
    virtual void RequestDone(const Request& request, int status, std::uint64_t bytesIn,
                             std::uint64_t bytesOut, std::chrono::milliseconds spent) = 0;
    virtual void Log(const std::string& line) = 0;
};

struct TransportLimits {
    // From the connection's start: the TLS handshake and the whole request head.
    std::chrono::milliseconds headTimeout{10000};
    std::size_t maxHeadBytes = 16 * 1024;
    // A body must keep coming at this rate on average over each window, and never be
    // silent for `silence`; sending an answer may stall for `silence` at most.
    std::uint64_t minBodyRate = 1024;  // bytes per second
    std::chrono::milliseconds bodyRateWindow{30000};
    std::chrono::milliseconds silence{30000};
    // The whole body must be in within its announced length at this rate, and never
    // sooner than the floor: a trickle cannot hold a connection for ever.
    std::uint64_t bodyDeadlineRate = 16 * 1024;  // bytes per second
    std::chrono::milliseconds bodyDeadlineFloor{60000};
    int maxConnections = 1000;
    // From one IP address: connections open at once, and new connections a second
    // (a burst of as many at once). The trusted addresses (a proxy) are exempt.
    int maxPerAddress = 64;
    int newPerAddressPerSecond = 100;
    std::vector<std::string> trustedAddresses;
    // Workers for the students' queue, the staff's, and the files'.
    int workThreads = 8;
    int staffThreads = 2;
    int fileThreads = 2;
    // How long Stop lets the requests under way finish before it closes them.
    std::chrono::milliseconds stopGrace{20000};
};

struct TlsFiles {
    std::filesystem::path cert, key;  // both empty: plain HTTP
};

class Transport {
  public:
    // Throws std::runtime_error when the certificate or key cannot be loaded.
    Transport(TransportLimits limits, TlsFiles tls, Handler& handler);
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Listens on host:port (0: a free port); returns the port. Throws std::runtime_error
    // when the address is in use or cannot be had: no second server shares a port.
    int Bind(const std::string& host, int port);
    // Serves until Stop or StopNow.
    void Run();
    // Stops accepting and lets the requests under way finish for at most the grace time
    // (`stopGrace`); then closes what remains and Run returns. Safe from any thread,
    // also before Run.
    void Stop();
    // Stops at once: Run returns without waiting for the requests under way. A handler
    // already running on a worker is finished before the Transport is destroyed.
    void StopNow();
    // Connections open now (for tests and the log).
    int OpenConnections() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mv::server
