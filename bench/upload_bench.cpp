// The report upload of 10 MiB of report files to a loopback receiver: SendLogfile
// against the curl command line with one -F per file, the same files and receiver for
// both (bench/upload_bench.sh prints the ratio), and curl again with the parts' encoding
// header SendLogfile sends.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../tests/unit/sim_laptop.h"
#include "core/config.h"
#include "core/files.h"
#include "core/report.h"
#include "loopback_listener.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t MiB = 1024 * 1024;

constexpr const char* kProfile = R"({
  "identity": {"computerName": "BENCH", "userName": "bench"},
  "clock": {"fixedUtc": "2024-03-02T08:05:07Z"},
  "program": {"path": "C:\\bench\\Morvane.exe"}})";

// The report files, Windows name and size; 10 MiB in all, the checked ones below 10 MiB.
struct ReportFile {
    const char* name;
    std::int64_t size;
    const char* type;
};
constexpr ReportFile kFiles[] = {
    {"C:\\bench\\log\\20240302-0905.address", 19, "text/plain"},
    {"C:\\bench\\log\\BENCH_20240302-090507.body", 1000, "text/plain"},
    {"C:\\bench\\log\\BENCH_20240302-090507.json", 4 * MiB, "application/json"},
    {"C:\\bench\\log\\BENCH_20240302-090507.events", 2 * MiB, "application/octet-stream"},
    {"C:\\bench\\log\\wlan-report-latest.html", 1 * MiB, "text/html"},
    {"C:\\bench\\log\\BENCH_20240302-090507.zip", 2 * MiB, "application/zip"},
    {"C:\\bench\\log\\BENCH_20240302-090507.log", 1 * MiB - 1019, "text/plain"},
};

// Reads each request whole, answering "100 Continue" when asked as a web server does,
// and answers "null"; counts the body bytes of the last request.
class Receiver {
  public:
    Receiver() : listener_([this](int client) { Serve(client); }) {}
    std::string Host() const { return listener_.Base(); }
    std::int64_t LastBody() const { return lastBody_; }

  private:
    static std::string Lower(std::string text) {
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }
    void Serve(int client) {
        std::string data;
        std::vector<char> buffer(1 << 20);
        std::size_t headEnd;
        while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                return;
            data.append(buffer.data(), static_cast<std::size_t>(n));
        }
        const std::string head = Lower(data.substr(0, headEnd));
        const auto at = head.find("content-length:");
        const std::int64_t length =
            at == std::string::npos ? 0 : std::atoll(head.c_str() + at + 15);
        if (head.find("expect: 100-continue") != std::string::npos)
            Send(client, "HTTP/1.1 100 Continue\r\n\r\n");
        std::int64_t received = static_cast<std::int64_t>(data.size() - headEnd - 4);
        while (received < length) {
            const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                return;
            received += n;
        }
        lastBody_ = received;
        Send(client, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nnull");
    }
    static void Send(int fd, const std::string& text) {
        mv::bench::SendAll(fd, text.data(), text.size());
    }

    std::atomic<std::int64_t> lastBody_{0};
    mv::bench::LoopbackListener listener_;  // last: serves while the members above exist
};

Receiver& Server() {
    static Receiver receiver;
    return receiver;
}

// The simulated laptop with the report files in the log folder beside the program.
class Bench {
  public:
    Bench() {
        mv::ForceDirectories("C:\\bench\\log");
        for (const auto& file : kFiles)
            mv::WriteFileBytes(file.name, std::string(static_cast<std::size_t>(file.size), 'r'));
        config.UpdateHost = Server().Host();
        config.LogfileSenderURL = "logfilesubmitter.php";
        config.RegistryKey = "\\SOFTWARE\\KVX_Proctane\\Diagnostics";
        config.AddressFile = kFiles[0].name;
        config.BodyFile = kFiles[1].name;
        config.DiagnoseFile = kFiles[2].name;
        config.EventsFile = kFiles[3].name;
        results.WifiLogfile = kFiles[4].name;
        config.SchoolyearLogZip = kFiles[5].name;
        config.LogFile = kFiles[6].name;
    }
    fs::path HostFile(const char* name) { return laptop_.Native(name); }

    mv::TLConfig config;
    mv::TRConfig remote;
    mv::TDiagnoseResults results;

  private:
    mv::test::SimLaptop laptop_{kProfile};
};

void Finish(benchmark::State& state) {
    std::int64_t total = 0;
    for (const auto& file : kFiles)
        total += file.size;
    if (Server().LastBody() < total)
        state.SkipWithError("the receiver got less than the files");
    state.SetBytesProcessed(state.iterations() * total);
}

void BM_SendLogfile(benchmark::State& state) {
    Bench bench;
    for (auto _ : state) {
        if (!mv::SendLogfile(bench.config, bench.remote, bench.results)) {
            state.SkipWithError("SendLogfile failed");
            return;
        }
    }
    Finish(state);
}

// The curl command line; `encoder` adds ";encoder=binary" to each part, which gives the
// parts the Content-Transfer-Encoding header SendLogfile sends: the same bytes on the wire.
void CurlForm(benchmark::State& state, bool encoder) {
    Bench bench;
    std::string command = "curl -sS -o /dev/null";
    for (const auto& file : kFiles) {
        command += " -F 'files[]=@" + bench.HostFile(file.name).string() +
                   ";filename=" + mv::ExtractFileName(file.name) + ";type=" + file.type +
                   (encoder ? ";encoder=binary'" : "'");
    }
    command += " '" + Server().Host() + "logfilesubmitter.php'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
    }
    Finish(state);
}

void BM_CurlForm(benchmark::State& state) {
    CurlForm(state, false);
}
void BM_CurlFormBinary(benchmark::State& state) {
    CurlForm(state, true);
}

BENCHMARK(BM_SendLogfile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlForm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlFormBinary)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
