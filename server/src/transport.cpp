#include "transport.h"

#include <openssl/ssl.h>
#include <sys/resource.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cctype>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <unordered_map>

#include "core/text.h"
#include "url.h"

namespace mv::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// The threads that move bytes, each with its own event loop; they never wait on a disk
// or a password hash.
constexpr int kNetworkThreads = 2;
// After an answer, what a client still sends is read and dropped for a moment, so that
// the answer is not lost to a reset; never more than this.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 1 << 20;
// A body still coming after an early answer (413, a refused upload) is read and dropped
// up to its announced length when that is at most this, so the client that sends it all
// before it reads still sees the answer.
constexpr std::uint64_t kMaxDrainBytes = 64ull << 20;
// Bodies are read in large pieces: one system call and one pass per piece.
constexpr std::size_t kReadBytes = 256 * 1024;
// How often each loop looks for connections past their deadline.
constexpr auto kTick = std::chrono::milliseconds(100);
// Refused connections are noted in the log at most this often (overall, per address).
constexpr auto kNoteEvery = std::chrono::seconds(10);

using TlsStream = asio::ssl::stream<tcp::socket>;
template <typename Stream>
constexpr bool kIsTls = std::is_same_v<Stream, TlsStream>;

template <typename Stream>
tcp::socket& Lowest(Stream& stream) {
    if constexpr (kIsTls<Stream>)
        return stream.next_layer();
    else
        return stream;
}

// The body's rate over a sliding window: bytes that came in the last window (or a little
// more) against what the minimum rate asks for it.
class RateCheck {
  public:
    RateCheck(std::uint64_t minRate, std::chrono::milliseconds window)
        : minRate_(minRate), window_(window), start_(Clock::now()) {
        samples_.push_back({start_, 0});
    }
    bool TooSlow(Clock::time_point now, std::uint64_t total) {
        const bool full = now - start_ >= window_;
        bool slow = false;
        if (full) {
            const auto from = now - window_;
            while (samples_.size() > 1 && samples_[1].first <= from)
                samples_.pop_front();
            const double seconds = std::chrono::duration<double>(window_).count();
            slow = static_cast<double>(total - samples_.front().second) <
                   static_cast<double>(minRate_) * seconds;
        }
        if (now - samples_.back().first >= window_ / 8)
            samples_.push_back({now, total});
        return slow;
    }

  private:
    std::uint64_t minRate_;
    std::chrono::milliseconds window_;
    Clock::time_point start_;
    std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
};

// Connections beyond a few hundred need file descriptors beyond the usual soft limit.
void RaiseFileLimit(int connections) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    const rlim_t wanted = static_cast<rlim_t>(connections) * 2 + 256;
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min(wanted, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::string AddressText(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

enum class BodyEnd { Complete, Stopped, Silent, Slow, Late, Cut };

std::string Seconds(Clock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
}

// An IP address as the server writes it; nothing when `text` is not one.
std::optional<std::string> AddressOf(const std::string& text) {
    boost::system::error_code error;
    const auto address = asio::ip::make_address(text, error);
    if (error)
        return std::nullopt;
    return AddressText(tcp::endpoint(address, 0));
}

std::string NormalAddress(const std::string& text) {
    return AddressOf(text).value_or(text);
}

// The client behind a trusted proxy: the last address of the last X-Forwarded-For
// header, the one the proxy added itself (what comes before it, the client may have
// written). Empty when there is no such header or that address is not one.
std::string ForwardedClient(const Request& request) {
    const std::string* last = nullptr;
    for (const auto& [name, value] : request.headers)
        if (SameText(name, "X-Forwarded-For"))
            last = &value;
    if (last == nullptr)
        return {};
    const std::size_t comma = last->rfind(',');
    const std::string text(TrimView(comma == std::string::npos
                                        ? std::string_view(*last)
                                        : std::string_view(*last).substr(comma + 1),
                                    IsHttpSpace));
    return AddressOf(text).value_or(std::string());
}

// A connection as its loop's watchdog sees it: when its deadline passes, the operation
// under way on its socket is cancelled, and the connection's code decides what follows.
// No timer is armed per read or write: a deadline is a time stored.
struct Connection {
    tcp::socket* socket = nullptr;
    Clock::time_point deadline = Clock::time_point::max();
    bool expired = false;
    void Until(Clock::time_point when) {
        deadline = when;
        expired = false;
    }
};

// One network thread's event loop with the connections it serves; everything of a
// connection runs on its loop's thread, so nothing of it needs a lock or a strand.
struct Loop {
    std::set<Connection*> connections;  // first: it outlives the handlers the loop ends
    // Plain connections read into this one buffer once their socket is readable, and
    // hand the bytes on before the next read: memory touched once, not per connection.
    std::vector<char> shared = std::vector<char>(kReadBytes);
    // TLS connections read with a read under way, each into a buffer of its own; kept
    // for the next ones.
    std::vector<std::vector<char>> spare;
    asio::io_context ioc{1};
    asio::steady_timer tick{ioc};

    std::vector<char> Borrow() {
        // A TLS read returns one record (16 KiB at most) anyway.
        if (spare.empty())
            return std::vector<char>(64 * 1024);
        std::vector<char> buffer = std::move(spare.back());
        spare.pop_back();
        return buffer;
    }
    void GiveBack(std::vector<char> buffer) {
        if (spare.size() < 32)
            spare.push_back(std::move(buffer));
    }

    void Watch() {
        tick.expires_after(kTick);
        tick.async_wait([this](boost::system::error_code error) {
            if (error)
                return;
            const auto now = Clock::now();
            for (Connection* c : connections) {
                if (!c->expired && now >= c->deadline) {
                    c->expired = true;
                    boost::system::error_code ignored;
                    c->socket->cancel(ignored);
                }
            }
            Watch();
        });
    }
    void CloseAll() {
        for (Connection* c : connections) {
            c->expired = true;
            boost::system::error_code ignored;
            c->socket->close(ignored);
        }
    }
};

// Registers a connection with its loop for as long as it lives.
class Watched {
  public:
    Watched(Loop& loop, Connection& connection) : loop_(loop), connection_(connection) {
        loop_.connections.insert(&connection_);
    }
    ~Watched() { loop_.connections.erase(&connection_); }
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;

  private:
    Loop& loop_;
    Connection& connection_;
};

// Connections per exact address: open at once, and new ones a second (a token bucket
// with a burst of one second's worth). Trusted addresses are not counted.
class AddressLimits {
  public:
    struct Verdict {
        bool admitted = true;
        std::string note;  // a line for the log, at most one per address every 10 s
    };

    explicit AddressLimits(const TransportLimits& l)
        : maxOpen_(l.maxPerAddress), rate_(std::max(1, l.newPerAddressPerSecond)) {
        for (const std::string& address : l.trustedAddresses)
            trusted_.insert(NormalAddress(address));
    }

    bool Trusted(const std::string& address) const { return trusted_.contains(address); }

    Verdict Admit(const std::string& address, Clock::time_point now) {
        if (trusted_.contains(address))
            return {};
        std::lock_guard guard(lock_);
        if (states_.size() > 4096)
            Sweep(now);
        auto [it, added] = states_.try_emplace(address);
        State& s = it->second;
        if (added) {
            s.tokens = rate_;
            s.refilled = now;
        }
        const double elapsed = std::chrono::duration<double>(now - s.refilled).count();
        s.tokens = std::min<double>(rate_, s.tokens + elapsed * rate_);
        s.refilled = now;
        std::string why;
        if (s.open >= maxOpen_)
            why = std::to_string(s.open) + " open (max-connections-per-address)";
        else if (s.tokens < 1)
            why = "more than " + std::to_string(rate_) +
                  " new a second (new-connections-per-address)";
        if (why.empty()) {
            s.tokens -= 1;
            ++s.open;
            return {};
        }
        ++s.refused;
        Verdict verdict{false, {}};
        if (now - s.noted >= kNoteEvery) {
            verdict.note = "connections refused from " + address + ": " + why + ", " +
                           std::to_string(s.refused) + " refused since the last note";
            s.noted = now;
            s.refused = 0;
        }
        return verdict;
    }

    void Release(const std::string& address) {
        if (trusted_.contains(address))
            return;
        std::lock_guard guard(lock_);
        const auto it = states_.find(address);
        if (it != states_.end())
            --it->second.open;
    }

  private:
    struct State {
        int open = 0;
        double tokens = 0;
        Clock::time_point refilled, noted;
        std::uint64_t refused = 0;
    };
    // Forgets the addresses with nothing open and a full bucket.
    void Sweep(Clock::time_point now) {
        std::erase_if(states_, [&](const auto& entry) {
            const State& s = entry.second;
            return s.open == 0 && now - s.refilled >= std::chrono::seconds(1) &&
                   now - s.noted >= kNoteEvery;
        });
    }

    int maxOpen_;
    int rate_;
    std::set<std::string, std::less<>> trusted_;
    std::mutex lock_;
    std::unordered_map<std::string, State> states_;
};

}  // namespace

Response Refuse(int status, std::string_view why) {
    Response r;
    r.status = status;
    r.body = std::string(why) + "\n";
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return r;
}

std::string Request::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (SameText(key, name))
            return value;
    }
    return {};
}

bool Request::HasHeader(std::string_view name) const {
    for (const auto& header : headers) {
        if (SameText(header.first, name))
            return true;
    }
    return false;
}

// One connection's request as it goes: what the log line needs, and the watchdog's view.
struct Exchange {
    Loop& loop;
    Connection connection;
    Request request;
    Clock::time_point started = Clock::now();
    std::uint64_t bytesIn = 0;
    std::uint64_t bodyRead = 0;  // of the announced length, dropped bytes included
    bool headOnly = false;       // HEAD: the answer goes out without its body
};

struct Transport::Impl {
    Impl(TransportLimits l, Handler& h)
        : limits(std::move(l)),
          handler(h),
          addresses(limits),
          loops(MakeLoops()),
          acceptor(loops.front()->ioc),
          grace(loops.front()->ioc),
          studentWork(static_cast<std::size_t>(std::max(1, limits.workThreads))),
          staffWork(static_cast<std::size_t>(std::max(1, limits.staffThreads))),
          fileWork(static_cast<std::size_t>(std::max(1, limits.fileThreads))) {}

    static std::vector<std::unique_ptr<Loop>> MakeLoops() {
        std::vector<std::unique_ptr<Loop>> loops;
        for (int n = 0; n < kNetworkThreads; ++n)
            loops.push_back(std::make_unique<Loop>());
        return loops;
    }

    // In this order: what the connections use outlives the loops that end them, and the
    // workers are joined (by ~Transport) before the loops they answer to go.
    TransportLimits limits;
    Handler& handler;
    AddressLimits addresses;
    std::optional<asio::ssl::context> tls;
    std::vector<std::unique_ptr<Loop>> loops;
    tcp::acceptor acceptor;
    asio::steady_timer grace;
    asio::thread_pool studentWork, staffWork, fileWork;
    std::atomic<int> open{0};
    std::atomic<bool> stopping{false};
    std::size_t nextLoop = 0;
    Clock::time_point lastFullLog{};
    std::uint64_t refusedSinceLog = 0;

    asio::awaitable<void> Accept();
    bool Admit(tcp::socket& socket, std::string& remote);
    void Ended();
    void StopLoops();
    void StopGracefully();
    asio::awaitable<void> Session(tcp::socket socket, Loop& loop, std::string remote);
    template <typename Stream>
    asio::awaitable<void> Serve(Stream& stream, Exchange& ex);
    template <typename Stream>
    asio::awaitable<bool> ReadHead(Stream& stream, Exchange& ex, beast::flat_buffer& buffer,
                                   http::request_parser<http::empty_body>& parser);
    template <typename Stream>
    asio::awaitable<Response> Respond(Stream& stream, Exchange& ex, beast::flat_buffer& buffer,
                                      const Handler::Plan& plan, std::uint64_t length);
    template <typename Stream, typename Piece>
    asio::awaitable<BodyEnd> ReadBody(Stream& stream, Exchange& ex, beast::flat_buffer& buffer,
                                      std::uint64_t length, Piece onPiece);
    template <typename Stream>
    asio::awaitable<void> Answer(Stream& stream, Exchange& ex, Response response,
                                 std::uint64_t drain = 0);
    template <typename Stream>
    asio::awaitable<bool> Send(Stream& stream, Exchange& ex, Response& response);
    template <typename Stream>
    asio::awaitable<void> Drain(Stream& stream, Exchange& ex, std::uint64_t bytes,
                                Clock::duration within);
    template <typename Stream>
    asio::awaitable<void> Close(Stream& stream, Exchange& ex, std::uint64_t drain);

    void Done(Exchange& ex, int status, std::uint64_t bytesOut) {
        handler.RequestDone(
            ex.request, status, ex.bytesIn, bytesOut,
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ex.started));
    }
    // The time a body of `length` bytes may take as a whole.
    Clock::duration BodyTime(std::uint64_t length) const {
        const auto proportional = std::chrono::milliseconds(
            length / std::max<std::uint64_t>(1, limits.bodyDeadlineRate) * 1000 +
            length % std::max<std::uint64_t>(1, limits.bodyDeadlineRate) * 1000 /
                std::max<std::uint64_t>(1, limits.bodyDeadlineRate));
        return std::max<Clock::duration>(limits.bodyDeadlineFloor, proportional);
    }

    // Runs `f` on a worker of `queue` and comes back with its result.
    template <typename F>
    asio::awaitable<std::invoke_result_t<F&>> OnWorker(Handler::Queue queue, F f) {
        using Result = std::invoke_result_t<F&>;
        auto& pool = queue == Handler::Queue::Staff   ? staffWork
                     : queue == Handler::Queue::Files ? fileWork
                                                      : studentWork;
        co_return co_await asio::co_spawn(
            pool, [&f]() -> asio::awaitable<Result> { co_return f(); }, asio::use_awaitable);
    }
};

asio::awaitable<void> Transport::Impl::Accept() {
    asio::steady_timer pause(acceptor.get_executor());
    while (!stopping) {
        Loop& loop = *loops[nextLoop++ % loops.size()];
        tcp::socket socket(loop.ioc);
        auto [error] = co_await acceptor.async_accept(socket, kNoThrow);
        if (error) {
            if (stopping || !acceptor.is_open())
                co_return;
            // Out of file descriptors, for example: wait a moment instead of spinning.
            handler.Log("ERROR cannot accept a connection: " + error.message());
            pause.expires_after(std::chrono::milliseconds(100));
            co_await pause.async_wait(kNoThrow);
            continue;
        }
        std::string remote;
        if (stopping || !Admit(socket, remote))
            continue;
        ++open;
        asio::co_spawn(loop.ioc, Session(std::move(socket), loop, remote),
                       [this, remote](std::exception_ptr failure) {
                           addresses.Release(remote);
                           Ended();
                           if (!failure)
                               return;
                           try {
                               std::rethrow_exception(failure);
                           } catch (const std::exception& e) {
                               handler.Log(std::string("ERROR connection: ") + e.what());
                           }
                       });
    }
}

// False (the socket closed, a note logged now and then) when the connection is refused.
bool Transport::Impl::Admit(tcp::socket& socket, std::string& remote) {
    boost::system::error_code error;
    const auto endpoint = socket.remote_endpoint(error);
    remote = error ? std::string("-") : AddressText(endpoint);
    const auto now = Clock::now();
    if (open.load() >= limits.maxConnections) {
        socket.close(error);
        ++refusedSinceLog;
        if (now - lastFullLog >= kNoteEvery) {
            handler.Log("connections refused: " + std::to_string(limits.maxConnections) +
                        " open (max-connections), " + std::to_string(refusedSinceLog) +
                        " refused since the last note");
            lastFullLog = now;
            refusedSinceLog = 0;
        }
        return false;
    }
    const AddressLimits::Verdict verdict = addresses.Admit(remote, now);
    if (!verdict.note.empty())
        handler.Log(verdict.note);
    if (!verdict.admitted)
        socket.close(error);
    return verdict.admitted;
}

void Transport::Impl::Ended() {
    if (--open == 0 && stopping)
        StopLoops();
}

void Transport::Impl::StopLoops() {
    for (auto& loop : loops)
        loop->ioc.stop();
}

// On the first loop: no new connections; the open ones have the grace time, then they
// are closed, and a moment later Run returns even if a worker still holds one.
void Transport::Impl::StopGracefully() {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    if (open.load() == 0)
        return StopLoops();
    grace.expires_after(limits.stopGrace);
    grace.async_wait([this](boost::system::error_code error) {
        const int left = open.load();
        if (error || left == 0)
            return;
        handler.Log("stopping: " + std::to_string(left) +
                    " connections still open after the grace time (stop-grace), closed");
        for (auto& loop : loops)
            asio::post(loop->ioc, [&l = *loop] { l.CloseAll(); });
        grace.expires_after(kLingerTime);
        grace.async_wait([this](boost::system::error_code e) {
            if (!e)
                StopLoops();
        });
    });
}

asio::awaitable<void> Transport::Impl::Session(tcp::socket socket, Loop& loop, std::string remote) {
    boost::system::error_code error;
    socket.set_option(tcp::no_delay(true), error);
    Exchange ex{loop, {}, {}};
    ex.request.remoteAddress = std::move(remote);
    ex.request.method = ex.request.path = "-";
    ex.connection.Until(ex.started + limits.headTimeout);
    if (tls) {
        TlsStream stream(std::move(socket), *tls);
        ex.connection.socket = &stream.next_layer();
        Watched watched(loop, ex.connection);
        auto [failed] = co_await stream.async_handshake(asio::ssl::stream_base::server, kNoThrow);
        if (!failed)
            co_await Serve(stream, ex);
        else if (ex.connection.expired)
            Done(ex, 408, 0);  // a stalled handshake: closed at the head deadline
        // Otherwise a port scan, a plain-HTTP client or an old TLS version or suite.
    } else {
        ex.connection.socket = &socket;
        socket.non_blocking(true, error);
        Watched watched(loop, ex.connection);
        co_await Serve(socket, ex);
    }
}

// The request head into `ex.request`; false when the connection is done with (answered
// or closed, and logged).
template <typename Stream>
asio::awaitable<bool> Transport::Impl::ReadHead(Stream& stream, Exchange& ex,
                                                beast::flat_buffer& buffer,
                                                http::request_parser<http::empty_body>& parser) {
    parser.header_limit(static_cast<std::uint32_t>(limits.maxHeadBytes));
    parser.body_limit(boost::none);  // the handler's limit is held below, before reading
    auto [error, n] = co_await http::async_read_header(stream, buffer, parser, kNoThrow);
    if (error) {
        if (ex.connection.expired) {
            Done(ex, 408, 0);  // closed by the deadline: nothing can be sent
        } else if (error == http::error::header_limit) {
            co_await Answer(stream, ex,
                            Refuse(431, "The request header is larger than " +
                                            std::to_string(limits.maxHeadBytes) + " bytes."));
        } else if (error != http::error::end_of_stream && error != asio::error::eof &&
                   error != asio::error::connection_reset &&
                   error != asio::ssl::error::stream_truncated) {
            co_await Answer(stream, ex, Refuse(400, "The request is not well-formed HTTP."));
        }
        co_return false;
    }
    Request& request = ex.request;
    const auto& head = parser.get();
    request.method = std::string(head.method_string());
    request.target = std::string(head.target());
    for (const auto& field : head)
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    // Behind a trusted proxy the request names its client; nobody else may name one.
    if (addresses.Trusted(request.remoteAddress)) {
        if (std::string client = ForwardedClient(request); !client.empty())
            request.remoteAddress = std::move(client);
    }
    std::optional<Target> target = ParseTarget(request.target);
    if (!target) {
        co_await Answer(stream, ex, Refuse(400, "The request target is not a valid URL."));
        co_return false;
    }
    request.path = std::move(target->path);
    request.query = std::move(target->query);
    co_return true;
}

template <typename Stream>
asio::awaitable<void> Transport::Impl::Serve(Stream& stream, Exchange& ex) {
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    if (!co_await ReadHead(stream, ex, buffer, parser))
        co_return;
    Request& request = ex.request;
    // A body without a length could not be held to a limit before it is read.
    if (request.HasHeader("Transfer-Encoding"))
        co_return co_await Answer(stream, ex,
                                  Refuse(411, "Send the request body with a Content-Length."));
    // HEAD is answered as GET is, without the body.
    ex.headOnly = request.method == "HEAD";
    if (ex.headOnly)
        request.method = "GET";
    const Handler::Plan plan = handler.PlanFor(request);
    const std::uint64_t length = parser.content_length().value_or(0);
    if (plan.body != Handler::Body::None && length > plan.limit) {
        const std::uint64_t drain = length <= kMaxDrainBytes ? length : 0;
        co_return co_await Answer(
            stream, ex,
            Refuse(413, "The request body is larger than this server accepts (" +
                            std::to_string(plan.limit) + " bytes)."),
            drain);
    }
    if (plan.body != Handler::Body::None && length > 0 &&
        SameText(request.Header("Expect"), "100-continue")) {
        http::response<http::empty_body> proceed(http::status::continue_, 11);
        ex.connection.Until(Clock::now() + limits.silence);
        auto [error, n] = co_await http::async_write(stream, proceed, kNoThrow);
        if (error)
            co_return;
    }
    Response response;
    try {
        response = co_await Respond(stream, ex, buffer, plan, length);
    } catch (const std::exception& e) {
        handler.Log(std::string("ERROR ") + e.what());
        response = Refuse(500, "The server could not complete the request.");
    }
    if (ex.headOnly)
        request.method = "HEAD";
    if (response.status == 0)
        co_return;  // the connection is gone; logged
    const std::uint64_t left = length - std::min(length, ex.bodyRead);
    co_await Answer(stream, ex, std::move(response), left <= kMaxDrainBytes ? left : 0);
}

// Reads the body as the plan says and has it handled; status 0 when the connection is
// gone (and logged).
template <typename Stream>
asio::awaitable<Response> Transport::Impl::Respond(Stream& stream, Exchange& ex,
                                                   beast::flat_buffer& buffer,
                                                   const Handler::Plan& plan,
                                                   std::uint64_t length) {
    Request& request = ex.request;
    std::unique_ptr<BodySink> sink;
    BodyEnd end = BodyEnd::Complete;
    if (plan.body == Handler::Body::Whole) {
        request.body.reserve(static_cast<std::size_t>(length));
        end = co_await ReadBody(stream, ex, buffer, length, [&](std::string_view data) {
            request.body.append(data);
            return true;
        });
        ex.bytesIn = request.body.size();
    } else if (plan.body == Handler::Body::Stream) {
        sink = handler.BeginStream(request);
        end = co_await ReadBody(stream, ex, buffer, length,
                                [&](std::string_view data) { return sink->Write(data); });
        ex.bytesIn = sink->BytesIn();
    }
    Response response;
    switch (end) {
        case BodyEnd::Silent:  // the deadline closed the connection
        case BodyEnd::Cut:
            Done(ex, end == BodyEnd::Silent ? 408 : 400, 0);
            response.status = 0;
            break;
        case BodyEnd::Slow:
            response = Refuse(408, "The request body came too slowly.");
            break;
        case BodyEnd::Late:
            handler.Log("body deadline: " + request.remoteAddress + " sent " +
                        std::to_string(ex.bodyRead) + " of " + std::to_string(length) +
                        " bytes in " + Seconds(Clock::now() - ex.started) + ": answered 408");
            response = Refuse(408, "The request body took too long: " + std::to_string(length) +
                                       " bytes may take " + Seconds(BodyTime(length)) + ".");
            break;
        case BodyEnd::Stopped:
            response = sink->Refused();
            break;
        case BodyEnd::Complete:
            if (sink)
                response = co_await OnWorker(plan.queue, [&] { return sink->Finish(); });
            else
                response = co_await OnWorker(plan.queue, [&] { return handler.Handle(request); });
            break;
    }
    // What a refused upload left is gone before its answer goes out.
    sink.reset();
    co_return response;
}

// The next bytes of the body into `into`; a read in flight for TLS, a wait for the
// socket to be readable and then a read into the loop's buffer for plain HTTP.
template <typename Stream>
asio::awaitable<std::pair<boost::system::error_code, std::string_view>> ReadSome(
    Stream& stream, Loop& loop, std::vector<char>& own, std::size_t want) {
    boost::system::error_code error;
    if constexpr (kIsTls<Stream>) {
        auto [failed, got] = co_await stream.async_read_some(
            asio::buffer(own.data(), std::min(want, own.size())), kNoThrow);
        co_return std::pair(failed, std::string_view(own.data(), got));
    } else {
        for (;;) {
            auto [failed] = co_await stream.async_wait(tcp::socket::wait_read, kNoThrow);
            if (failed)
                co_return std::pair(failed, std::string_view());
            const std::size_t got = stream.read_some(
                asio::buffer(loop.shared.data(), std::min(want, loop.shared.size())), error);
            if (error != asio::error::would_block)
                co_return std::pair(error, std::string_view(loop.shared.data(), got));
        }
    }
}

template <typename Stream, typename Piece>
asio::awaitable<BodyEnd> Transport::Impl::ReadBody(Stream& stream, Exchange& ex,
                                                   beast::flat_buffer& buffer, std::uint64_t length,
                                                   Piece onPiece) {
    const auto deadline = Clock::now() + BodyTime(length);
    RateCheck rate(limits.minBodyRate, limits.bodyRateWindow);
    // First what came with the head.
    const std::size_t early =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length));
    ex.bodyRead = early;
    if (early > 0 &&
        !onPiece(std::string_view(static_cast<const char*>(buffer.data().data()), early)))
        co_return BodyEnd::Stopped;
    buffer.consume(buffer.size());
    std::vector<char> own;
    if (kIsTls<Stream> && ex.bodyRead < length)
        own = ex.loop.Borrow();
    // Given back however the reading ends.
    std::unique_ptr<std::vector<char>, std::function<void(std::vector<char>*)>> giveBack(
        &own, [&loop = ex.loop](std::vector<char>* b) {
            if (!b->empty())
                loop.GiveBack(std::move(*b));
        });
    while (ex.bodyRead < length) {
        ex.connection.Until(std::min(Clock::now() + limits.silence, deadline));
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kReadBytes, length - ex.bodyRead));
        auto [error, got] = co_await ReadSome(stream, ex.loop, own, want);
        if (error && ex.connection.expired)
            co_return Clock::now() >= deadline ? BodyEnd::Late : BodyEnd::Silent;
        if (error)
            co_return BodyEnd::Cut;
        ex.bodyRead += got.size();
        if (!onPiece(got))
            co_return BodyEnd::Stopped;
        if (ex.bodyRead < length && rate.TooSlow(Clock::now(), ex.bodyRead))
            co_return BodyEnd::Slow;
    }
    co_return BodyEnd::Complete;
}

// Answers, logs and closes; `drain` bytes of a body still coming are read and dropped.
template <typename Stream>
asio::awaitable<void> Transport::Impl::Answer(Stream& stream, Exchange& ex, Response response,
                                              std::uint64_t drain) {
    const int status = response.status;
    const bool sent = co_await Send(stream, ex, response);
    Done(ex, status, sent && !ex.headOnly ? response.Size() : 0);
    if (sent)
        co_await Close(stream, ex, drain);
}

template <typename Stream>
asio::awaitable<bool> Transport::Impl::Send(Stream& stream, Exchange& ex, Response& response) {
    const auto fill = [&](auto& message) {
        message.result(static_cast<unsigned>(response.status));
        message.keep_alive(false);
        for (const auto& [name, value] : response.headers)
            message.insert(name, value);
        message.set(http::field::content_type, response.contentType);
        message.prepare_payload();
    };
    // Every write may stall for the silence time at most.
    const auto write = [&](auto& serializer) -> asio::awaitable<bool> {
        while (!serializer.is_done()) {
            ex.connection.Until(Clock::now() + limits.silence);
            auto [failed, n] = ex.headOnly
                                   ? co_await http::async_write_header(stream, serializer, kNoThrow)
                                   : co_await http::async_write_some(stream, serializer, kNoThrow);
            if (failed)
                co_return false;
            if (ex.headOnly)
                break;
        }
        co_return true;
    };
    if (!response.file.empty()) {
        http::response<http::file_body> message;
        beast::error_code error;
        message.body().open(response.file.c_str(), beast::file_mode::scan, error);
        if (!error) {
            fill(message);
            response.fileSize = message.body().size();
            http::response_serializer<http::file_body> serializer(message);
            co_return co_await write(serializer);
        }
        // It was there when the answer was chosen: gone since, or the server may not read it.
        handler.Log("ERROR cannot open " + response.file.string() + ": " + error.message());
        response = error == boost::system::errc::no_such_file_or_directory
                       ? Refuse(404, "No such file.")
                       : Refuse(500, "The file cannot be read.");
    }
    http::response<http::string_body> message;
    message.body() = std::move(response.body);
    fill(message);
    http::response_serializer<http::string_body> serializer(message);
    const bool sent = co_await write(serializer);
    response.body = std::move(message.body());
    co_return sent;
}

// Reads and drops up to `bytes`, while they keep coming, for `within` at most.
template <typename Stream>
asio::awaitable<void> Transport::Impl::Drain(Stream& stream, Exchange& ex, std::uint64_t bytes,
                                             Clock::duration within) {
    const auto until = Clock::now() + within;
    // A kept buffer, not fresh memory per connection.
    std::vector<char> drop = ex.loop.Borrow();
    for (std::uint64_t dropped = 0; dropped < bytes;) {
        ex.connection.Until(std::min(Clock::now() + kLingerTime, until));
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(drop.size(), bytes - dropped));
        auto [error, n] =
            co_await stream.async_read_some(asio::buffer(drop.data(), want), kNoThrow);
        if (error)
            break;
        dropped += n;
    }
    ex.loop.GiveBack(std::move(drop));
}

template <typename Stream>
asio::awaitable<void> Transport::Impl::Close(Stream& stream, Exchange& ex, std::uint64_t drain) {
    tcp::socket& socket = Lowest(stream);
    boost::system::error_code ignored;
    if constexpr (kIsTls<Stream>) {
        if (drain > 0)
            co_await Drain(stream, ex, drain, BodyTime(drain));
        ex.connection.Until(Clock::now() + kLingerTime);
        co_await stream.async_shutdown(kNoThrow);
        if (!socket.is_open())
            co_return;
        drain = 0;
    }
    // The answer ends here for the client; what it still sends is dropped for a moment.
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    if (drain > 0)
        co_await Drain(socket, ex, drain, BodyTime(drain));
    co_await Drain(socket, ex, kLingerBytes, kLingerTime);
    socket.close(ignored);
}

Transport::Transport(TransportLimits limits, TlsFiles files, Handler& handler)
    : impl_(std::make_unique<Impl>(limits, handler)) {
    RaiseFileLimit(limits.maxConnections);
    if (files.cert.empty() && files.key.empty())
        return;
    auto& tls = impl_->tls.emplace(asio::ssl::context::tls_server);
    boost::system::error_code error;
    tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                    asio::ssl::context::no_sslv3 | asio::ssl::context::single_dh_use);
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
    // TLS 1.2: forward-secret key exchange with an AEAD cipher only (TLS 1.3 has no other).
    SSL_CTX_set_cipher_list(tls.native_handle(), "ECDHE+AESGCM:ECDHE+CHACHA20");
    SSL_CTX_set_options(tls.native_handle(), SSL_OP_CIPHER_SERVER_PREFERENCE);
    tls.use_certificate_chain_file(files.cert.string(), error);
    if (!error)
        tls.use_private_key_file(files.key.string(), asio::ssl::context::pem, error);
    if (error)
        throw std::runtime_error("cannot load the TLS certificate " + files.cert.string() +
                                 " and key " + files.key.string() + ": " + error.message());
}

Transport::~Transport() {
    impl_->studentWork.join();
    impl_->staffWork.join();
    impl_->fileWork.join();
}

int Transport::Bind(const std::string& host, int port) {
    Impl& i = *impl_;
    const std::string where = host + ":" + std::to_string(port);
    tcp::endpoint endpoint;
    boost::system::error_code error;
    const auto address = asio::ip::make_address(host, error);
    if (!error) {
        endpoint = tcp::endpoint(address, static_cast<unsigned short>(port));
    } else {
        tcp::resolver resolver(i.loops.front()->ioc);
        const auto found = resolver.resolve(host, std::to_string(port), error);
        if (error)
            throw std::runtime_error("cannot listen on " + where + ": " + error.message());
        if (found.empty())
            throw std::runtime_error("cannot listen on " + where + ": the host has no address");
        endpoint = *found.begin();
    }
    i.acceptor.open(endpoint.protocol(), error);
    // Only the wait after a restart is skipped; no other process may share the port.
    if (!error)
        i.acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error)
        i.acceptor.bind(endpoint, error);
    if (error == asio::error::address_in_use)
        throw std::runtime_error("cannot listen on " + where +
                                 ": the address is already in use (is another server running "
                                 "there?)");
    if (!error)
        i.acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error)
        throw std::runtime_error("cannot listen on " + where + ": " + error.message());
    return i.acceptor.local_endpoint().port();
}

void Transport::Run() {
    Impl& i = *impl_;
    asio::co_spawn(i.loops.front()->ioc, i.Accept(), asio::detached);
    for (auto& loop : i.loops)
        loop->Watch();
    std::vector<std::thread> threads;
    for (std::size_t n = 1; n < i.loops.size(); ++n)
        threads.emplace_back([&loop = *i.loops[n]] { loop.ioc.run(); });
    i.loops.front()->ioc.run();
    for (auto& thread : threads)
        thread.join();
    boost::system::error_code ignored;
    i.acceptor.close(ignored);
}

void Transport::Stop() {
    Impl& i = *impl_;
    i.stopping = true;
    asio::post(i.loops.front()->ioc, [&i] { i.StopGracefully(); });
    // Before Run, or with nothing open: Run ends (or does not start) at once.
    if (i.open.load() == 0)
        i.StopLoops();
}

void Transport::StopNow() {
    impl_->stopping = true;
    impl_->StopLoops();
}

int Transport::OpenConnections() const {
    return impl_->open.load();
}

}  // namespace mv::server
