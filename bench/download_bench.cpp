// A 100 MiB download from a loopback HTTP server: DownloadFile against the curl command
// line, the same server and body for both (bench/download_bench.sh prints the ratio).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/log.h"
#include "core/transfer.h"
#include "platform/sim/sim_machine.h"
#include "ui/headless/headless_progress.h"
#include "ui/progress.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kBodyBytes = 100 << 20;

constexpr const char* kProfile = R"({
  "identity": {"computerName": "BENCH", "userName": "bench"},
  "clock": {"fixedUtc": "2024-03-02T08:05:07Z"}})";

// Answers every GET with the same body of kBodyBytes, announced, then closes.
class LoopbackServer {
  public:
    LoopbackServer() : chunk_(1 << 20, 'm') {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            std::abort();
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { AcceptLoop(); });
    }
    ~LoopbackServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        acceptor_.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/big.bin"; }

  private:
    void AcceptLoop() {
        for (;;) {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0)
                return;
            Serve(client);  // one download at a time
            ::close(client);
        }
    }
    void Serve(int client) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string header =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodyBytes) +
            "\r\nContent-Type: application/octet-stream\r\n"
            "Connection: close\r\n\r\n";
        if (!SendAll(client, header.data(), header.size()))
            return;
        for (std::int64_t sent = 0; sent < kBodyBytes;
             sent += static_cast<std::int64_t>(chunk_.size())) {
            if (!SendAll(client, chunk_.data(), chunk_.size()))
                return;
        }
    }
    static bool SendAll(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    std::string chunk_;
    int fd_ = -1;
    int port_ = 0;
    std::thread acceptor_;
};

// The simulated laptop the download writes to, with a progress window that prints into
// a discarded buffer, as the headless program's does into stdout.
class Bench {
  public:
    Bench()
        : sandbox_(fs::temp_directory_path() / ("mv-download-bench-" + std::to_string(getpid()))) {
        fs::remove_all(sandbox_);
        mv::sim::SimOptions options;
        options.sandbox = sandbox_;
        machine_ = std::make_unique<mv::sim::SimMachine>(mv::sim::ParseProfile(kProfile, "bench"),
                                                         options);
        machine_->Install();
        mv::ForceDirectories("C:\\bench");
        mv::ui::SetProgressWindows(
            [this] { return std::make_unique<mv::ui::headless::PrintingProgress>(windows_); });
    }
    ~Bench() {
        mv::ui::SetProgressWindows(nullptr);
        mv::platform::Install({});
        std::error_code ec;
        fs::remove_all(sandbox_, ec);
    }
    fs::path HostFile(const char* name) const { return sandbox_ / "c" / "bench" / name; }

  private:
    fs::path sandbox_;
    std::unique_ptr<mv::sim::SimMachine> machine_;
    std::ostringstream windows_;
};

LoopbackServer& Server() {
    static LoopbackServer server;
    return server;
}

void Finish(benchmark::State& state, const fs::path& file) {
    std::error_code ec;
    if (fs::file_size(file, ec) != static_cast<std::uintmax_t>(kBodyBytes))
        state.SkipWithError("the downloaded file has the wrong size");
    state.SetBytesProcessed(state.iterations() * kBodyBytes);
}

void BM_DownloadFile(benchmark::State& state) {
    Bench bench;
    const std::string url = Server().Url();
    for (auto _ : state) {
        if (!mv::DownloadFile(url, "C:\\bench\\download.bin", mv::logInfo, {})) {
            state.SkipWithError("DownloadFile failed");
            return;
        }
    }
    Finish(state, bench.HostFile("download.bin"));
}

void BM_CurlCommand(benchmark::State& state) {
    Bench bench;
    const fs::path file = bench.HostFile("curl.bin");
    const std::string command = "curl -sS -o '" + file.string() + "' '" + Server().Url() + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
    }
    Finish(state, file);
}

BENCHMARK(BM_DownloadFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
