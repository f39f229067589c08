// The zip writer on 50 MiB of log files: five files of 10 MiB of semicolon-separated log
// lines, made once in a scratch folder (MORVANE_ZIP_BENCH_DIR, or one in the temporary
// folder) and kept there with the last archive, so bench/zip_vs_infozip.sh can compare.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "core/zip.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr std::uintmax_t kFileSize = 10u * 1024 * 1024;
constexpr int kFileCount = 5;

fs::path BenchFolder() {
    if (const char* dir = std::getenv("MORVANE_ZIP_BENCH_DIR"); dir != nullptr && *dir != '\0') {
        return fs::path(dir);
    }
    return fs::temp_directory_path() / "morvane_zip_bench";
}

// "C:\a\b" is the file a/b in the bench folder.
class FolderFiles : public mv::platform::IFiles {
  public:
    explicit FolderFiles(fs::path root) : root_(std::move(root)) {}
    fs::path Native(std::string_view windowsPath) override {
        std::string relative(windowsPath.substr(std::min<std::size_t>(2, windowsPath.size())));
        std::replace(relative.begin(), relative.end(), '\\', '/');
        relative.erase(0, relative.find_first_not_of('/'));
        return root_ / relative;
    }
    std::string Drives() override { return "C"; }
    void RestrictToUser(std::string_view) override {}

  private:
    fs::path root_;
};

class UtcClock : public mv::platform::IClock {
  public:
    system_clock::time_point NowUtc() override { return system_clock::now(); }
    mv::platform::LocalTime ToLocal(system_clock::time_point utc) override {
        const auto day = floor<days>(utc);
        const year_month_day date{day};
        const hh_mm_ss time{floor<milliseconds>(utc - day)};
        return {static_cast<int>(date.year()),
                static_cast<int>(static_cast<unsigned>(date.month())),
                static_cast<int>(static_cast<unsigned>(date.day())),
                static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count())};
    }
};

// The value's last `width` decimal digits.
std::string Digits(std::uint64_t value, int width) {
    std::string text(static_cast<std::size_t>(width), '0');
    for (int i = width - 1; i >= 0; --i, value /= 10) {
        text[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    }
    return text;
}

// Deterministic log lines of a diagnostic run, as the checks write them. std::mt19937
// gives the same numbers everywhere, so every run and platform gets the same files.
std::string LogFile(unsigned seed) {
    static constexpr std::array<std::string_view, 4> kLevels = {"INFO", "INFO", "DETAILS",
                                                                "WARNING"};
    static constexpr std::array<std::string_view, 8> kChecks = {
        "Battery", "Disk", "Network", "WiFi", "WindowsUpdate", "Printer", "Services", "Registry"};
    static constexpr std::array<std::string_view, 8> kMessages = {
        "Full charge capacity read from the battery driver",
        "Free space on the system volume",
        "Adapter link state and speed",
        "Signal quality of the connected access point",
        "Pending updates reported by the update agent",
        "Default printer and its port",
        "Service start type and state",
        "Value read below HKLM\\SOFTWARE\\Morvane\\Checks"};
    std::mt19937 random(seed);
    std::string text;
    text.reserve(kFileSize + 256);
    std::uint64_t ms = 9ull * 3600 * 1000;
    while (text.size() < kFileSize) {
        ms += random() % 900;
        const unsigned check = random() % kChecks.size();
        text += "2024-05-17 " + Digits(ms / 3600000 % 24, 2) + ":" + Digits(ms / 60000 % 60, 2) +
                ":" + Digits(ms / 1000 % 60, 2) + "." + Digits(ms % 1000, 3) + ";" +
                std::string(kLevels[random() % kLevels.size()]) + ";" +
                std::string(kChecks[check]) + ";" + std::string(kMessages[check]) + ";" +
                std::to_string(random() % 100000) + ";0x8007" + Digits(random() % 10000, 4) +
                ";LAPTOP-" + std::to_string(1000 + seed) + "\r\n";
    }
    text.resize(kFileSize);
    return text;
}

// The files' Windows paths; makes the files when they are missing or of another size.
mv::TStringList PrepareFiles(const fs::path& root) {
    mv::TStringList files;
    fs::create_directories(root / "logs");
    for (int i = 1; i <= kFileCount; ++i) {
        const std::string name = "session" + std::to_string(i) + ".log";
        const fs::path path = root / "logs" / name;
        std::error_code ec;
        if (fs::file_size(path, ec) != kFileSize || ec) {
            const std::string text = LogFile(static_cast<unsigned>(i));
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                .write(text.data(), static_cast<std::streamsize>(text.size()));
        }
        files.push_back("C:\\logs\\" + name);
    }
    return files;
}

void BM_ZipArchive(benchmark::State& state) {
    const fs::path root = BenchFolder();
    const mv::TStringList files = PrepareFiles(root);
    FolderFiles folder(root);
    UtcClock clock;
    const mv::platform::Machine previous = mv::platform::Current();
    mv::platform::Machine machine = previous;
    machine.files = &folder;
    machine.clock = &clock;
    mv::platform::Install(machine);

    const fs::path archive = root / "morvane.zip";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(archive);
        mv::TStringList list = files;
        state.ResumeTiming();
        benchmark::DoNotOptimize(mv::ZipArchive(list, "C:\\morvane.zip", false));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFileCount *
                            static_cast<std::int64_t>(kFileSize));
    state.counters["archive_bytes"] = static_cast<double>(fs::file_size(archive));
    mv::platform::Install(previous);
}
BENCHMARK(BM_ZipArchive)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
