// Morvane's program: the main window on the form model, shown by a window backend.
// On Windows the window is real; natively, and with --script on Windows, the headless
// backend prints the window's transcript while a script (or, without one, the default
// journey of the mode) plays the user.
#include <fstream>
#include <iostream>
#include <sstream>

#include "app/main_window.h"
#include "app/programs.h"
#include "ui/headless/headless_backend.h"
#include "ui/main_form.h"
#include "ui/script.h"

namespace mv::app {

namespace {

ui::WindowHooks HooksOf(TfrmMain& window) {
    ui::WindowHooks hooks;
    hooks.results = [&window] {
        ui::ResultRows rows;
        for (std::size_t i = 0; i < window.lstResultsText.size(); ++i)
            rows.emplace_back(
                i < window.lstResultsPage.size() ? window.lstResultsPage[i] : std::string{},
                window.lstResultsText[i]);
        return rows;
    };
    hooks.logLines = [&window] { return window.LogLines().Lines(); };
    hooks.dialogKey = [&window](int key, bool shift) { return window.CMDialogKey(key, shift); };
    hooks.close = [&window] { ui::Form::Dispatch([&window] { window.btnExitClick(); }); };
    hooks.closed = [&window] { return window.CloseRequested || window.Terminated; };
    return hooks;
}

// Without a script the headless window plays the default journey of the mode: a
// normal or spares run analyses the laptop and shows the results; analyze mode shows
// its Analyse page.
std::string DefaultJourney(const std::vector<std::string>& commandLine) {
    TLConfig config;
    bool forceUpdate = false;
    ApplySwitches(commandLine, config, forceUpdate);
    if (config.IsAnalyze && !config.IsDebug)
        return "show\n";
    return "click btnAnalyzeAll\nresults\n";
}

// Sends standard output to a file while it lives.
class RedirectedOutput {
  public:
    explicit RedirectedOutput(std::ofstream& file) : previous_(std::cout.rdbuf(file.rdbuf())) {}
    ~RedirectedOutput() {
        std::cout.flush();
        std::cout.rdbuf(previous_);
    }
    RedirectedOutput(const RedirectedOutput&) = delete;
    RedirectedOutput& operator=(const RedirectedOutput&) = delete;

  private:
    std::streambuf* previous_;
};

int RunMorvane(const std::vector<std::string>& args, const ui::DriverOptions& options,
               const ui::WindowBackendFactory& windowBackend) {
    std::ifstream file;
    std::istringstream journey;
    std::istream* script = nullptr;
    if (options.script == "-") {
        script = &std::cin;
    } else if (!options.script.empty()) {
        file.open(options.script);
        script = &file;
    }

    // The form and the window logic outlive the backend that watches them.
    ui::Form form;
    ui::DeclareMainForm(form);
    TfrmMain window(form);
    window.CommandLine = args;

    const bool inWindow = windowBackend && (options.script.empty() || options.window);
    std::unique_ptr<ui::WindowBackend> backend;
    if (inWindow) {
        backend = windowBackend();
    } else {
        backend = std::make_unique<ui::headless::HeadlessBackend>(std::cout, std::cerr);
        if (script == nullptr) {
            journey.str(DefaultJourney(args));
            script = &journey;
        }
    }

    const int loaded = backend->Create(form, HooksOf(window), script);
    ui::Form::Dispatch([&window] { window.FormCreate(); });
    if (!options.schoolyearWebsocket.empty())
        window.LocalConfig.SchoolyearWebsocket = options.schoolyearWebsocket;
    if (window.Terminated)
        return loaded;
    const int code = backend->Run();
    return loaded != 0 ? loaded : code;
}

}  // namespace

int MorvaneMain(const std::vector<std::string>& arguments,
                const ui::WindowBackendFactory& windowBackend) {
    std::vector<std::string> args = arguments;
    ui::DriverOptions options;
    try {
        options = ui::TakeDriverOptions(args);
    } catch (const ui::DriverError& e) {
        std::cerr << "morvane: " << e.what() << "\n";
        return ui::kScriptError;
    }
    // Device management or a logon task sends what waits, without a window.
    if (IsSendQueuedCommand(args))
        return SendQueuedReportsOnly(args);
    if (!options.script.empty() && options.script != "-" && !std::ifstream(options.script)) {
        std::cerr << "morvane: cannot read the script " << options.script << "\n";
        return ui::kScriptError;
    }
    if (options.transcript.empty())
        return RunMorvane(args, options, windowBackend);
    std::ofstream transcript(options.transcript, std::ios::binary | std::ios::trunc);
    if (!transcript) {
        std::cerr << "morvane: cannot write the transcript " << options.transcript << "\n";
        return ui::kScriptError;
    }
    const RedirectedOutput redirected(transcript);
    return RunMorvane(args, options, windowBackend);
}

}  // namespace mv::app
