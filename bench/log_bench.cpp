// Cost of one log line as the log grows: the file is appended to, not rewritten, so the
// time per line stays flat from 100 to 10,000 lines.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "core/files.h"
#include "core/log.h"
#include "platform/sim/sim_machine.h"

namespace {

constexpr const char* kProfile = R"({
  "identity": {"computerName": "BENCH", "userName": "bench"},
  "clock": {"fixedUtc": "2024-03-02T08:05:07Z"}})";

// Writes `lines` log lines per iteration; with `rewrite`, the whole view is saved over
// the file after each line, the way a log that rewrites its file for every line would.
void RunLog(benchmark::State& state, bool rewrite) {
    const auto sandbox = std::filesystem::temp_directory_path() / "mv-log-bench";
    std::filesystem::remove_all(sandbox);
    mv::sim::SimOptions options;
    options.sandbox = sandbox;
    mv::sim::SimMachine machine(mv::sim::ParseProfile(kProfile, "bench"), options);
    machine.Install();
    const std::string file = "C:\\log\\bench.log";
    mv::ForceDirectories("C:\\log");
    const auto lines = state.range(0);
    for (auto _ : state) {
        mv::TLogView view;
        mv::SetLogView(&view);
        for (std::int64_t i = 0; i < lines; ++i) {
            mv::LogToFile(rewrite ? "" : file, mv::logInfo, mv::logInfo, "Diagnose",
                          "Checking the network adapters and the default route of this laptop");
            if (rewrite)
                view.SaveToFile(file);
        }
        mv::SetLogView(nullptr);
    }
    state.SetItemsProcessed(state.iterations() * lines);
    state.counters["per_line"] =
        benchmark::Counter(static_cast<double>(state.iterations() * lines),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    mv::platform::Install({});
    std::filesystem::remove_all(sandbox);
}
void BM_LogToFile(benchmark::State& state) {
    RunLog(state, false);
}
void BM_RewriteWholeLog(benchmark::State& state) {
    RunLog(state, true);
}

BENCHMARK(BM_LogToFile)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RewriteWholeLog)->Arg(100)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace
