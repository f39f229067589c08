// The headless backend of a window: a line-by-line script drives the form (clicks,
// typing, answers to dialogs, timers, ...) and a transcript tells what a user would
// have seen: page changes, dialogs, progress windows, result rows. The commands and the
// line format are described in docs/headless.md.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "ui/form.h"
#include "ui/progress.h"
#include "ui/script.h"
#include "ui/window_hooks.h"

namespace mv::ui::headless {

// Progress windows that print "progress show" and "progress hide" lines.
ProgressWindowFactory TranscriptProgressWindows(Transcript& transcript);

// The form as a script target: commands change the form and fire its events as the
// window's controls would.
class FormTarget final : public ScriptTarget {
  public:
    FormTarget(Form& form, WindowHooks hooks) : form_(form), hooks_(std::move(hooks)) {}

    std::optional<ControlState> State(const std::string& name) override;
    std::vector<std::string> Children(const std::string& name) override;
    bool Handles(const std::string& name, Event event) override;
    bool TimerRunning(const std::string& name) override;
    void Click(const std::string& name) override;
    void Type(const std::string& name, const std::string& text) override;
    void Tick(const std::string& name) override;
    void QueueAnswer(DlgAnswer answer) override;
    void Folder(const std::string& path) override;
    void Drive(char letter) override;
    int FilterCount() override;
    void Filter(int index) override;
    std::vector<std::string> Files() override;
    void SelectFile(int index) override;
    int GridRows(const std::string& name) override;
    void DblClickRow(const std::string& name, int row) override;
    std::string PlainText(const std::string& name) override;
    void DblClickText(const std::string& name, int start, int length) override;
    void DblClick(const std::string& name) override;
    void FireTimer(const std::string& name) override;
    std::string Key(const std::string& name, int code, bool shift) override;
    std::string ActivePage() override;
    std::vector<std::string> Tabs() override;
    void PickTab(const std::string& page) override;
    void Snapshot(const std::string&) override {}
    ResultRows Results() override;
    std::vector<std::string> LogLines() override;
    void Close() override;
    bool Closed() override;

  private:
    Form& form_;
    WindowHooks hooks_;
};

// A script runner on the form, with the transcript that prints every page change of
// the form while the driver lives.
class Driver {
  public:
    Driver(Form& form, WindowHooks hooks, std::ostream& out, std::ostream& err);
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    int Run(std::istream& script) { return runner_.Run(script); }
    int Load(std::istream& script) { return runner_.Load(script); }
    int RunRest() { return runner_.RunRest(); }
    void FlushRows() { transcript_.FlushRows(); }
    void Execute(std::string_view line) { runner_.Execute(line); }
    Transcript& transcript() { return transcript_; }
    FormTarget& target() { return target_; }

  private:
    Form& form_;
    FormTarget target_;
    Transcript transcript_;
    ScriptRunner runner_;
    int observer_ = 0;
};

}  // namespace mv::ui::headless
