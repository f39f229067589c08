// Scripts that play a user of the main window, and the transcript of what that user saw.
// The commands, their checks and the transcript's lines are the same whatever window a
// script drives: the form without pixels (ui/headless) or the real Windows window
// (ui/win32). Each backend implements ScriptTarget on its own window; ScriptRunner reads
// the script and prints. The commands and the line format are described in
// docs/headless.md.
#pragma once

#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "ui/dialogs.h"
#include "ui/form.h"

namespace mv::ui {

// One transcript line's text: line breaks shown as "\n", the whole in double quotes.
std::string Quoted(std::string_view text);

// A script line that names an unknown command or control, or misuses one.
class DriverError : public Error {
  public:
    using Error::Error;
    const char* className() const noexcept override { return "DriverError"; }
};

// The exit code of a script that names an unknown command or control, or misuses one.
inline constexpr int kScriptError = 2;

// The driver's own options, taken out of a program's command line.
struct DriverOptions {
    std::string script;               // "--script FILE"; "-" for standard input
    std::string schoolyearWebsocket;  // "--schoolyear-websocket URL"
    std::string transcript;           // "--transcript FILE": where the transcript goes
    bool window = false;              // "--window": the script drives the real window
};
// Removes the driver's options from `args`; throws DriverError for an option
// without its value.
DriverOptions TakeDriverOptions(std::vector<std::string>& args);

// The result rows as (page key, text).
using ResultRows = std::vector<std::pair<std::string, std::string>>;

// What the user saw, one line per event. The result rows added since the last line
// are printed before each line, so a row comes before the dialog or page that followed
// it.
class Transcript {
  public:
    explicit Transcript(std::ostream& out, std::function<ResultRows()> rows = {});

    // Prints the rows added since the last call; rows cleared or replaced since then
    // are printed again from there.
    void FlushRows();
    // The rows first, then `line`.
    void Line(std::string_view line);

    void Page(std::string_view page);
    void Dialog(DlgType type, std::string_view text, DlgAnswer answer);
    void ProgressShown(std::string_view caption, std::string_view label);
    void ProgressHidden(std::string_view caption, int percent);
    void Note(std::string_view text);
    void Flush() { out_.flush(); }

  private:
    std::ostream& out_;
    std::function<ResultRows()> rows_;
    ResultRows printed_;
};

// A control as a user sees it.
struct ControlState {
    Kind kind = Kind::Panel;
    bool visible = true;
    bool enabled = true;
    std::string caption;  // buttons, labels, check boxes, menu entries
    Glyph glyph = Glyph::None;
};

// A window as a script acts on it. Names are the form's control names.
class ScriptTarget {
  public:
    virtual ~ScriptTarget() = default;

    // The control's state; nullopt for a name the window does not have.
    virtual std::optional<ControlState> State(const std::string& name) = 0;
    // The children of a control, in the window's order.
    virtual std::vector<std::string> Children(const std::string& name) = 0;
    // Whether the window logic handles `event` of the control.
    virtual bool Handles(const std::string& name, Event event) = 0;
    virtual bool TimerRunning(const std::string& name) = 0;

    virtual void Click(const std::string& name) = 0;
    virtual void Type(const std::string& name, const std::string& text) = 0;
    virtual void Tick(const std::string& name) = 0;
    // Throws DriverError when the window's dialogs take no answers.
    virtual void QueueAnswer(DlgAnswer answer) = 0;
    virtual void Folder(const std::string& path) = 0;
    virtual void Drive(char letter) = 0;
    virtual int FilterCount() = 0;
    virtual void Filter(int index) = 0;
    virtual std::vector<std::string> Files() = 0;
    virtual void SelectFile(int index) = 0;
    virtual int GridRows(const std::string& name) = 0;
    virtual void DblClickRow(const std::string& name, int row) = 0;
    // A rich-text view's plain text, or a memo's or edit's text.
    virtual std::string PlainText(const std::string& name) = 0;
    // A double-click on the text at [start, start + length) (bytes of PlainText).
    virtual void DblClickText(const std::string& name, int start, int length) = 0;
    virtual void DblClick(const std::string& name) = 0;
    virtual void FireTimer(const std::string& name) = 0;
    // Puts the focus on `name`, presses the key, and returns the focused control.
    virtual std::string Key(const std::string& name, int code, bool shift) = 0;
    virtual std::string ActivePage() = 0;
    // The pages whose tabs show (debug mode), and a click on one of them.
    virtual std::vector<std::string> Tabs() = 0;
    virtual void PickTab(const std::string& page) = 0;
    // Saves a picture of the window; a window without pixels saves nothing.
    virtual void Snapshot(const std::string& file) = 0;
    virtual ResultRows Results() = 0;
    virtual std::vector<std::string> LogLines() = 0;
    virtual void Close() = 0;
    virtual bool Closed() = 0;
    // Before each command: a window lets itself catch up (paint, queued messages).
    virtual void Idle() {}
};

// Runs a script against a target, printing to `transcript`; bad lines go to `err`.
class ScriptRunner {
  public:
    ScriptRunner(ScriptTarget& target, Transcript& transcript, std::ostream& err);

    // Runs the script's commands in order. 0 when all ran; kScriptError at the first
    // bad line, which is named on `err` (the commands before it have run).
    int Run(std::istream& script);
    // The same in two parts: Load reads the script and runs its leading answer lines
    // (so they answer the dialogs of start-up); RunRest runs the rest.
    int Load(std::istream& script);
    int RunRest();
    // One command line; throws DriverError when it is bad.
    void Execute(std::string_view line);

  private:
    struct Args {
        std::vector<std::string> words;  // after the command word
        std::string rest;                // everything after the command word
        std::string afterFirst;          // everything after the first argument
    };
    using Command = void (ScriptRunner::*)(const Args& args);
    struct CommandRow {
        std::string_view name;
        Command run;
        std::size_t minArgs;
    };
    static const std::vector<CommandRow>& Commands();

    ControlState Existing(const std::string& name);
    // False, with a note, when a user could not use the control for `event`.
    bool Usable(const std::string& name, const ControlState& state, Event event);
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
    void Tab(const Args& args);
    void Snapshot(const Args& args);
    void Show(const Args& args);
    void Results(const Args& args);
    void Log(const Args& args);
    void Text(const Args& args);
    void Close(const Args& args);
    int RunLines(bool answersOnly);

    ScriptTarget& target_;
    Transcript& transcript_;
    std::ostream& err_;
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
};

}  // namespace mv::ui
