/*
 * Shows a form's text in a RichEdit control, as RTF or as plain text, and reports the word a
 * double-click selects. Apply carries changes from the form to the view: text, selection and
 * background colour. The way back is Subclassed, which lets the view handle the double-click,
 * reads the resulting selection and hands it to the window together with the event. Positions in
 * the form and in the view count differently, so each crossing converts them against the view's
 * current text.
 */
#include "ui/win32/rich_text_view.h"

#include <richedit.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "base/win/strings.h"
#include "ui/text_positions.h"
#include "ui/win32/control_text.h"
#include "ui/win32/form_window.h"

namespace mv::ui::win32 {

namespace {

// Between the view's edge and its text, at 96 DPI: this across, half of it down.
constexpr int kMargin = 8;

// What EM_STREAMIN reads: the document's bytes, in pieces.
struct StreamSource {
    std::string_view bytes;
    std::size_t at = 0;
};

// Copies the next piece, at most the size the control asks for, and moves the position on. With
// 10000 bytes and a buffer of 4096 the calls give 4096, 4096 and 1808; a count of zero marks the
// end. The return value 0 means no error.
DWORD CALLBACK ReadStream(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* read) {
    auto* source = reinterpret_cast<StreamSource*>(cookie);
    const std::size_t n =
        std::min(static_cast<std::size_t>(size), source->bytes.size() - source->at);
    std::memcpy(buffer, source->bytes.data() + source->at, n);
    source->at += n;
    *read = static_cast<LONG>(n);
    return 0;
}

bool IsRtf(std::string_view text) {
    return text.starts_with("{\\rtf");
}

// Where the rich-text views come from: Msftedit.dll (RichEdit 4.1) where Windows has
// it, else the older riched20.dll.
const wchar_t* RichEditClass() {
    // Loaded once and never freed: the window class belongs to the library, which must stay loaded
    // as long as a view may exist.
    static const wchar_t* name = [] {
        if (LoadLibraryW(L"Msftedit.dll") != nullptr)
            return MSFTEDIT_CLASS;
        LoadLibraryW(L"riched20.dll");
        return RICHEDIT_CLASSW;
    }();
    return name;
}

}  // namespace

std::optional<NativeControl> RichTextView::Native(const Control& /*control*/) {
    return NativeControl{RichEditClass(),
                         ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP};
}

void RichTextView::Created(const Control& control, HWND h) {
    // Double-clicks pass through the window first.
    window_.Subclass(control, h);
    SendMessageW(h, EM_SETLIMITTEXT, 0, 0);
    SendMessageW(h, EM_EXLIMITTEXT, 0, 0x7FFFFFFE);
}

void RichTextView::Apply(const Control& control, Property property, HWND h) {
    if (h == nullptr)
        return;
    switch (property) {
        case Property::Text:
            ShowText(control, h);
            break;
        case Property::Selection:
            ShowSelection(control, h);
            break;
        case Property::Color:
            SendMessageW(h, EM_SETBKGNDCOLOR, 0,
                         static_cast<LPARAM>(window_.ColorOf(control.name)));
            break;
        default:
            break;
    }
}

void RichTextView::ShowText(const Control& control, HWND h) {
    if (IsRtf(control.text)) {
        // The source can live on the stack because SendMessageW returns only after the control has
        // made its last call to ReadStream.
        StreamSource source{control.text};
        EDITSTREAM stream = {};
        stream.dwCookie = reinterpret_cast<DWORD_PTR>(&source);
        stream.pfnCallback = ReadStream;
        SendMessageW(h, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
    } else {
        SetWindowTextW(h, base::win::Utf8ToWide(control.text).c_str());
    }
    SendMessageW(h, EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(window_.ColorOf(control.name)));
}

void RichTextView::ShowSelection(const Control& control, HWND h) {
    const std::u16string text = RichText(h);
    // Start and end are converted separately; a converted start plus the form's length would mix
    // the two ways of counting.
    CHARRANGE range = {ViewPosition(text, control.selStart),
                       ViewPosition(text, control.selStart + control.selLength)};
    SendMessageW(h, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
}

void RichTextView::Placed(const Control& /*control*/, HWND h) {
    RECT text;
    GetClientRect(h, &text);
    // A negative amount shrinks the rectangle. At 96 DPI a client area of 400 by 300 leaves the
    // text from 8,4 to 392,296. It is derived from the client area, so it has to be set anew when
    // the view is placed.
    InflateRect(&text, -window_.Scale(kMargin), -window_.Scale(kMargin / 2));
    SendMessageW(h, EM_SETRECT, 0, reinterpret_cast<LPARAM>(&text));
}

std::optional<LRESULT> RichTextView::Subclassed(const Control& control, HWND h, UINT /*id*/,
                                                UINT msg, WPARAM wp, LPARAM lp) {
    if (msg != WM_LBUTTONDBLCLK)
        return std::nullopt;
    // The view selects the word it hits; the window logic reads that selection.
    const LRESULT result = DefSubclassProc(h, msg, wp, lp);
    CHARRANGE range = {};
    SendMessageW(h, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&range));
    const std::u16string text = RichText(h);
    const int start = Utf8Offset(text, range.cpMin);
    const int end = Utf8Offset(text, range.cpMax);
    // A copy, so that the name does not depend on the control's record while the event's handler
    // runs.
    const std::string name = control.name;
    window_.TakeInput([&] { window_.form().SetSelection(name, start, end - start); }, name,
                      Event::DblClick);
    return result;
}

}  // namespace mv::ui::win32
