/*
 * Shows how far a download has come, or a wait text, in a small captioned popup owned by the main
 * window. The setters keep their values in members, so they may be called before there is a native
 * window; the first Show creates the popup with its gauge and label from those values. An empty
 * label text selects the gauge, any other text the label. Each Show lays the window out again and
 * shows it without activating it. Hide keeps the native window for the next Show, and the
 * destructor ends it.
 */
#include "ui/win32/progress_window.h"

#include <commctrl.h>

#include <algorithm>
#include <memory>

#include "base/win/strings.h"
#include "ui/win32/gauge.h"

namespace mv::ui::win32 {

namespace {

using base::win::Utf8ToWide;

// The window's client area and the wait text's font, at 96 DPI.
constexpr int kClientWidth = 182;
constexpr int kClientHeight = 33;
constexpr int kLabelPixels = 15;
constexpr int kGaugePixels = 11;
// Create gives the window this style and Arrange computes the frame from it, so the client area
// has the wanted size only while both use the same value.
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;

LRESULT CALLBACK ProgressProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_CLOSE:
            // The close box hides the window; the work it shows goes on.
            ShowWindow(hwnd, SW_HIDE);
            // Returning here keeps WM_CLOSE from DefWindowProcW, which would destroy the window
            // and leave ProgressWindow with dead handles.
            return 0;
        // The label asks its parent for its colours. White text background and a white brush match
        // the class background; a stock brush needs no deleting.
        case WM_CTLCOLORSTATIC:
            SetBkColor(reinterpret_cast<HDC>(wp), RGB(255, 255, 255));
            return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
        default:
            return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

// The static is initialised on the first call, so the class is registered once per process however
// many progress windows are made.
void RegisterProgressClass() {
    static const bool registered = [] {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = ProgressProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = kProgressClass;
        return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
}

// The negative height asks for the character height without the internal leading: 15 pixels at 120
// DPI become -19. The caller owns the font and must delete it.
HFONT Tahoma(int pixels, int dpi) {
    return CreateFontW(-MulDiv(pixels, dpi, 96), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, L"Tahoma");
}

}  // namespace

// Destroying the popup also destroys its children, the gauge and the label, so the fonts are
// deleted only after the controls that use them are gone.
ProgressWindow::~ProgressWindow() {
    if (window_ != nullptr) {
        ShowWindow(window_, SW_HIDE);
        DestroyWindow(window_);
    }
    if (gaugeFont_ != nullptr)
        DeleteObject(gaugeFont_);
    if (labelFont_ != nullptr)
        DeleteObject(labelFont_);
}

void ProgressWindow::SetCaption(std::string_view caption) {
    caption_ = caption;
    if (window_ != nullptr)
        SetWindowTextW(window_, Utf8ToWide(caption_).c_str());
}

// Values out of range are pulled to the nearer end: 130 is kept as 100 and -5 as 0.
void ProgressWindow::SetGauge(int percent) {
    percent_ = std::clamp(percent, 0, 100);
    if (gauge_ != nullptr) {
        SendMessageW(gauge_, PBM_SETPOS, static_cast<WPARAM>(percent_), 0);
        // Paints the gauge at once, so the new position shows even while the caller is busy and
        // runs no message loop.
        UpdateWindow(gauge_);
    }
}

void ProgressWindow::SetLabel(std::string_view text) {
    label_text_ = text;
    if (label_ != nullptr) {
        SetWindowTextW(label_, Utf8ToWide(label_text_).c_str());
        // The new text can change the mode as well as the width, so the whole layout is done
        // again.
        Arrange();
    }
}

// Makes both children without size and hidden; Arrange places them and shows the one that fits the
// mode.
void ProgressWindow::Create() {
    RegisterProgressClass();
    RegisterGaugeClass();
    const UINT dpi = owner_ != nullptr ? GetDpiForWindow(owner_) : 96;
    window_ =
        CreateWindowExW(WS_EX_TOOLWINDOW, kProgressClass, Utf8ToWide(caption_).c_str(), kStyle, 0,
                        0, 0, 0, owner_, nullptr, GetModuleHandleW(nullptr), nullptr);
    // window_ stays null on failure, so Show returns quietly and a later Show tries again.
    if (window_ == nullptr)
        return;
    gaugeFont_ = Tahoma(kGaugePixels, static_cast<int>(dpi));
    labelFont_ = Tahoma(kLabelPixels, static_cast<int>(dpi));
    gauge_ = CreateWindowExW(0, kGaugeClass, nullptr, WS_CHILD, 0, 0, 0, 0, window_, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    label_ = CreateWindowExW(0, WC_STATICW, Utf8ToWide(label_text_).c_str(),
                             WS_CHILD | SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0, window_, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    SendMessageW(gauge_, WM_SETFONT, reinterpret_cast<WPARAM>(gaugeFont_), FALSE);
    SendMessageW(label_, WM_SETFONT, reinterpret_cast<WPARAM>(labelFont_), FALSE);
    SendMessageW(gauge_, PBM_SETRANGE32, 0, 100);
    SendMessageW(gauge_, PBM_SETPOS, static_cast<WPARAM>(percent_), 0);
}

// Download mode shows the gauge over the whole client area; wait mode (a wait text was
// given) shows the text centred instead. The window grows to hold a long wait text.
void ProgressWindow::Arrange() {
    const int dpi = static_cast<int>(GetDpiForWindow(window_));
    const bool waiting = !label_text_.empty();
    int clientWidth = MulDiv(kClientWidth, dpi, 96);
    const int clientHeight = MulDiv(kClientHeight, dpi, 96);
    SIZE text = {};
    if (waiting) {
        HDC dc = GetDC(label_);
        // A fresh DC holds the system font, so the label's own font must be selected for the
        // measured width to fit what the label draws.
        HGDIOBJ old = SelectObject(dc, labelFont_);
        const std::wstring wide = Utf8ToWide(label_text_);
        GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &text);
        SelectObject(dc, old);
        ReleaseDC(label_, dc);
        // At 96 DPI a text 200 pixels wide gives a client width of 224, with 12 pixels left on
        // either side; one of 150 keeps the usual 182.
        clientWidth = std::max(clientWidth, static_cast<int>(text.cx) + MulDiv(24, dpi, 96));
    }
    RECT frame = {0, 0, clientWidth, clientHeight};
    AdjustWindowRectExForDpi(&frame, kStyle, FALSE, WS_EX_TOOLWINDOW, static_cast<UINT>(dpi));
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    // Centred on the main window.
    RECT owner = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (owner_ != nullptr)
        GetWindowRect(owner_, &owner);
    SetWindowPos(window_, HWND_TOP, (owner.left + owner.right - width) / 2,
                 (owner.top + owner.bottom - height) / 2, width, height, SWP_NOACTIVATE);
    MoveWindow(gauge_, 0, 0, clientWidth, clientHeight, TRUE);
    // In download mode the text size is still zero, so the hidden label gets no area.
    MoveWindow(label_, (clientWidth - text.cx) / 2, (clientHeight - text.cy) / 2, text.cx, text.cy,
               TRUE);
    ShowWindow(gauge_, waiting ? SW_HIDE : SW_SHOWNA);
    ShowWindow(label_, waiting ? SW_SHOWNA : SW_HIDE);
}

void ProgressWindow::Show() {
    if (window_ == nullptr)
        Create();
    if (window_ == nullptr)
        return;
    Arrange();
    ShowWindow(window_, SW_SHOWNOACTIVATE);
    UpdateWindow(window_);
}

void ProgressWindow::Hide() {
    if (window_ != nullptr)
        ShowWindow(window_, SW_HIDE);
}

// Each call of the factory makes a new object, without a native window until its Show. The owner's
// handle is captured as it is, so it must still be valid at that time.
ProgressWindowFactory ProgressWindows(HWND owner) {
    return [owner] { return std::make_unique<ProgressWindow>(owner); };
}

}  // namespace mv::ui::win32
