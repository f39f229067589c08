// The headless backend of a window: a line-by-line script drives the form (clicks,
// typing, answers to dialogs, timers, ...) and a transcript tells what a user would
// have seen: page changes, dialogs, progress windows, result rows. The commands and the
// line format are described in docs/headless.md.
#pragma once

#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/dialogs.h"
#include "ui/form.h"
#include "ui/headless/headless_dialogs.h"
#include "ui/progress.h"

namespace mv::ui::headless {

// What the driver needs of the window logic beyond the form.
struct WindowHooks {
    // The result rows as (page key, text).
    std::function<std::vector<std::pair<std::string, std::string>>()> results;
    // The log view's lines.
    std::function<std::vector<std::string>()> logLines;
    // The window's dialog-key handling; true when handled.
    std::function<bool(int key, bool shift)> dialogKey;
    // Closes the window (runs its close handler); true once it is closed.
    std::function<void()> close;
    std::function<bool()> closed;
    // Queues the answer to the next dialog; empty when the dialogs take no answers.
    std::function<void(DlgAnswer)> queueAnswer;
};

// Progress windows that print "progress show" and "progress hide" lines to `out`, each
// after calling `before` (empty: nothing).
ProgressWindowFactory TranscriptProgressWindows(std::ostream& out,
                                                std::function<void()> before = {});

// The driver's own options, taken out of a program's command line.
struct DriverOptions {
    std::string script;               // "--script FILE"; "-" for standard input
    std::string schoolyearWebsocket;  // "--schoolyear-websocket URL"
};
// Removes the driver's options from `args`; throws DriverError for an option
// without its value.
DriverOptions TakeDriverOptions(std::vector<std::string>& args);

class DriverError : public Error {
  public:
    using Error::Error;
    const char* className() const noexcept override { return "DriverError"; }
};

// The exit code of a script that names an unknown command or control, or misuses one.
inline constexpr int kScriptError = 2;

class Driver {
  public:
    // Prints every page change of `form` to `out` while the driver lives.
    Driver(Form& form, WindowHooks hooks, std::ostream& out, std::ostream& err);
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // Runs the script's commands in order. 0 when all ran; kScriptError at the first
    // bad line, which is named on `err` (the commands before it have run).
    int Run(std::istream& script);
    // The same in two parts: Load reads the script and runs its leading answer lines
    // (so they answer the dialogs of start-up); RunRest runs the rest.
    int Load(std::istream& script);
    int RunRest();
    // Prints the result rows added since the last call. The driver calls it before
    // every line it prints; dialogs and progress windows of the program call it too, so
    // that a row comes before the dialog that followed it.
    void FlushRows();
    // One command line; throws DriverError when it is bad.
    void Execute(std::string_view line);

  private:
    // A command's arguments: its words, everything after the command word, and
    // everything after the first argument.
    struct Args {
        std::vector<std::string> words;
        std::string rest;
        std::string afterFirst;
    };
    using Command = void (Driver::*)(const Args& args);
    struct CommandRow {
        std::string_view name;
        Command run;
        std::size_t minArgs;
    };
    static const std::vector<CommandRow>& Commands();

    const Control& Existing(const std::string& name) const;
    void FireChecked(const std::string& name, Event event);
    void Click(const Args& args);
    void Type(const Args& args);
    void Tick(const Args& args);
    void Answer(const Args& args);
    void Folder(const Args& args);
    void Drive(const Args& args);
    void Filter(const Args& args);
    void Select(const Args& args);
    void DblClick(const Args& args);
    void Timer(const Args& args);
    void Key(const Args& args);
    void Page(const Args& args);
    void Show(const Args& args);
    void Results(const Args& args);
    void Log(const Args& args);
    void Text(const Args& args);
    void Close(const Args& args);
    int RunLines(bool answersOnly);

    Form& form_;
    WindowHooks hooks_;
    std::ostream& out_;
    std::ostream& err_;
    int observer_ = 0;
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
    std::vector<std::pair<std::string, std::string>> printedRows_;
};

}  // namespace mv::ui::headless
