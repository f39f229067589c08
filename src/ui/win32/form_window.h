// The main window on Windows: one native control per control of the form, kept in
// step with the form through its observers, and the user's input turned into the
// form's events. Sizes in the form are pixels at 96 DPI; the window scales them to
// the DPI of its monitor.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/win/handles.h"
#include "ui/form.h"
#include "ui/window_hooks.h"

namespace mv::ui::win32 {

// The images the window draws, from the program's resources.
struct Images {
    base::win::ScopedBitmap logo;
    base::win::ScopedBitmap rightArrow;
};

class FormWindow {
  public:
    FormWindow(Form& form, WindowHooks hooks);
    ~FormWindow();
    FormWindow(const FormWindow&) = delete;
    FormWindow& operator=(const FormWindow&) = delete;

    HWND hwnd() const { return hwnd_; }
    Form& form() { return form_; }
    const WindowHooks& hooks() const { return hooks_; }
    int dpi() const { return dpi_; }

    // Shows the window centred on its monitor and runs the form's Show event.
    void Show();
    // The message loop until the window is destroyed; returns the exit code.
    int RunMessageLoop();
    // Handles the messages waiting in the queue, then returns.
    void ProcessPendingMessages();
    // Handles the dialog keys of `msg` (the Tab rule, then the dialog manager's keys);
    // true when the message was used up.
    bool PreTranslate(MSG& msg);
    // Runs an event's handler as the window does for a user's input, and closes the
    // window afterwards when the window logic asked for that.
    void Fire(std::string_view name, Event event);
    // Closes the window as its close box does.
    void RequestClose();
    bool Destroyed() const { return hwnd_ == nullptr; }

    // ---- what the window shows, for the script driver and the tests
    HWND Handle(std::string_view name) const;  // nullptr: no native window (menus, timers)
    std::string NameOf(HWND window) const;     // the named control that holds `window`
    bool TimerRunning(std::string_view name) const;
    UINT TimerId(std::string_view name) const;
    UINT MenuId(std::string_view name) const;
    HMENU SubMenu(std::string_view name) const;  // the popup of a menu entry, or nullptr
    HMENU MenuBar() const { return menuBar_; }
    HWND TabStrip() const { return tabs_; }
    Glyph GlyphOf(HWND button) const;
    // The page key a result grid row carries (its list box item data).
    std::string RowKey(LPARAM itemData) const;
    // While a script plays the user, only the script fires the timers: the timer
    // messages Windows queues are dropped, so a run does not depend on how fast it is.
    void ScriptTimers(bool scripted) { timersScripted_ = scripted; }

    // Pixels at 96 DPI to this window's pixels, and back.
    int Scale(int logical) const { return MulDiv(logical, dpi_, 96); }
    int Unscale(int physical) const { return MulDiv(physical, 96, dpi_); }
    HFONT FontOf(const Font& font);

  private:
    struct Node {
        std::string name;
        Kind kind = Kind::Panel;
        HWND hwnd = nullptr;
        UINT id = 0;
    };

    static LRESULT CALLBACK MainProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK ContainerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK ImageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK SplitterProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK SubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id,
                                         DWORD_PTR window);
    // The window that made `hwnd` (one of its own classes), from the creation data.
    static FormWindow* WindowOf(HWND hwnd, UINT msg, LPARAM lp);
    static void RegisterClasses();

    LRESULT OnMain(UINT msg, WPARAM wp, LPARAM lp);
    // Messages that every container passes up; true with `result` when handled.
    bool OnChildMessage(HWND container, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
    LRESULT OnSubclassed(Node& node, UINT msg, WPARAM wp, LPARAM lp);
    void OnCommand(UINT id, UINT code, HWND control);
    void OnMenuCommand(UINT id);
    void OnInitMenuPopup(HMENU popup);
    bool OnDrawItem(const DRAWITEMSTRUCT& item);
    bool OnMeasureItem(MEASUREITEMSTRUCT& item);
    void OnSize();
    void OnDpiChanged(int dpi, const RECT& suggested);
    void OnClose();

    void Build();
    void CreateControl(const Control& control);
    HWND ParentHandle(const Control& control) const;
    void Apply(const Control& control, Property property);
    void ApplyAll(const Control& control);
    void Place(const Control& control);
    void Realign(std::string_view parent);
    void ShowActivePage();
    void UpdateTabs();
    void BuildMenu();
    void FillList(const Control& control);
    void FillGrid(const Control& control);
    void FillFolders(const Control& control);
    void ShowText(const Control& control);
    void ShowSelection(const Control& control);
    void ShowGlyph(const Control& control);
    void ApplyCursor();
    void CloseIfAsked();
    void DrawGridRow(const DRAWITEMSTRUCT& item);
    void DrawFolder(const DRAWITEMSTRUCT& item);
    HBRUSH BrushOf(std::string_view name);
    COLORREF ColorOf(std::string_view name) const;
    HICON MarkIcon(Glyph glyph);
    Node* NodeOf(std::string_view name);
    const Node* NodeOf(std::string_view name) const;
    Node* NodeOfId(UINT id);

    Form& form_;
    WindowHooks hooks_;
    HWND hwnd_ = nullptr;
    HWND tabs_ = nullptr;
    HMENU menuBar_ = nullptr;
    HWND tooltip_ = nullptr;
    int dpi_ = 96;
    int observer_ = 0;
    int busy_ = 0;  // handlers running (nested through the message pump)
    bool closePending_ = false;
    bool applying_ = false;  // the window copies the form: no events from that
    bool closing_ = false;
    bool timersScripted_ = false;
    std::map<std::string, Node, std::less<>> nodes_;
    std::map<UINT, std::string> ids_;
    std::map<std::string, bool, std::less<>> timers_;
    std::map<HMENU, std::string> popups_;
    std::vector<std::string> tabPages_;  // the pages in the tab strip, in order
    std::vector<std::string> gridKeys_;  // what the result grid's rows carry
    std::map<std::tuple<std::string, int, bool, int>, base::win::ScopedFont> fonts_;
    std::map<std::string, base::win::ScopedBrush, std::less<>> brushes_;
    std::map<std::pair<Glyph, int>, base::win::ScopedIcon> marks_;
    Images images_;
    std::vector<std::string> folderPaths_;  // the folder list's entries as full paths
    int folderCurrent_ = 0;                 // the entry of the open folder
};

}  // namespace mv::ui::win32
