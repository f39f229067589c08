// Morvane's program: the main window on the form model, driven by the headless backend.
// The window's transcript goes to standard output; a script (--script) drives it, or,
// without one, the default journey of the mode runs.
#include <fstream>
#include <iostream>

#include "app/main_window.h"
#include "app/programs.h"
#include "ui/headless/driver.h"
#include "ui/headless/headless_dialogs.h"
#include "ui/main_form.h"
#include "ui/progress.h"

namespace mv::app {

namespace {

using ui::headless::Driver;

ui::headless::WindowHooks HooksOf(TfrmMain& window) {
    ui::headless::WindowHooks hooks;
    hooks.results = [&window] {
        std::vector<std::pair<std::string, std::string>> rows;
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
    // Answers can be queued only into the headless dialogs.
    if (auto* dialogs = dynamic_cast<ui::headless::PrintingDialogs*>(&ui::Dialogs()))
        hooks.queueAnswer = [dialogs](ui::DlgAnswer answer) { dialogs->QueueAnswer(answer); };
    return hooks;
}

// Without a script: a normal or spares run analyses the laptop and shows the results;
// analyze mode shows its Analyse page.
void DefaultJourney(TfrmMain& window, Driver& driver) {
    if (window.LocalConfig.IsAnalyze && !window.LocalConfig.IsDebug) {
        driver.Execute("show");
        return;
    }
    driver.Execute("click btnAnalyzeAll");
    driver.Execute("results");
}

int RunWindow(TfrmMain& window, const ui::headless::DriverOptions& options, Driver& driver) {
    ui::Form::Dispatch([&window] { window.FormCreate(); });
    if (!options.schoolyearWebsocket.empty())
        window.LocalConfig.SchoolyearWebsocket = options.schoolyearWebsocket;
    // The transcript starts with the window's caption and its first page.
    std::cout << window.form.Get(ui::kMainFormName).caption << "\n";
    if (window.Terminated)
        return 0;
    ui::Form::Dispatch([&window] { window.FormShow(); });
    driver.Execute("page");

    int code = 0;
    if (options.script.empty()) {
        DefaultJourney(window, driver);
    } else if (options.script == "-") {
        code = driver.Run(std::cin);
    } else {
        std::ifstream script(options.script);
        code = driver.Run(script);
    }
    if (!window.CloseRequested && !window.Terminated)
        driver.Execute("close");
    return code;
}

}  // namespace

int MorvaneMain(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = arguments;
    ui::headless::DriverOptions options;
    try {
        options = ui::headless::TakeDriverOptions(args);
    } catch (const ui::headless::DriverError& e) {
        std::cerr << "morvane: " << e.what() << "\n";
        return ui::headless::kScriptError;
    }
    if (!options.script.empty() && options.script != "-" && !std::ifstream(options.script)) {
        std::cerr << "morvane: cannot read the script " << options.script << "\n";
        return ui::headless::kScriptError;
    }

    ui::Form form;
    ui::DeclareMainForm(form);
    TfrmMain window(form);
    window.CommandLine = args;
    const ui::ProgressWindowFactory previousProgress = ui::ProgressWindows();
    ui::SetProgressWindows(ui::headless::TranscriptProgressWindows(std::cout));
    int code = 0;
    {
        Driver driver(form, HooksOf(window), std::cout, std::cerr);
        code = RunWindow(window, options, driver);
    }
    ui::SetProgressWindows(previousProgress);
    std::cout.flush();
    return code;
}

}  // namespace mv::app
