// How the window shows one kind of control. The window (form_window.h) keeps the window
// procedure, the layout, the DPI and the closing; for everything that depends on a
// control's kind it asks the control's adapter, chosen by the kind: the adapter makes the
// native control, shows the form's changes in it, turns its notifications into the
// form's events, draws it where it is drawn by the owner, and owns the GDI objects that
// takes.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <optional>
#include <string>

#include "base/win/handles.h"
#include "ui/form.h"

namespace mv::ui::win32 {

class FormWindow;

// The native window a control is made of.
struct NativeControl {
    const wchar_t* className = nullptr;
    DWORD style = 0;  // besides WS_CHILD | WS_CLIPSIBLINGS, the visibility and the enabling
    DWORD exStyle = 0;
    // What one of the window's own classes gets when made (the window, the adapter);
    // nullptr for the system's classes.
    void* creationData = nullptr;
    bool hidden = false;  // shown later by what holds it (a page, by its page control)
};

class ControlAdapter {
  public:
    explicit ControlAdapter(FormWindow& window) : window_(window) {}
    virtual ~ControlAdapter() = default;
    ControlAdapter(const ControlAdapter&) = delete;
    ControlAdapter& operator=(const ControlAdapter&) = delete;

    // ---- making the control
    // The native window of `control`; nothing for a control without one (the form itself,
    // its menu, timers).
    virtual std::optional<NativeControl> Native(const Control& control) = 0;
    // Right after the native window `h` was made.
    virtual void Created(const Control& /*control*/, HWND /*h*/) {}
    // Once after it was made, when every property has been shown.
    virtual void Completed(const Control& /*control*/, HWND /*h*/) {}

    // ---- the form's changes
    // What depends on the kind of a change the form made; `h` is the control's native
    // window (nullptr: it has none). The window has already done what every kind shares.
    virtual void Apply(const Control& /*control*/, Property /*property*/, HWND /*h*/) {}
    virtual void SetFont(const Control& control, HWND h, HFONT font, bool redraw);
    // The place a control takes at the window's DPI, before it moves there.
    virtual void AdjustPlace(const Control& /*control*/, RECT& /*place*/) const {}
    // After it moved (or kept its place) and before its children are aligned.
    virtual void Placed(const Control& /*control*/, HWND /*h*/) {}
    // After the window's DPI changed and the control took its new place.
    virtual void DpiChanged(const Control& /*control*/, HWND /*h*/) {}
    // The page control's area for its pages, when this adapter lays out `parent`'s
    // children itself; false: the align rules place them.
    virtual bool Realign(const Control& /*parent*/) { return false; }

    // ---- the user's input and the drawing
    virtual void OnCommand(const Control& /*control*/, UINT /*code*/, HWND /*h*/) {}
    // A notification of a native window that is no control of the form (the tab strip).
    virtual bool OnNotify(const NMHDR& /*header*/) { return false; }
    virtual bool Measure(const Control& /*control*/, MEASUREITEMSTRUCT& /*item*/) { return false; }
    virtual bool Draw(const Control& /*control*/, const DRAWITEMSTRUCT& /*item*/) { return false; }
    // The brush a list box's background is painted with, or nullptr: the system's.
    virtual HBRUSH ListBackground(const Control& /*control*/, HDC /*dc*/) { return nullptr; }
    // A message to a control the adapter subclassed (FormWindow::Subclass); nothing: the
    // control handles it as it would.
    virtual std::optional<LRESULT> Subclassed(const Control& /*control*/, HWND /*h*/, UINT /*id*/,
                                              UINT /*msg*/, WPARAM /*wp*/, LPARAM /*lp*/) {
        return std::nullopt;
    }

  protected:
    FormWindow& window_;
};

// The adapters, one per kind of control (or family of kinds); the window picks one by
// the control's kind (form_window.cpp).
enum class AdapterKind { PlainControls, GridView, FolderList, RichTextView, MenuAndTabs };

// ---- helpers the adapters share

HINSTANCE Instance();
// What a window of one of the window's own classes was made with (its creation data,
// kept from WM_NCCREATE on); nullptr before.
void* CreationData(HWND hwnd, UINT msg, LPARAM lp);
// What failed, with the system's reason.
Error SystemFailure(const std::string& what);
// A bitmap of the program's resources; a program built without it cannot draw its window.
base::win::ScopedBitmap LoadBitmapResource(const wchar_t* name);
// Draws `bitmap` stretched into the rectangle, halftoned as the window's images are.
void StretchBitmap(HDC dc, HBITMAP bitmap, const RECT& to);
// Enter on a list opens its entry as a double-click does: the dialog manager hands the
// key to the list, which tells its window LBN_DBLCLK. Nothing for any other message.
std::optional<LRESULT> EnterAsDoubleClick(HWND list, UINT id, UINT msg, WPARAM wp, LPARAM lp);

}  // namespace mv::ui::win32
