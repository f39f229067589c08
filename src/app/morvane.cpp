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

// The program's dialogs, with the result rows added before each one printed first.
class RowsFirstDialogs final : public ui::IDialogs {
  public:
    RowsFirstDialogs(ui::IDialogs& inner, Driver& driver) : inner_(inner), driver_(driver) {}
    ui::DlgAnswer MessageDlg(std::string_view text, ui::DlgType type,
                             ui::DlgButtons buttons) override {
        driver_.FlushRows();
        return inner_.MessageDlg(text, type, buttons);
    }

  private:
    ui::IDialogs& inner_;
    Driver& driver_;
};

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

// Reads the script (its leading answers are queued for the dialogs of start-up),
// creates and shows the window, runs the script or the default journey, and closes.
int RunWindow(TfrmMain& window, const ui::headless::DriverOptions& options, Driver& driver) {
    int code = 0;
    if (options.script == "-") {
        code = driver.Load(std::cin);
    } else if (!options.script.empty()) {
        std::ifstream script(options.script);
        code = driver.Load(script);
    }
    // The transcript starts with the window's caption, as start-up sets it.
    const int captionObserver =
        window.form.Observe([&window](const ui::Control& control, ui::Property property) {
            if (property == ui::Property::Caption && control.name == ui::kMainFormName)
                std::cout << control.caption << "\n";
        });
    ui::Form::Dispatch([&window] { window.FormCreate(); });
    window.form.StopObserving(captionObserver);
    if (!options.schoolyearWebsocket.empty())
        window.LocalConfig.SchoolyearWebsocket = options.schoolyearWebsocket;
    if (window.Terminated)
        return code;
    ui::Form::Dispatch([&window] { window.FormShow(); });
    driver.Execute("page");

    if (options.script.empty())
        DefaultJourney(window, driver);
    else if (code == 0)
        code = driver.RunRest();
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
    ui::IDialogs& previousDialogs = ui::Dialogs();
    int code = 0;
    {
        Driver driver(form, HooksOf(window), std::cout, std::cerr);
        RowsFirstDialogs dialogs(previousDialogs, driver);
        ui::SetDialogs(&dialogs);
        ui::SetProgressWindows(
            ui::headless::TranscriptProgressWindows(std::cout, [&driver] { driver.FlushRows(); }));
        code = RunWindow(window, options, driver);
        ui::SetProgressWindows(previousProgress);
        ui::SetDialogs(&previousDialogs);
    }
    std::cout.flush();
    return code;
}

}  // namespace mv::app
