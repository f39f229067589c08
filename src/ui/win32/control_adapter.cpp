/*
 * Small helpers the adapters call while they make, draw and listen to native controls. They keep
 * no state of their own: a creation pointer lives in its window, and a loaded bitmap belongs to
 * the caller.
 */
#include "ui/win32/control_adapter.h"

#include "base/win/strings.h"

namespace mv::ui::win32 {

void ControlAdapter::SetFont(const Control& /*control*/, HWND h, HFONT font, bool redraw) {
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), redraw ? TRUE : FALSE);
}

HINSTANCE Instance() {
    return GetModuleHandleW(nullptr);
}

// Messages can arrive before WM_NCCREATE has stored the pointer, so a window procedure must be
// ready for nullptr.
void* CreationData(HWND hwnd, UINT msg, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    return reinterpret_cast<void*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

Error SystemFailure(const std::string& what) {
    return Error(what + ": " + base::win::SystemMessage(GetLastError()));
}

base::win::ScopedBitmap LoadBitmapResource(const wchar_t* name) {
    base::win::ScopedBitmap bitmap(
        static_cast<HBITMAP>(LoadImageW(Instance(), name, IMAGE_BITMAP, 0, 0, 0)));
    if (!bitmap.IsValid())
        throw SystemFailure("The window's image could not be loaded");
    return bitmap;
}

void StretchBitmap(HDC dc, HBITMAP bitmap, const RECT& to) {
    BITMAP bm = {};
    GetObjectW(bitmap, sizeof bm, &bm);
    // The selection is declared after the memory DC and is therefore undone first, so the bitmap
    // is free again before the DC goes.
    const base::win::ScopedMemoryDc memory(CreateCompatibleDC(dc));
    const base::win::ScopedSelectObject selected(memory.Get(), bitmap);
    SetStretchBltMode(dc, HALFTONE);
    StretchBlt(dc, to.left, to.top, to.right - to.left, to.bottom - to.top, memory.Get(), 0, 0,
               bm.bmWidth, bm.bmHeight, SRCCOPY);
}

std::optional<LRESULT> EnterAsDoubleClick(HWND list, UINT id, UINT msg, WPARAM wp, LPARAM lp) {
    // IsDialogMessageW asks with the pending message in lp. Claiming Enter here keeps it from
    // going to a default button and lets the WM_KEYDOWN below reach the list.
    if (msg == WM_GETDLGCODE && lp != 0) {
        const auto* key = reinterpret_cast<const MSG*>(lp);
        if (key->message == WM_KEYDOWN && key->wParam == VK_RETURN)
            return DLGC_WANTMESSAGE;
    }
    if (msg == WM_KEYDOWN && wp == VK_RETURN) {
        SendMessageW(GetParent(list), WM_COMMAND, MAKEWPARAM(id, LBN_DBLCLK),
                     reinterpret_cast<LPARAM>(list));
        return 0;
    }
    return std::nullopt;
}

}  // namespace mv::ui::win32
