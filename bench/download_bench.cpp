// A 100 MiB download from a loopback HTTP server: DownloadFile against the curl command
// line, the same server and body for both (bench/download_bench.sh prints the ratio).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/unit/sim_laptop.h"
#include "core/files.h"
#include "core/log.h"
#include "core/transfer.h"
#include "loopback_listener.h"
#include "ui/headless/headless_progress.h"
#include "ui/progress.h"

namespace {

namespace fs = std::filesystem;

// Times two ways of fetching the same body into the simulated laptop's folder. One server, started
// on first use, answers both benchmarks from its own thread. Each benchmark makes a Bench for the
// laptop and its folder, downloads once per iteration, overwriting the same file, and leaves the
// size check and the byte count to Finish.
constexpr std::int64_t kBodyBytes = 100 << 20;

constexpr const char* kProfile = R"({
  "identity": {"computerName": "BENCH", "userName": "bench"},
  "clock": {"fixedUtc": "2024-03-02T08:05:07Z"}})";

// Answers every GET with the same body of kBodyBytes, announced, then closes.
class LoopbackServer {
  public:
    LoopbackServer() : chunk_(1 << 20, 'm'), listener_([this](int client) { Serve(client); }) {}
    std::string Url() const { return listener_.Base() + "big.bin"; }

  private:
    // The request is read up to its blank line but not interpreted. Returning early just drops the
    // connection, which the listener then closes.
    void Serve(int client) {
        std::string request;
        char buffer[4096];
        // Searches all that has arrived so far, since the blank line may be split over two reads.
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
        if (!mv::bench::SendAll(client, header.data(), header.size()))
            return;
        // Sends 100 chunks of 1 MiB, 104,857,600 bytes. The body size must stay a whole multiple
        // of the chunk, or the last chunk would run past the announced length.
        for (std::int64_t sent = 0; sent < kBodyBytes;
             sent += static_cast<std::int64_t>(chunk_.size())) {
            if (!mv::bench::SendAll(client, chunk_.data(), chunk_.size()))
                return;
        }
    }

    std::string chunk_;
    mv::bench::LoopbackListener listener_;  // last: serves while the members above exist
};

// The simulated laptop the download writes to, with a progress window that prints into
// a discarded buffer, as the headless program's does into stdout.
class Bench {
  public:
    Bench() {
        mv::ForceDirectories("C:\\bench");
        mv::ui::SetProgressWindows(
            [this] { return std::make_unique<mv::ui::headless::PrintingProgress>(windows_); });
    }
    // The factory captures this object, so it is taken away before the buffer it prints into is
    // destroyed.
    ~Bench() { mv::ui::SetProgressWindows(nullptr); }
    // Gives the real path behind the laptop's path, which curl and the size check need.
    fs::path HostFile(const std::string& name) { return laptop_.Native("C:\\bench\\" + name); }

  private:
    mv::test::SimLaptop laptop_{kProfile};
    std::ostringstream windows_;
};

LoopbackServer& Server() {
    static LoopbackServer server;
    return server;
}

void Finish(benchmark::State& state, const fs::path& file) {
    std::error_code ec;
    // A missing file fails here too: file_size then returns the largest uintmax_t, not the body
    // size. This looks at the file of the last iteration.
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
        // The time includes starting a shell and curl for every download.
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
    }
    Finish(state, file);
}

// Measured in wall time, because the server thread and the curl process do work that the benchmark
// thread's CPU time leaves out.
BENCHMARK(BM_DownloadFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
