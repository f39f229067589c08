// A script that plays the user of the real Windows window. Every command acts through
// window messages on the real controls (button clicks, text pasted into edits, list
// entries picked and double-clicked, keys through the dialog manager, timer messages,
// the dialogs' buttons), and the transcript is read from what the controls show: window
// texts, visibility, enabled state, list contents, the message boxes' texts. The
// commands and lines are those of the headless window (ui/script.h), so one script
// gives the same transcript on both.
#pragma once

#include <windows.h>

#include <deque>
#include <istream>
#include <ostream>
#include <string>

#include "ui/script.h"
#include "ui/win32/form_window.h"

namespace mv::ui::win32 {

class WindowDriver final : public ScriptTarget {
  public:
    // `dialogs` shows the program's message boxes; the driver answers them.
    WindowDriver(FormWindow& window, IDialogs& dialogs, std::ostream& out, std::ostream& err);
    ~WindowDriver() override;
    WindowDriver(const WindowDriver&) = delete;
    WindowDriver& operator=(const WindowDriver&) = delete;

    // Reads the script and queues its leading answers; see ScriptRunner::Load.
    int Load(std::istream& script) { return runner_.Load(script); }
    // Shows the window, runs the rest of the script and closes the window.
    int Run();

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
    void Snapshot(const std::string& file) override;
    ResultRows Results() override;
    std::vector<std::string> LogLines() override;
    void Close() override;
    bool Closed() override;
    void Idle() override;

  private:
    // The program's dialogs while the driver runs: each message box is answered by a
    // click on its button, and its line printed from what the box showed.
    class AnsweringDialogs final : public IDialogs {
      public:
        AnsweringDialogs(WindowDriver& driver, IDialogs& inner) : driver_(driver), inner_(inner) {}
        DlgAnswer MessageDlg(std::string_view text, DlgType type, DlgButtons buttons) override;

      private:
        WindowDriver& driver_;
        IDialogs& inner_;
    };
    // What the hook read of the message box on the screen.
    struct SeenBox {
        bool seen = false;
        DlgType type = DlgType::Information;
        std::string text;
    };

    static LRESULT CALLBACK AfterMessage(int code, WPARAM wp, LPARAM lp);
    void OnMessageDone(const CWPRETSTRUCT& message);
    void AnswerBox(HWND box);
    HWND Existing(const std::string& name) const;
    void ClickAt(HWND window, POINT point, bool twice);
    void PickInCombo(HWND combo, int index);
    std::vector<std::string> ListTexts(HWND list) const;

    FormWindow& window_;
    Transcript transcript_;
    ScriptRunner runner_;
    AnsweringDialogs dialogs_;
    ScopedDialogs installed_;
    HHOOK hook_ = nullptr;
    std::deque<DlgAnswer> answers_;
    DlgAnswer pending_ = DlgAnswer::OK;
    bool expectingBox_ = false;
    std::string shownPage_;  // the page the transcript last told of
    SeenBox seen_;
};

}  // namespace mv::ui::win32
