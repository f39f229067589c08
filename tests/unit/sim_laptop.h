// Test fixture: a simulated laptop with its own sandbox, installed as the current
// machine for the lifetime of the object, and dialogs that record what they were asked.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "platform/errors.h"
#include "platform/probes.h"
#include "platform/sim/sim_machine.h"
#include "ui/dialogs.h"

namespace mv::test {

// A small laptop: Dutch locale, fixed clock at 2024-03-02 09:05:07 local time.
inline constexpr const char* kSmallProfile = R"({
  "identity": {"computerName": "PC-01", "lanGroup": "WORKGROUP", "userName": "jan"},
  "locale": {"decimalSeparator": ",", "timeSeparator": ":", "ansiCodePage": 1252, "oemCodePage": 850},
  "clock": {"timeZoneId": "W. Europe Standard Time", "biasMinutes": -60, "daylightBiasMinutes": -60,
            "summerTime": "europe", "fixedUtc": "2024-03-02T08:05:07Z"},
  "program": {"path": "C:\\Program Files (x86)\\KVX Morvane\\Morvane.exe"}
})";

// Options for a laptop whose running program carries version 1.0.21.3.
inline sim::SimOptions VersionedOptions() {
    sim::SimOptions options;
    options.programVersion = platform::FileVersion{1, 0, 21, 3};
    return options;
}

class RecordingDialogs final : public ui::IDialogs {
  public:
    struct Shown {
        std::string text;
        ui::DlgType type;
        ui::DlgButtons buttons;
    };
    ui::DlgAnswer MessageDlg(std::string_view text, ui::DlgType type,
                             ui::DlgButtons buttons) override {
        shown.push_back({std::string(text), type, buttons});
        return ui::DlgAnswer::OK;
    }
    std::vector<Shown> shown;
};

class SimLaptop {
  public:
    explicit SimLaptop(const std::string& profileText = kSmallProfile, sim::SimOptions options = {})
        : saved_(platform::Current()) {
        static std::atomic<int> counter{0};
        sandbox = std::filesystem::temp_directory_path() /
                  ("mv-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(sandbox);
        options.sandbox = sandbox;
        machine = std::make_unique<sim::SimMachine>(sim::ParseProfile(profileText, "test profile"),
                                                    std::move(options));
        machine->Install();
        ui::SetDialogs(&dialogs);
    }
    ~SimLaptop() {
        ui::SetDialogs(nullptr);
        platform::Install(saved_);
        machine.reset();
        std::error_code ec;
        std::filesystem::remove_all(sandbox, ec);
    }
    SimLaptop(const SimLaptop&) = delete;
    SimLaptop& operator=(const SimLaptop&) = delete;

    // The sandbox file that stands for a Windows path.
    std::filesystem::path Native(const std::string& windowsPath) {
        return machine->Native(windowsPath);
    }

    std::filesystem::path sandbox;
    std::unique_ptr<sim::SimMachine> machine;
    RecordingDialogs dialogs;

  private:
    platform::Machine saved_;
};

// A console that cannot be read: every command fails as the runner does on a broken pipe.
class FailingProcesses final : public platform::IProcesses {
  public:
    bool RunCaptured(std::string_view, const std::function<void(std::string_view)>&,
                     const std::function<void()>&) override {
        throw ConvertError("Text too long to convert");
    }
    int StartAndWait(std::string_view, std::string_view, int, std::string&) override { return -1; }
};

}  // namespace mv::test
