// A whole diagnose run ("Analyze &all") of the window on the default exam laptop, with
// no server reachable: the time per run, and how many platform calls one run makes
// (counted per service by a machine that forwards to the simulated laptop).
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/main_window.h"
#include "counting_machine.h"
#include "platform/sim/profile.h"
#include "platform/sim/sim_machine.h"
#include "ui/dialogs.h"
#include "ui/form.h"
#include "ui/main_form.h"

namespace {

namespace fs = std::filesystem;

void BM_DiagnoseRun(benchmark::State& state) {
    const fs::path sandbox =
        fs::temp_directory_path() / ("mv-bench-diagnose-" + std::to_string(::getpid()));
    fs::remove_all(sandbox);
    mv::sim::SimOptions options;
    options.sandbox = sandbox;
    mv::sim::SimMachine laptop(
        mv::sim::ParseProfile(std::string(mv::sim::DefaultProfileText()), "default profile"),
        options);
    laptop.Install();
    mv::bench::CountingMachine counting(mv::platform::Current());
    counting.Install();

    mv::ui::Form form;
    mv::ui::DeclareMainForm(form);
    mv::app::TfrmMain window(form);
    // No server: the configuration keeps its defaults, as on a laptop without network.
    window.RemoteConfigFetcher = [](const std::string&, std::int32_t, std::string&) {
        return false;
    };
    window.CommandLine = {"C:\\Program Files (x86)\\KVX Morvane\\Morvane.exe"};
    window.FormCreate();
    // The time service too is out of reach (a closed loopback port). Its twenty attempts,
    // 100 ms apart, are the run's wall time; the CPU time is the program's own work.
    window.LocalConfig.RemoteTimeURL = "http://127.0.0.1:9/api/timezone/Europe/Amsterdam";

    std::int64_t runs = 0;
    counting.counts.Reset();
    for (auto _ : state) {
        window.btnAnalyzeAllClick();
        ++runs;
    }
    const auto& counts = counting.counts;
    state.counters["platform_calls_per_run"] =
        static_cast<double>(counts.Total()) / static_cast<double>(runs);
    for (const auto& [service, count] : counts.PerService())
        state.counters[service] = static_cast<double>(count) / static_cast<double>(runs);
    state.counters["result_rows"] = static_cast<double>(window.lstResultsText.size());
    std::error_code ec;
    fs::remove_all(sandbox, ec);
}
BENCHMARK(BM_DiagnoseRun)->Unit(benchmark::kMillisecond);

}  // namespace
