// The staff pages on a busy server: a generator stores 100,000 reports over the last 30
// days (3,000 laptops, their findings, spare laptops in 8 halls, 4 Windows versions) with
// their index, as uploads store them; then the overview of the 30 days and of one day,
// "Laptops now" (the whole landing page and one finding's laptops) and the report list
// (searched by a computer name; filtered by a finding and the last week) are timed, each
// with its HTML. BM_StoreReport stores a
// report with its index and without it in turns, in one run, and gives the ratio.
//   build/native/server/server_bench [--benchmark_filter=...]
// The data folder is made under $TMPDIR (or /tmp) and removed at the end.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "findings_index.h"
#include "html.h"
#include "insight.h"
#include "laptops_page.h"
#include "overview.h"
#include "report_document.h"
#include "report_list.h"
#include "sql.h"
#include "store.h"

namespace {

namespace fs = std::filesystem;
using namespace mv::server;

constexpr int kReports = 100000;
constexpr int kLaptops = 3000;
constexpr int kDays = 30;
constexpr const char* kZone = "W. Europe Standard Time";

std::string TimeText(std::time_t t) {
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

// A diagnose document as Morvane writes it, of one of the laptops.
std::string Document(int laptop, bool wrongZone, bool offEduroam, bool stopped) {
    const char* windows[] = {
        "Microsoft Windows 11 Pro 10.0.22631", "Microsoft Windows 11 Pro 10.0.26100",
        "Microsoft Windows 10 Pro 10.0.19045", "Microsoft Windows 11 Education 10.0.22631"};
    const bool spare = laptop % 10 == 0;
    std::string doc =
        "{\"Morvane\":\"1.0.21.3\",\"ComputerName\":\"PC-" + std::to_string(laptop) + "\"";
    if (spare)
        doc += ",\"Location\":\"Hall " + std::to_string(laptop / 10 % 8 + 1) + "\"";
    doc +=
        R"(,"AzureADStatus":"","System":{"SystemManufacturer":"LENOVO","SystemFamily":"ThinkPad"},)";
    doc += "\"OS\":\"" + std::string(windows[laptop % 4]) + "\",";
    doc +=
        R"("WindowsUpdates":"Checked: 202612150800 Installed:202612100800","Processor":"Intel Core i5",)";
    doc +=
        R"("AvailableMemory":"8 GB","GraphicsCard":{"Name":"Intel Iris Xe"},"Language":"en-US",)";
    doc += std::string("\"TimeZone\":\"") + (wrongZone ? "GMT Standard Time" : kZone) + "\",";
    doc +=
        R"("TimeBias":"-60","CurrentTime":{"Local":"2026-12-15 14:15:03","Remote":""},"IsAdmin":"1",)";
    doc += std::string("\"IsElevated\":\"0\",\"SchoolyearStatus\":\"") +
           (stopped ? "stopped" : "running") + "\",\"SchoolyearReachable\":\"1\",";
    doc +=
        R"("VirusScanner":{"Windows Defender ":{"enabled":"true","up-to-date":"true"}},"VPN":{},)";
    doc +=
        R"("IsVPNConnected":"0","NetworkAdapters":{"Wi-Fi":{"MacAddress":"00-11-22-33-44-55"}},)";
    doc +=
        R"("NetworkConnection":{"Wi-Fi":{"AddressFamily":"IPv4","Dhcp":"Enabled","ConnectionState":"Connected"}},)";
    doc += std::string("\"WiFiIPv6enabled\":\"1\",\"SSID\":\"") +
           (offEduroam ? "HomeNet" : (spare ? "KVX" : "eduroam")) +
           "\",\"WiFiDriver\":{},\"WiFiDetails\":{}}";
    return doc;
}

// The data folder with its 100,000 reports, made once for the whole run.
class BusyServer {
  public:
    BusyServer() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp ? tmp : "/tmp") + "/mv-server-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("no temp folder");
        dir = pattern;
        store = std::make_unique<Store>(dir);
        Generate();
    }
    // MV_BENCH_KEEP=1 keeps the data folder, to look into its database.
    ~BusyServer() {
        store.reset();
        std::error_code ec;
        if (const char* keep = std::getenv("MV_BENCH_KEEP"); keep == nullptr || *keep != '1')
            fs::remove_all(dir, ec);
        else
            std::fprintf(stderr, "kept %s\n", dir.c_str());
    }

    fs::path dir;
    std::unique_ptr<Store> store;
    std::string now;
    const IndexRules rules{kIndexVersion, kZone};

  private:
    // Each laptop keeps its troubles for a while: a wrong time zone, a home network, a
    // stopped Schoolyear switch on and off now and then; 3 in 100 documents are damaged.
    void Generate() {
        const auto started = std::chrono::steady_clock::now();
        const std::time_t end = std::time(nullptr);
        now = TimeText(end);
        const std::time_t begin = end - kDays * 24 * 3600;
        std::mt19937 random(7);
        std::vector<std::array<bool, 3>> troubles(kLaptops);
        Report report;
        std::vector<std::pair<std::string, IndexedReport>> batch;
        const auto flush = [&] {
            store->Write([&](Db& db) {
                Statement s(db,
                            "INSERT INTO reports (received, channel, client_address, user_agent, "
                            "program_version, computer_name, client_time, sender, description, "
                            "folder) VALUES (?, 'morvane', '192.0.2.1', '', '1.0.21.3', ?, '', "
                            "'student@example.nl', 'It does not work', 'f' || ?) RETURNING id");
                for (const auto& [received, index] : batch) {
                    s.Reset();
                    const std::int64_t id = s.Bind(1, received)
                                                .Bind(2, index.computer)
                                                .Bind(3, std::to_string(++stored_))
                                                .StepForId();
                    WriteIndex(db, id, received, index);
                }
            });
            batch.clear();
        };
        for (int i = 0; i < kReports; ++i) {
            const int laptop = static_cast<int>(random() % kLaptops);
            auto& t = troubles[static_cast<std::size_t>(laptop)];
            if (random() % 5 == 0)
                t = {random() % 4 == 0, random() % 3 == 0, random() % 20 == 0};
            const std::time_t at = begin + static_cast<std::time_t>(static_cast<double>(i) * kDays *
                                                                    24 * 3600 / kReports);
            report.computerName = "PC-" + std::to_string(laptop);
            const std::string document =
                random() % 100 < 3 ? std::string("{\"cut off") : Document(laptop, t[0], t[1], t[2]);
            batch.emplace_back(TimeText(at), IndexOf(ViewOfReport(report, document, kZone), rules));
            if (batch.size() == 5000)
                flush();
        }
        flush();
        std::fprintf(
            stderr, "generated %d reports of %d laptops over %d days in %.1f s\n", kReports,
            kLaptops, kDays,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    std::int64_t stored_ = 0;
};

BusyServer& Busy() {
    static BusyServer server;
    return server;
}

void BM_Overview(benchmark::State& state) {
    BusyServer& busy = Busy();
    const std::string to = busy.now.substr(0, 10);
    const std::string from =
        state.range(0) == 1 ? to : TimeText(std::time(nullptr) - kDays * 24 * 3600).substr(0, 10);
    std::size_t bytes = 0;
    int reports = 0;
    for (auto _ : state) {
        const Overview o = MakeOverview(*busy.store, from, to);
        bytes = html::OverviewPage(o, "token").size();
        reports = o.reports;
    }
    state.counters["reports"] = reports;
    state.counters["html_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Overview)->Arg(kDays)->Arg(1)->ArgName("days")->Unit(benchmark::kMillisecond);

void BM_LaptopsNow(benchmark::State& state) {
    BusyServer& busy = Busy();
    const LaptopsQuery query = LaptopsQueryOf(
        state.range(0) == 0 ? std::vector<std::pair<std::string, std::string>>{}
                            : std::vector<std::pair<std::string, std::string>>{
                                  {"finding", "wrong-time-zone"}, {"sort", "since"}});
    std::size_t matching = 0, laptops = 0;
    for (auto _ : state) {
        const LaptopsNow n = MakeLaptopsNow(*busy.store, query, busy.now);
        benchmark::DoNotOptimize(LaptopsPage(n, query, "token"));
        matching = n.matching;
        laptops = n.laptops;
    }
    state.counters["laptops"] = static_cast<double>(laptops);
    state.counters["listed"] = static_cast<double>(matching);
}
BENCHMARK(BM_LaptopsNow)->Arg(0)->Arg(1)->ArgName("wrong_time_zone")->Unit(benchmark::kMillisecond);

// The report list, its first page of 50 with its count: searched by part of a computer
// name, and filtered by a finding and a period.
void BM_ReportList(benchmark::State& state) {
    BusyServer& busy = Busy();
    const ReportListQuery query = ReportListQueryOf(
        state.range(0) == 0 ? std::vector<std::pair<std::string, std::string>>{{"q", "PC-123"}}
                            : std::vector<std::pair<std::string, std::string>>{
                                  {"finding", "wrong-time-zone"}, {"period", "week"}});
    std::int64_t total = 0;
    for (auto _ : state) {
        const ReportList list = MakeReportList(*busy.store, query, busy.now, SchoolTime());
        benchmark::DoNotOptimize(ReportListPage(list, query, "token", SchoolTime()));
        total = list.total;
    }
    state.counters["matching"] = static_cast<double>(total);
}
BENCHMARK(BM_ReportList)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("finding_and_week")
    ->Unit(benchmark::kMillisecond);

// A report stored as an upload stores it, with its index (its document read, the rules
// applied, the index written in the same transaction) and without (as before the index),
// in turns, so both meet the same disk and the same load.
void BM_StoreReport(benchmark::State& state) {
    BusyServer& busy = Busy();
    const std::string document = Document(17, true, true, false);
    std::chrono::duration<double> with{}, without{};
    std::int64_t n = 0;
    for (auto _ : state) {
        for (const bool indexed : {true, false}) {
            const fs::path staged = busy.store->StagingRoot() / ("bench-" + std::to_string(n++));
            fs::create_directories(staged);
            std::ofstream(staged / "PC-17.json", std::ios::binary) << document;
            Report report;
            report.received = TimeText(std::time(nullptr));
            report.channel = "morvane";
            report.computerName = "PC-17";
            report.files = {{"PC-17.json", document.size(), "", "application/json"}};
            const auto started = std::chrono::steady_clock::now();
            if (indexed) {
                const IndexedReport index =
                    IndexOf(ViewOfReport(report, ReadDiagnoseDocument(staged, report.files), kZone),
                            busy.rules);
                busy.store->AddReport(report, staged, nullptr, &index);
            } else {
                busy.store->AddReport(report, staged);
            }
            (indexed ? with : without) += std::chrono::steady_clock::now() - started;
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["with_index_ms"] = with.count() * 1000 / iterations;
    state.counters["without_ms"] = without.count() * 1000 / iterations;
    state.counters["ratio"] = with.count() / without.count();
}
BENCHMARK(BM_StoreReport)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
