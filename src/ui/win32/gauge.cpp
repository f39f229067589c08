/*
 * Draws a horizontal bar with its percentage written in the middle, as a window class driven by
 * the progress bar messages PBM_SETRANGE32, PBM_SETPOS and PBM_GETPOS. Each window owns a
 * GaugeState on the heap, reached through its extra window bytes. A new range or position changes
 * that state, stores the percentage as the window text and invalidates the window; the next
 * WM_PAINT draws from both. RegisterGaugeClass has to run before such a window is created.
 */
#include "ui/win32/gauge.h"

#include <commctrl.h>

#include <string>

#include "base/win/handles.h"

namespace mv::ui::win32 {

namespace {

using base::win::ScopedBitmap;
using base::win::ScopedBrush;
using base::win::ScopedGdiObject;
using base::win::ScopedMemoryDc;
using base::win::ScopedSelectObject;

struct GaugeState {
    int minValue = 0;
    int maxValue = 100;
    int position = 0;
};

GaugeState* StateOf(HWND hwnd) {
    return reinterpret_cast<GaugeState*>(GetWindowLongPtrW(hwnd, 0));
}

// MulDiv rounds to the nearest whole percent: position 2 in a range of 0 to 3 gives 200 / 3, so
// 67. An empty or reversed range counts as 0, since MulDiv returns -1 for a zero divisor.
int Percent(const GaugeState& s) {
    const int span = s.maxValue - s.minValue;
    if (span <= 0)
        return 0;
    return MulDiv(s.position - s.minValue, 100, span);
}

void UpdateText(HWND hwnd, const GaugeState& s) {
    const std::wstring text = std::to_wstring(Percent(s)) + L"%";
    // The default procedure keeps the text, and PaintText reads it back with GetWindowTextW.
    DefWindowProcW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    InvalidateRect(hwnd, nullptr, FALSE);
}

// The percentage in the middle: black on white, white on the bar, so the text stays
// readable where the bar passes.
void PaintText(HWND hwnd, HDC memory, RECT client, const RECT& bar) {
    wchar_t text[16] = {};
    GetWindowTextW(hwnd, text, 16);
    const ScopedSelectObject font(memory,
                                  reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)));
    SetBkMode(memory, TRANSPARENT);
    SetTextColor(memory, RGB(0, 0, 0));
    DrawTextW(memory, text, -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    if (bar.right > bar.left) {
        const ScopedGdiObject<HRGN> clip(CreateRectRgnIndirect(&bar));
        // The same text goes to the same place again, clipped to the bar, so only the pixels over
        // the bar turn white.
        SelectClipRgn(memory, clip.Get());
        SetTextColor(memory, RGB(255, 255, 255));
        DrawTextW(memory, text, -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        SelectClipRgn(memory, nullptr);
    }
}

void Paint(HWND hwnd, const GaugeState& s) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT client;
    GetClientRect(hwnd, &client);
    // Drawn into memory first so the bar does not flicker while a download runs.
    const ScopedMemoryDc memory(CreateCompatibleDC(dc));
    const ScopedBitmap bitmap(CreateCompatibleBitmap(dc, client.right, client.bottom));
    {
        // The inner block ends this selection before the bitmap is released, as GDI does not
        // delete a bitmap still selected into a DC.
        const ScopedSelectObject drawnInto(memory.Get(), bitmap.Get());
        FillRect(memory.Get(), &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        RECT bar = client;
        // A client area 250 pixels wide at 40 percent gets a bar of 100 pixels.
        bar.right = client.left + MulDiv(client.right - client.left, Percent(s), 100);
        FillRect(memory.Get(), &bar, ScopedBrush(CreateSolidBrush(RGB(0, 102, 204))).Get());
        FrameRect(memory.Get(), &client, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
        PaintText(hwnd, memory.Get(), client, bar);
        BitBlt(dc, 0, 0, client.right, client.bottom, memory.Get(), 0, 0, SRCCOPY);
    }
    EndPaint(hwnd, &ps);
}

LRESULT CALLBACK GaugeProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    GaugeState* state = StateOf(hwnd);
    switch (msg) {
        case WM_NCCREATE:
            // Later messages find the state here; `state` above was read before this and is still
            // null.
            SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(new GaugeState));
            break;
        case WM_CREATE:
            UpdateText(hwnd, *state);
            return 0;
        case WM_NCDESTROY:
            delete state;
            SetWindowLongPtrW(hwnd, 0, 0);
            break;
        case PBM_SETRANGE32:
            state->minValue = static_cast<int>(wp);
            state->maxValue = static_cast<int>(lp);
            UpdateText(hwnd, *state);
            return 0;
        case PBM_SETPOS: {
            const int old = state->position;
            state->position = static_cast<int>(wp);
            UpdateText(hwnd, *state);
            return old;
        }
        case PBM_GETPOS:
            return state->position;
        case WM_SETFONT:
            // The second slot only remembers the font for WM_GETFONT; the gauge never deletes it.
            SetWindowLongPtrW(hwnd, sizeof(LONG_PTR), static_cast<LONG_PTR>(wp));
            if (LOWORD(lp) != 0)
                InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        case WM_GETFONT:
            return GetWindowLongPtrW(hwnd, sizeof(LONG_PTR));
        case WM_ERASEBKGND:
            // Claims the erasing as done, because Paint fills the whole client area itself.
            return 1;
        case WM_PAINT:
            Paint(hwnd, *state);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

void RegisterGaugeClass() {
    // The static's initializer runs once, so repeated calls do not register the class again.
    static const bool registered = [] {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = GaugeProc;
        // One slot for the state pointer and one for the font; Windows sets both to zero at first.
        wc.cbWndExtra = 2 * sizeof(LONG_PTR);
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = kGaugeClass;
        return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
}

}  // namespace mv::ui::win32
