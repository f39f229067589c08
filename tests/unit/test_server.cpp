#include "test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace mv::test {

namespace {

namespace fs = std::filesystem;

// Needs openssl on the PATH. Its output is thrown away, so the command in the exception is the
// only clue to what failed.
void Run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("openssl failed: " + command);
}

// Writes a self-signed name.pem and its name.key, under which MakeServer later finds them. The
// -nodes option leaves the key without a passphrase, so signing never stops to ask for one.
void MakeCa(const fs::path& dir, const std::string& name) {
    Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj '/CN=" +
        name + "' -keyout '" + (dir / (name + ".key")).string() + "' -out '" +
        (dir / (name + ".pem")).string() + "'");
}

// Makes a key with a signing request and has it signed by `ca`, so MakeCa must have run for that
// name in the same folder. The alternative names decide for which hosts a client accepts the
// certificate.
Identity MakeServer(const fs::path& dir, const std::string& name, const std::string& ca,
                    const std::string& altNames) {
    const Identity id{dir / (name + ".pem"), dir / (name + ".key")};
    const fs::path csr = dir / (name + ".csr"), ext = dir / (name + ".ext");
    std::ofstream(ext) << "subjectAltName=" << altNames
                       << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                          "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid,issuer\n";
    Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=" + name +
        "' -keyout '" + id.key.string() + "' -out '" + csr.string() + "'");
    Run("openssl x509 -req -days 2 -in '" + csr.string() + "' -CA '" +
        (dir / (ca + ".pem")).string() + "' -CAkey '" + (dir / (ca + ".key")).string() +
        "' -CAcreateserial -extfile '" + ext.string() + "' -out '" + id.cert.string() + "'");
    return id;
}

struct CertFolder {
    CertFolder() {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // six X's.
        char pattern[] = "/tmp/mv-http-certs-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            throw std::runtime_error("no temp folder for the certificates");
        dir = pattern;
        MakeCa(dir, "trusted-ca");
        MakeCa(dir, "rogue-ca");
        certs.caFile = dir / "trusted-ca.pem";
        // The two bad certificates each differ from this one in a single respect, so a refusal has
        // one cause: `otherHost` has the right CA but the wrong name, `untrusted` the right names
        // but a CA that is not in caFile.
        certs.server = MakeServer(dir, "server", "trusted-ca", "IP:127.0.0.1,DNS:localhost");
        certs.otherHost = MakeServer(dir, "other", "trusted-ca", "DNS:other.example");
        certs.untrusted = MakeServer(dir, "rogue", "rogue-ca", "IP:127.0.0.1,DNS:localhost");
    }
    ~CertFolder() {
        // The form with an error code reports a failure there instead of throwing, which a
        // destructor must not do.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
    TestCerts certs;
};

struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// One accepted connection, plain or TLS.
class Connection {
  public:
    // Without a context the connection is plain and stays Ok. With one, the handshake runs here
    // and blocks until it ends; a client that refuses the certificate can make it fail. The socket
    // still belongs to Serve, which closes it.
    Connection(int fd, SSL_CTX* ctx) : fd_(fd) {
        if (ctx == nullptr)
            return;
        ssl_.reset(SSL_new(ctx));
        SSL_set_fd(ssl_.get(), fd);
        ok_ = SSL_accept(ssl_.get()) == 1;
    }
    ~Connection() {
        // Tells the client that the data ended on purpose. OpenSSL does not allow this call after
        // a failed handshake, hence the check of ok_.
        if (ssl_ && ok_)
            SSL_shutdown(ssl_.get());
    }
    bool Ok() const { return ok_; }
    int Read(char* data, int size) {
        // Both calls give 0 or less at the end or on an error, so callers need only one test.
        return ssl_ ? SSL_read(ssl_.get(), data, size)
                    : static_cast<int>(::recv(fd_, data, static_cast<size_t>(size), 0));
    }
    // False when the client went away before all was written.
    bool Write(const std::string& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            // A call may take only part of the data, so the loop goes on from `done`. MSG_NOSIGNAL
            // covers the plain socket only; for TLS the constructor ignores SIGPIPE.
            const int n = ssl_ ? SSL_write(ssl_.get(), data.data() + done,
                                           static_cast<int>(data.size() - done))
                               : static_cast<int>(::send(fd_, data.data() + done,
                                                         data.size() - done, MSG_NOSIGNAL));
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

  private:
    int fd_;
    std::unique_ptr<SSL, SslDeleter> ssl_;
    bool ok_ = true;
};

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The head must end with the CR LF of its last header line. `at` stands on the line break before
// the next header, and the loop stops when nothing follows it.
ServedRequest ParseHead(const std::string& head) {
    ServedRequest request;
    std::size_t at = head.find("\r\n");
    const std::string first = head.substr(0, at);
    const auto space = first.find(' ');
    request.method = first.substr(0, space);
    // In "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is 6 - 3 - 1 = 2 characters
    // long: "/a".
    request.target = first.substr(space + 1, first.rfind(' ') - space - 1);
    while (at != std::string::npos && at + 2 < head.size()) {
        const auto end = head.find("\r\n", at + 2);
        const std::string line = head.substr(at + 2, end - at - 2);
        const auto colon = line.find(':');
        // Names are stored in lower case, which ReadBody relies on. When a header is repeated, the
        // last value stays.
        if (colon != std::string::npos)
            request.headers[Lower(line.substr(0, colon))] =
                line.substr(line.find_first_not_of(' ', colon + 1));
        at = end;
    }
    return request;
}

// Reads the request's body after its head: `data` holds what came after the head.
template <typename ReadFn>
std::string ReadBody(const ServedRequest& request, std::string data, ReadFn read) {
    char buffer[65536];
    const auto more = [&] {
        const int n = read(buffer, static_cast<int>(sizeof buffer));
        if (n <= 0)
            return false;
        data.append(buffer, static_cast<std::size_t>(n));
        return true;
    };
    const auto encoding = request.headers.find("transfer-encoding");
    if (encoding != request.headers.end() && Lower(encoding->second) == "chunked") {
        std::string body;
        std::size_t at = 0;
        for (;;) {
            std::size_t eol;
            while ((eol = data.find("\r\n", at)) == std::string::npos)
                if (!more())
                    return body;
            // The size is hexadecimal, 1A being 26, and the conversion stops at the first other
            // character, so an extension after it is ignored.
            const std::size_t size = std::stoul(data.substr(at, eol - at), nullptr, 16);
            // Counts the line break after the size, the data and the line break after the data.
            // With "5", "hello" and their breaks, eol is 1, the data starts at 3 and the next
            // chunk at 1 + 2 + 5 + 2 = 10.
            while (data.size() < eol + 2 + size + 2)
                if (!more())
                    return body;
            if (size == 0)
                return body;
            body += data.substr(eol + 2, size);
            at = eol + 2 + size + 2;
        }
    }
    const auto length = request.headers.find("content-length");
    if (length == request.headers.end())
        return {};
    const std::size_t size = std::stoull(length->second);
    // If the client stops early, the body is what arrived until then.
    while (data.size() < size && more()) {
    }
    return data.substr(0, size);
}

}  // namespace

const TestCerts& Certs() {
    // Made at the first call and shared by all later ones, so the openssl commands run once; the
    // folder goes when the program ends.
    static CertFolder folder;
    return folder.certs;
}

Reply Answer(int status, const std::string& reason, const std::string& body,
             const std::vector<std::string>& headers, bool withLength) {
    std::string raw = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    for (const auto& header : headers)
        raw += header + "\r\n";
    // Without a length the client learns the end of the body only from the closing of the
    // connection.
    if (withLength)
        raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    raw += "Connection: close\r\n\r\n" + body;
    return {raw, false};
}

TestServer::TestServer(Handler handler, const Identity* tls) : handler_(std::move(handler)) {
    // Holds for the whole process: a client that goes away during a TLS write would otherwise end
    // the test program.
    std::signal(SIGPIPE, SIG_IGN);
    if (tls != nullptr) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (SSL_CTX_use_certificate_chain_file(ctx, tls->cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, tls->key.c_str(), SSL_FILETYPE_PEM) != 1) {
            SSL_CTX_free(ctx);
            throw std::runtime_error("the test server's certificate does not load");
        }
        tls_ = ctx;
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left at 0, so the system picks a free one at bind; getsockname then tells
    // which, for Url.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the test server cannot listen");
    port_ = ntohs(address.sin_port);
    // Comes last, because the thread uses the listening socket at once.
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

TestServer::~TestServer() {
    // Must be set before the sockets are shut down, or the awakened accept loop would go round
    // again.
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    // Only the accept thread adds workers, so after this join the list no longer changes.
    acceptor_.join();
    {
        // Shutting down the sockets wakes workers blocked in a read or write. The lock is released
        // before the joins, since each worker needs it to finish.
        std::lock_guard guard(lock_);
        for (int fd : open_)
            ::shutdown(fd, SHUT_RDWR);
    }
    stopped_.notify_all();
    for (auto& worker : workers_)
        worker.join();
    ::close(listenFd_);
    // Only now, because the workers use the context until they end.
    SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

std::string TestServer::Url(const std::string& path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<ServedRequest> TestServer::Requests() {
    std::lock_guard guard(lock_);
    return requests_;
}

void TestServer::AcceptLoop() {
    while (!stopping_) {
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0)
            continue;
        std::lock_guard guard(lock_);
        // The socket is listed before its thread can remove it again, as Serve needs the same lock
        // for that.
        open_.insert(fd);
        workers_.emplace_back([this, fd] { Serve(fd); });
    }
}

void TestServer::Serve(int fd) {
    {
        // Lives in an inner block so that the TLS goodbye goes out before the socket is closed
        // below.
        Connection connection(fd, static_cast<SSL_CTX*>(tls_));
        std::string head;
        char buffer[4096];
        while (connection.Ok() && head.find("\r\n\r\n") == std::string::npos) {
            const int n = connection.Read(buffer, sizeof buffer);
            if (n <= 0)
                break;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        const auto headEnd = head.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
            ServedRequest request = ParseHead(head.substr(0, headEnd + 2));
            // A read can bring part of the body along with the head; what follows the blank line
            // is passed on as its start.
            request.body = ReadBody(request, head.substr(headEnd + 4), [&](char* data, int size) {
                return connection.Read(data, size);
            });
            {
                std::lock_guard guard(lock_);
                // Recorded before the reply goes out, so a test that has its answer finds the
                // request in Requests().
                requests_.push_back(request);
            }
            // Called without the lock and from the connection's own thread, so a handler can run
            // several times at once.
            const Reply reply = handler_(request);
            if (reply.hang) {
                std::unique_lock guard(lock_);
                // Sends nothing and keeps the connection open until the destructor sets stopping_.
                stopped_.wait(guard, [this] { return stopping_.load(); });
            } else if (reply.pause.count() > 0 && reply.pieces > 1) {
                // The added 1 keeps the step above 0 for short replies and the count within
                // `pieces`: 100 bytes in 3 pieces go as 34, 34 and 32.
                const std::size_t piece =
                    reply.raw.size() / static_cast<std::size_t>(reply.pieces) + 1;
                for (std::size_t at = 0; at < reply.raw.size(); at += piece) {
                    std::this_thread::sleep_for(reply.pause);
                    connection.Write(reply.raw.substr(at, piece));
                }
            } else {
                connection.Write(reply.raw);
            }
            const std::string filler(64 * 1024, 'x');
            // Goes in whole blocks, so it may pass the amount asked: 100000 becomes two blocks,
            // 131072 bytes.
            for (std::uint64_t sent = 0; sent < reply.endless; sent += filler.size()) {
                if (!connection.Write(filler))
                    break;
            }
        }
    }
    std::lock_guard guard(lock_);
    // Removed and closed under one lock, so the destructor cannot shut down a number that the
    // system has already given to another file.
    open_.erase(fd);
    ::close(fd);
}

}  // namespace mv::test
