// The main window on Windows: one native control per control of the form, kept in
// step with the form through its observers, and the user's input turned into the
// form's events. Sizes in the form are pixels at 96 DPI; the window scales them to
// the DPI of its monitor. The window keeps the window procedure, the layout, the DPI
// and the closing; what depends on a control's kind is in the kind's adapter
// (control_adapter.h).
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "base/win/handles.h"
#include "ui/form.h"
#include "ui/layout.h"
#include "ui/window_hooks.h"

namespace mv::ui::win32 {

class ControlAdapter;
class PlainControls;
class GridView;
class FolderListView;
class RichTextView;
class MenuAndTabs;

class FormWindow {
  public:
    FormWindow(Form& form, WindowHooks hooks);
    ~FormWindow();
    FormWindow(const FormWindow&) = delete;
    FormWindow& operator=(const FormWindow&) = delete;

    HWND hwnd() const { return hwnd_; }
    Form& form() { return form_; }
    const Form& form() const { return form_; }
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
    // Copies what the user did into the form (`copy` changes the form) without showing
    // the change back in the control, then runs the event's handler.
    void TakeInput(const std::function<void()>& copy);
    void TakeInput(const std::function<void()>& copy, std::string_view name, Event event);
    // True while the window copies the form into its controls: no events from that.
    bool Applying() const { return applying_; }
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
    HMENU MenuBar() const;
    HWND TabStrip() const;  // the page control's tabs
    Glyph GlyphOf(HWND button) const;
    // The page key a result grid row carries (its list box item data).
    std::string RowKey(LPARAM itemData) const;
    // While a script plays the user, only the script fires the timers: the timer
    // messages Windows queues are dropped, so a run does not depend on how fast it is.
    void ScriptTimers(bool scripted) { timersScripted_ = scripted; }

    // Pixels at 96 DPI to this window's pixels, and back.
    int Scale(int logical) const { return MulDiv(logical, dpi_, 96); }
    int Unscale(int physical) const { return MulDiv(physical, 96, dpi_); }

    // ---- for the adapters of the controls (control_adapter.h)
    HFONT FontOf(const Font& font);
    // The background of a control: its colour or the nearest of its containers'.
    COLORREF ColorOf(std::string_view name) const;
    HBRUSH BrushOf(std::string_view name);
    // The window a control's native window is made in: its container's, else the main one.
    HWND ParentHandle(const Control& control) const;
    // The class of the containers (panels, pages, the page control).
    static const wchar_t* ContainerClass();
    // Passes the control's messages through its adapter first (ControlAdapter::Subclassed).
    void Subclass(const Control& control, HWND h);
    // Lays out the children of `parent` again after its size changed.
    void Realign(std::string_view parent);
    // Gives a child its bounds and, when its size changed, its Resize event.
    void SetChildBounds(const std::string& child, const Bounds& bounds);
    // A timer of the form: known to the window, then run or stopped as the form says.
    void AddTimer(const Control& timer);
    void RunTimer(const Control& timer);

  private:
    struct Node {
        std::string name;
        Kind kind = Kind::Panel;
        HWND hwnd = nullptr;
        UINT id = 0;
    };

    static LRESULT CALLBACK MainProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK ContainerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK SubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id,
                                         DWORD_PTR window);
    static void RegisterClasses();

    LRESULT OnMain(UINT msg, WPARAM wp, LPARAM lp);
    // Messages that every container passes up; true with `result` when handled.
    bool OnChildMessage(HWND container, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
    bool OnControlColor(HWND container, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
    void OnCommand(UINT id, UINT code, HWND control);
    bool OnNotify(const NMHDR& header);
    bool OnDrawItem(const DRAWITEMSTRUCT& item);
    bool OnMeasureItem(MEASUREITEMSTRUCT& item);
    void OnTimer(WPARAM id);
    void OnSize();
    void OnDpiChanged(int dpi, const RECT& suggested);
    void OnClose();

    void Build();
    void Position(int width, int height);
    void CreateControl(const Control& control);
    void Apply(const Control& control, Property property);
    bool ApplyShared(const Control& control, Property property, HWND h);
    void ApplyAll(const Control& control);
    void ShowHint(const Control& control, HWND h);
    void Place(const Control& control);
    void ApplyCursor();
    void CloseIfAsked();
    ControlAdapter& AdapterOf(Kind kind) const;
    Node* NodeOf(std::string_view name);
    const Node* NodeOf(std::string_view name) const;
    Node* NodeOfId(UINT id);

    Form& form_;
    WindowHooks hooks_;
    HWND hwnd_ = nullptr;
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
    std::map<std::tuple<std::string, int, bool, int>, base::win::ScopedFont> fonts_;
    std::map<std::string, base::win::ScopedBrush, std::less<>> brushes_;
    // The adapters of the kinds of control, each with the GDI objects it draws with.
    std::unique_ptr<PlainControls> plain_;
    std::unique_ptr<GridView> grid_;
    std::unique_ptr<FolderListView> folders_;
    std::unique_ptr<RichTextView> richText_;
    std::unique_ptr<MenuAndTabs> menuAndTabs_;
};

}  // namespace mv::ui::win32
