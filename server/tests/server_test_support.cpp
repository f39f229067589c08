/*
 * Drives a SupportServer from inside the test process, through libcurl for ordinary requests and
 * bare sockets for the rest. Get, PostForm and PostParts each make one Easy, set the body if there
 * is one, and let Perform gather status, headers and body into an Answer. Connect, SendAll and
 * ReadAll work on a descriptor that the caller closes. RunningServer joins server, log and thread,
 * so a test can read the log under SharedLog's lock while the server writes to it.
 */
#include "server_test_support.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace mv::server::test {

TempDir::TempDir() {
    // mkdtemp replaces the X's in place, so this must be a writable array; afterwards it holds the
    // folder's real name.
    char pattern[] = "/tmp/mv-server-test-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        throw std::runtime_error("no temp folder");
    path = pattern;
}

TempDir::~TempDir() {
    // With an error_code, a failed removal does not throw out of the destructor, which would end
    // the test program.
    std::error_code ec;
    fs::remove_all(path, ec);
}

std::string Answer::Header(const std::string& name) const {
    // The name must be in lower case, as OnHeader stores it. If a header came several times, this
    // gives just one of them.
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

namespace {

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    // libcurl takes any count but the one it passed as a write error and ends the transfer.
    return size * count;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* out) {
    const std::string line(data, size * count);
    // Only the first colon splits, so a value may hold colons itself; a line without one, such as
    // the closing blank line, is passed over.
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // If only "\r\n" is left, find_last_not_of gives npos, npos + 1 wraps to 0 and the whole
        // value is erased.
        value.erase(value.find_last_not_of("\r\n") + 1);
        static_cast<std::multimap<std::string, std::string>*>(out)->emplace(name, value);
    }
    return size * count;
}

struct Easy {
    Easy() {
        // A local static runs the global start once per process, even if several threads make
        // their first Easy together.
        static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        handle = ready ? curl_easy_init() : nullptr;
        if (handle == nullptr)
            throw std::runtime_error("libcurl did not start");
    }
    ~Easy() {
        curl_slist_free_all(list);
        curl_easy_cleanup(handle);
    }
    // What the caller set on the handle before, such as a POST body, stays in force. A failed
    // transfer leaves status 0, though some headers or part of the body may already be in the
    // answer.
    Answer Perform(const std::string& url, const RequestOptions& options) {
        Answer answer;
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, OnBody);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer.body);
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, OnHeader);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &answer.headers);
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, 20L);
        if (!options.cookies.empty())
            curl_easy_setopt(handle, CURLOPT_COOKIE, options.cookies.c_str());
        if (!options.userAgent.empty())
            curl_easy_setopt(handle, CURLOPT_USERAGENT, options.userAgent.c_str());
        if (!options.caFile.empty())
            curl_easy_setopt(handle, CURLOPT_CAINFO, options.caFile.c_str());
        // The "host!" prefix makes libcurl read the rest as an address or host name, not as an
        // interface name.
        if (!options.from.empty())
            curl_easy_setopt(handle, CURLOPT_INTERFACE, ("host!" + options.from).c_str());
        if (curl_easy_perform(handle) == CURLE_OK)
            curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
        return answer;
    }
    CURL* handle = nullptr;
    curl_slist* list = nullptr;
};

}  // namespace

Answer Get(const std::string& url, const RequestOptions& options) {
    Easy easy;
    return easy.Perform(url, options);
}

Answer PostForm(const std::string& url, const std::string& body, const RequestOptions& options) {
    Easy easy;
    // libcurl keeps only this pointer, so `body` must outlive Perform. No size is set, so the body
    // ends at its first zero byte.
    curl_easy_setopt(easy.handle, CURLOPT_POSTFIELDS, body.c_str());
    return easy.Perform(url, options);
}

Answer PostParts(const std::string& url, const std::vector<Part>& parts,
                 const RequestOptions& options) {
    Easy easy;
    curl_mime* mime = curl_mime_init(easy.handle);
    for (const Part& p : parts) {
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, p.name.c_str());
        curl_mime_filename(part, p.fileName.c_str());
        curl_mime_type(part, p.contentType.c_str());
        // The explicit size lets a part hold zero bytes.
        curl_mime_data(part, p.data.data(), p.data.size());
    }
    curl_easy_setopt(easy.handle, CURLOPT_MIMEPOST, mime);
    Answer answer = easy.Perform(url, options);
    // The handle uses the parts during the transfer, so they are freed only after Perform.
    curl_mime_free(mime);
    return answer;
}

std::string MultipartBody(const std::vector<Part>& parts, const std::string& boundary) {
    std::string body;
    for (const Part& p : parts) {
        // Nothing is escaped, and the boundary must not occur in the data. With boundary "X" and
        // no parts the result is "--X--\r\n".
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p.name +
                "\"; filename=\"" + p.fileName + "\"\r\nContent-Type: " + p.contentType +
                "\r\nContent-Transfer-Encoding: binary\r\n\r\n" + p.data + "\r\n";
    }
    return body + "--" + boundary + "--\r\n";
}

int Connect(int port, const char* from) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (from != nullptr) {
        // The port stays 0, so the system picks a free one and only the source address is fixed.
        // This must come before connect, which would choose the address itself.
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &source.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void SendAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // send may take only part of the data, hence the loop. Without MSG_NOSIGNAL a closed
        // connection would raise SIGPIPE and end the test program.
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

std::string ReadAll(int fd, std::chrono::milliseconds timeout) {
    std::string out;
    // One deadline covers the whole read, so a server that sends a byte now and then cannot
    // stretch it.
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        // `left` is checked first because poll takes a negative timeout as waiting without end.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return out;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string SharedLog::Text() const {
    std::lock_guard guard(lock_);
    return text_;
}

// Single characters come here and longer runs go to xsputn. The lock covers one call, so output
// from two threads may mix within a line.
int SharedLog::overflow(int c) {
    if (c != traits_type::eof()) {
        std::lock_guard guard(lock_);
        text_ += static_cast<char>(c);
    }
    return c;
}

std::streamsize SharedLog::xsputn(const char* s, std::streamsize n) {
    std::lock_guard guard(lock_);
    text_.append(s, static_cast<std::size_t>(n));
    return n;
}

RunningServer::RunningServer(Settings settings) {
    settings.host = "127.0.0.1";
    // Port 0 asks the system for a free port, so servers running side by side do not collide.
    settings.port = 0;
    server_ = std::make_unique<SupportServer>(std::move(settings), log_);
    // Bind runs before the thread starts, so the port is known once the constructor returns.
    port_ = server_->Bind();
    thread_ = std::thread([this] { server_->Run(); });
}

RunningServer::~RunningServer() {
    // Stop comes first, or join could wait for Run without end; the join must follow, since
    // destroying a joinable thread ends the program.
    server_->Stop();
    thread_.join();
}

std::vector<fs::path> FilesUnder(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    // A missing folder sets `ec` and gives an empty list; a step that fails ends the walk with
    // what was found so far.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (it->is_regular_file())
            out.push_back(it->path());
    }
    return out;
}

std::string Sha256Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        // High half first: byte 0xAF gives index 10, 'a', then 15, 'f'.
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

std::string ReadFile(const fs::path& path) {
    // A file that cannot be opened reads as an empty string, just like an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of the statement, so a ReadFile right after
    // sees all the data.
    std::ofstream(path, std::ios::binary) << data;
}

}  // namespace mv::server::test
