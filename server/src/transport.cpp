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
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "core/text.h"

namespace mv::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// The threads that move bytes; they never wait on a disk or a password hash.
constexpr int kNetworkThreads = 2;
// After an answer, what a client still sends is read and dropped for a moment, so that
// the answer is not lost to a reset; never more than this.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 1 << 20;
constexpr std::size_t kPieceBytes = 64 * 1024;

template <typename Stream>
constexpr bool kIsTls = !std::is_same_v<Stream, beast::tcp_stream>;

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

Response Refusal(int status, const std::string& why) {
    Response r;
    r.status = status;
    r.body = why + "\n";
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return r;
}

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

enum class BodyEnd { Complete, Stopped, Silent, Slow, Cut };

}  // namespace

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

std::string UrlDecode(std::string_view text, bool plusIsSpace) {
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> ParseParams(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (pair.empty())
            continue;
        const std::size_t eq = pair.find('=');
        out.emplace_back(
            UrlDecode(pair.substr(0, eq), true),
            eq == std::string_view::npos ? std::string() : UrlDecode(pair.substr(eq + 1), true));
    }
    return out;
}

struct Transport::Impl {
    Impl(TransportLimits l, Handler& h)
        : limits(l),
          handler(h),
          acceptor(ioc),
          acceptorStrand(asio::make_strand(ioc)),
          work(static_cast<std::size_t>(std::max(1, l.workThreads))) {}

    TransportLimits limits;
    Handler& handler;
    asio::io_context ioc;
    std::optional<asio::ssl::context> tls;
    tcp::acceptor acceptor;
    asio::strand<asio::io_context::executor_type> acceptorStrand;
    asio::thread_pool work;
    std::atomic<int> open{0};
    std::atomic<bool> stopping{false};
    Clock::time_point lastFullLog{};
    std::uint64_t refusedSinceLog = 0;

    asio::awaitable<void> Accept();
    asio::awaitable<void> Session(tcp::socket socket);
    template <typename Stream>
    asio::awaitable<void> Serve(Stream& stream, const std::string& remote);
    template <typename Stream, typename Piece>
    asio::awaitable<BodyEnd> ReadBody(Stream& stream, beast::flat_buffer& buffer,
                                      http::request_parser<http::buffer_body>& parser,
                                      Piece onPiece);
    template <typename Stream>
    asio::awaitable<bool> Send(Stream& stream, Response& response);
    template <typename Stream>
    asio::awaitable<void> Close(Stream& stream);

    // Runs `f` on a worker thread and comes back with its result.
    template <typename F>
    asio::awaitable<std::invoke_result_t<F&>> OnWorker(F f) {
        using Result = std::invoke_result_t<F&>;
        co_return co_await asio::co_spawn(
            work, [&f]() -> asio::awaitable<Result> { co_return f(); }, asio::use_awaitable);
    }
};

asio::awaitable<void> Transport::Impl::Accept() {
    asio::steady_timer pause(acceptorStrand);
    while (!stopping) {
        auto [error, socket] = co_await acceptor.async_accept(asio::make_strand(ioc), kNoThrow);
        if (error) {
            if (stopping || !acceptor.is_open())
                co_return;
            // Out of file descriptors, for example: wait a moment instead of spinning.
            handler.Log("ERROR cannot accept a connection: " + error.message());
            pause.expires_after(std::chrono::milliseconds(100));
            co_await pause.async_wait(kNoThrow);
            continue;
        }
        if (open.load() >= limits.maxConnections) {
            boost::system::error_code ignored;
            socket.close(ignored);
            ++refusedSinceLog;
            const auto now = Clock::now();
            if (now - lastFullLog >= std::chrono::seconds(10)) {
                handler.Log("connections refused: " + std::to_string(limits.maxConnections) +
                            " open (max-connections), " + std::to_string(refusedSinceLog) +
                            " refused since the last note");
                lastFullLog = now;
                refusedSinceLog = 0;
            }
            continue;
        }
        ++open;
        auto executor = socket.get_executor();
        asio::co_spawn(executor, Session(std::move(socket)), [this](std::exception_ptr failure) {
            --open;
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

asio::awaitable<void> Transport::Impl::Session(tcp::socket socket) {
    boost::system::error_code error;
    const auto endpoint = socket.remote_endpoint(error);
    const std::string remote = error ? std::string("-") : AddressText(endpoint);
    socket.set_option(tcp::no_delay(true), error);
    if (tls) {
        beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), *tls);
        co_await Serve(stream, remote);
    } else {
        beast::tcp_stream stream(std::move(socket));
        co_await Serve(stream, remote);
    }
}

template <typename Stream, typename Piece>
asio::awaitable<BodyEnd> Transport::Impl::ReadBody(Stream& stream, beast::flat_buffer& buffer,
                                                   http::request_parser<http::buffer_body>& parser,
                                                   Piece onPiece) {
    auto& lowest = beast::get_lowest_layer(stream);
    std::vector<char> piece(kPieceBytes);
    RateCheck rate(limits.minBodyRate, limits.bodyRateWindow);
    std::uint64_t total = 0;
    while (!parser.is_done()) {
        parser.get().body().data = piece.data();
        parser.get().body().size = piece.size();
        lowest.expires_after(limits.silence);
        // Some bytes at a time, so that the rate is judged as they come.
        auto [error, ignored] = co_await http::async_read_some(stream, buffer, parser, kNoThrow);
        if (error == http::error::need_buffer)
            error = {};
        if (error == beast::error::timeout)
            co_return BodyEnd::Silent;
        if (error)
            co_return BodyEnd::Cut;
        const std::size_t got = piece.size() - parser.get().body().size;
        total += got;
        if (got > 0 && !onPiece(std::string_view(piece.data(), got)))
            co_return BodyEnd::Stopped;
        if (!parser.is_done() && rate.TooSlow(Clock::now(), total))
            co_return BodyEnd::Slow;
    }
    co_return BodyEnd::Complete;
}

template <typename Stream>
asio::awaitable<bool> Transport::Impl::Send(Stream& stream, Response& response) {
    auto& lowest = beast::get_lowest_layer(stream);
    const auto fill = [&](auto& message) {
        message.result(static_cast<unsigned>(response.status));
        message.keep_alive(false);
        for (const auto& [name, value] : response.headers)
            message.insert(name, value);
        message.set(http::field::content_type, response.contentType);
    };
    if (!response.file.empty()) {
        http::response<http::file_body> message;
        beast::error_code error;
        message.body().open(response.file.c_str(), beast::file_mode::scan, error);
        if (!error) {
            fill(message);
            message.prepare_payload();
            response.fileSize = message.body().size();
            http::response_serializer<http::file_body> serializer(message);
            while (!serializer.is_done()) {
                lowest.expires_after(limits.silence);
                auto [failed, n] = co_await http::async_write_some(stream, serializer, kNoThrow);
                if (failed)
                    co_return false;
            }
            co_return true;
        }
        response = Refusal(404, "No such file.");
    }
    http::response<http::string_body> message;
    fill(message);
    message.body() = std::move(response.body);
    message.prepare_payload();
    response.body = message.body();
    lowest.expires_after(limits.silence);
    auto [failed, n] = co_await http::async_write(stream, message, kNoThrow);
    co_return !failed;
}

template <typename Stream>
asio::awaitable<void> Transport::Impl::Close(Stream& stream) {
    auto& lowest = beast::get_lowest_layer(stream);
    boost::system::error_code ignored;
    if constexpr (kIsTls<Stream>) {
        lowest.expires_after(kLingerTime);
        co_await stream.async_shutdown(kNoThrow);
        if (!lowest.socket().is_open())
            co_return;
    }
    lowest.socket().shutdown(tcp::socket::shutdown_send, ignored);
    lowest.expires_after(kLingerTime);
    std::vector<char> drop(16 * 1024);
    for (std::size_t dropped = 0; dropped < kLingerBytes;) {
        auto [error, n] = co_await lowest.async_read_some(asio::buffer(drop), kNoThrow);
        if (error)
            break;
        dropped += n;
    }
    lowest.socket().close(ignored);
}

template <typename Stream>
asio::awaitable<void> Transport::Impl::Serve(Stream& stream, const std::string& remote) {
    auto& lowest = beast::get_lowest_layer(stream);
    const auto started = Clock::now();
    Request request;
    request.remoteAddress = remote;
    request.method = request.path = "-";
    std::uint64_t bytesIn = 0;
    const auto done = [&](int status, std::uint64_t bytesOut) {
        handler.RequestDone(
            request, status, bytesIn, bytesOut,
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started));
    };
    // Answers, logs and closes.
    const auto answer = [&](Response response) -> asio::awaitable<void> {
        const int status = response.status;
        const bool sent = co_await Send(stream, response);
        done(status, sent ? response.Size() : 0);
        if (sent)
            co_await Close(stream);
    };

    lowest.expires_after(limits.headTimeout);
    if constexpr (kIsTls<Stream>) {
        auto [error] = co_await stream.async_handshake(asio::ssl::stream_base::server, kNoThrow);
        if (error)
            co_return;  // a port scan, a plain-HTTP client or an old TLS version
    }
    beast::flat_buffer buffer;
    http::request_parser<http::buffer_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.maxHeadBytes));
    parser.body_limit(boost::none);  // the handler's limit is held below, before reading
    auto [headError, headBytes] =
        co_await http::async_read_header(stream, buffer, parser, kNoThrow);
    if (headError) {
        if (headError == http::error::header_limit) {
            co_await answer(Refusal(431, "The request header is larger than " +
                                             std::to_string(limits.maxHeadBytes) + " bytes."));
        } else if (headError == beast::error::timeout) {
            done(408, 0);  // closed by the deadline: nothing can be sent
        } else if (headError != http::error::end_of_stream && headError != asio::error::eof &&
                   headError != asio::error::connection_reset &&
                   headError != asio::ssl::error::stream_truncated) {
            co_await answer(Refusal(400, "The request is not well-formed HTTP."));
        }
        co_return;
    }
    const auto& head = parser.get();
    request.method = std::string(head.method_string());
    request.target = std::string(head.target());
    const std::size_t question = request.target.find('?');
    request.path = UrlDecode(std::string_view(request.target).substr(0, question), false);
    if (question != std::string::npos)
        request.query = request.target.substr(question + 1);
    for (const auto& field : head)
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));

    // A body without a length could not be held to a limit before it is read.
    if (request.HasHeader("Transfer-Encoding"))
        co_return co_await answer(Refusal(411, "Send the request body with a Content-Length."));
    const Handler::Plan plan = handler.PlanFor(request);
    const std::uint64_t length = parser.content_length().value_or(0);
    if (plan.body != Handler::Body::None && length > plan.limit)
        co_return co_await answer(
            Refusal(413, "The request body is larger than this server accepts (" +
                             std::to_string(plan.limit) + " bytes)."));
    if (plan.body != Handler::Body::None && length > 0 &&
        SameText(request.Header("Expect"), "100-continue")) {
        http::response<http::empty_body> proceed(http::status::continue_, 11);
        lowest.expires_after(limits.silence);
        auto [error, n] = co_await http::async_write(stream, proceed, kNoThrow);
        if (error)
            co_return;
    }

    Response response;
    std::unique_ptr<BodySink> sink;
    try {
        BodyEnd end = BodyEnd::Complete;
        if (plan.body == Handler::Body::Whole) {
            request.body.reserve(static_cast<std::size_t>(length));
            end = co_await ReadBody(stream, buffer, parser, [&](std::string_view data) {
                request.body.append(data);
                return true;
            });
            bytesIn = request.body.size();
        } else if (plan.body == Handler::Body::Stream) {
            sink = handler.BeginStream(request);
            end = co_await ReadBody(stream, buffer, parser,
                                    [&](std::string_view data) { return sink->Write(data); });
            bytesIn = sink->BytesIn();
        }
        switch (end) {
            case BodyEnd::Silent:  // the deadline closed the connection
                sink.reset();
                done(408, 0);
                co_return;
            case BodyEnd::Cut:
                sink.reset();
                done(400, 0);
                co_return;
            case BodyEnd::Slow:
                response = Refusal(408, "The request body came too slowly.");
                break;
            case BodyEnd::Stopped:
                response = sink->Refused();
                break;
            case BodyEnd::Complete:
                if (sink)
                    response = co_await OnWorker([&] { return sink->Finish(); });
                else
                    response = co_await OnWorker([&] { return handler.Handle(request); });
                break;
        }
    } catch (const std::exception& e) {
        handler.Log(std::string("ERROR ") + e.what());
        response = Refusal(500, "The server could not complete the request.");
    }
    // What a refused upload left is gone before its answer goes out.
    sink.reset();
    co_await answer(std::move(response));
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
    tls.use_certificate_chain_file(files.cert.string(), error);
    if (!error)
        tls.use_private_key_file(files.key.string(), asio::ssl::context::pem, error);
    if (error)
        throw std::runtime_error("cannot load the TLS certificate " + files.cert.string() +
                                 " and key " + files.key.string() + ": " + error.message());
}

Transport::~Transport() {
    impl_->work.join();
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
        tcp::resolver resolver(i.ioc);
        const auto found = resolver.resolve(host, std::to_string(port), error);
        if (error || found.empty())
            throw std::runtime_error("cannot listen on " + where + ": unknown host");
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
    asio::co_spawn(i.acceptorStrand, i.Accept(), asio::detached);
    std::vector<std::thread> threads;
    for (int n = 1; n < kNetworkThreads; ++n)
        threads.emplace_back([&i] { i.ioc.run(); });
    i.ioc.run();
    for (auto& thread : threads)
        thread.join();
}

void Transport::Stop() {
    Impl& i = *impl_;
    i.stopping = true;
    asio::post(i.acceptorStrand, [&i] {
        boost::system::error_code ignored;
        i.acceptor.close(ignored);
    });
}

void Transport::StopNow() {
    Stop();
}

int Transport::OpenConnections() const {
    return impl_->open.load();
}

}  // namespace mv::server
