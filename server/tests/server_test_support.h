// Helpers for the support server's tests: a server in the test's own process on a free
// loopback port, an HTTP client (libcurl) and raw sockets for requests no client sends.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "settings.h"
#include "support_server.h"

namespace mv::server::test {

namespace fs = std::filesystem;

// A fresh folder, removed at the end.
struct TempDir {
    TempDir();
    ~TempDir();
    fs::path path;
};

struct Answer {
    long status = 0;  // 0: no answer
    std::string body;
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string Header(const std::string& name) const;
};

struct Part {
    std::string name, fileName, data, contentType = "application/octet-stream";
};

struct RequestOptions {
    std::string cookies;    // "a=b; c=d"
    std::string userAgent;  // none when empty
    std::string caFile;     // for https
    std::string from;       // a loopback source address such as "127.0.0.2"
};

inline RequestOptions WithCookies(std::string cookies) {
    RequestOptions o;
    o.cookies = std::move(cookies);
    return o;
}
inline RequestOptions WithAgent(std::string agent) {
    RequestOptions o;
    o.userAgent = std::move(agent);
    return o;
}
inline RequestOptions WithCa(std::string caFile) {
    RequestOptions o;
    o.caFile = std::move(caFile);
    return o;
}

Answer Get(const std::string& url, const RequestOptions& options = {});
Answer PostForm(const std::string& url, const std::string& body,
                const RequestOptions& options = {});
Answer PostParts(const std::string& url, const std::vector<Part>& parts,
                 const RequestOptions& options = {});

// A multipart body as a Windows client writes it, with its boundary.
std::string MultipartBody(const std::vector<Part>& parts, const std::string& boundary);

// Connects to 127.0.0.1:port, from the loopback address `from` when given (any
// 127.x.y.z stands for another client); -1 on failure.
int Connect(int port, const char* from = nullptr);
void SendAll(int fd, const std::string& data);
// Reads until the server closes or `timeout` passes.
std::string ReadAll(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(15));

// A stream that several threads may write while the test reads it.
class SharedLog : public std::streambuf {
  public:
    std::string Text() const;

  protected:
    int overflow(int c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

  private:
    mutable std::mutex lock_;
    std::string text_;
};

// Runs a SupportServer on its own thread; stopped and joined on destruction.
class RunningServer {
  public:
    explicit RunningServer(Settings settings);
    ~RunningServer();
    std::string Url(const std::string& path) const { return server_->BaseUrl() + path; }
    int Port() const { return port_; }
    SupportServer& Server() { return *server_; }
    std::string Log() const { return logBuffer_.Text(); }

  private:
    SharedLog logBuffer_;
    std::ostream log_{&logBuffer_};
    std::unique_ptr<SupportServer> server_;
    int port_ = 0;
    std::thread thread_;
};

// Waits up to a few seconds for `done`; true when it came.
template <typename F>
bool Eventually(F done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Files anywhere under `dir` (regular files only).
std::vector<fs::path> FilesUnder(const fs::path& dir);

// SHA-256 of `data` as lower-case hex, computed apart from the server's own code.
std::string Sha256Hex(const std::string& data);

std::string ReadFile(const fs::path& path);
void WriteFile(const fs::path& path, const std::string& data);

}  // namespace mv::server::test
