/*
 * Maps the form's simpler controls to Win32 windows: panels, buttons, edits, lists, gauges,
 * images, splitters and also timers, which have no window. Native chooses class and styles, Apply
 * pushes a changed property into the window, and OnCommand reads the user's input back into the
 * form and raises the event. Images and splitters use window classes registered here, whose
 * procedures find their PlainControls through the pointer given at creation. Mark icons are cached
 * by glyph and DPI and shared by buttons and images.
 */
#include "ui/win32/plain_controls.h"

#include <commctrl.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "base/win/strings.h"
#include "ui/win32/control_text.h"
#include "ui/win32/form_window.h"
#include "ui/win32/gauge.h"
#include "ui/win32/resources.h"

namespace mv::ui::win32 {

namespace {

using base::win::Utf8ToWide;

constexpr wchar_t kImageClass[] = L"MorvaneImage";
constexpr wchar_t kSplitterClass[] = L"MorvaneSplitter";
// The marks on the Spares page's buttons, at 96 DPI.
constexpr int kMarkSize = 24;
// A drop-down box's height is that of its open list, at 96 DPI.
constexpr int kDroppedHeight = 200;
// The heights the control above a splitter keeps, and leaves below itself, at 96 DPI.
constexpr int kSplitMinHeight = 30;
constexpr int kSplitRoomBelow = 80;

// Without word wrap a memo scrolls sideways instead of breaking lines. ES_WANTRETURN lets Enter
// start a new line in a memo rather than press the dialog's default button.
NativeControl EditOf(const Control& control) {
    DWORD style = WS_TABSTOP | (control.readOnly ? ES_READONLY : 0);
    if (control.kind == Kind::Memo)
        style |= ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | WS_VSCROLL |
                 (control.wordWrap ? 0 : ES_AUTOHSCROLL | WS_HSCROLL);
    else
        style |= ES_AUTOHSCROLL;
    return {WC_EDITW, style, WS_EX_CLIENTEDGE};
}

// The pointer's place on the screen, from a mouse message's coordinates.
POINT ScreenPoint(HWND hwnd, LPARAM lp) {
    // The halves are signed: while the mouse is captured, a pointer 5 pixels above the window
    // arrives as 0xFFFB, which must read as -5 and not 65531.
    POINT p = {static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
    MapWindowPoints(hwnd, nullptr, &p, 1);
    return p;
}

}  // namespace

PlainControls::PlainControls(FormWindow& window) : ControlAdapter(window) {
    // The image and splitter classes must exist before Native's windows are created. The gauge's
    // class is registered separately, by RegisterGaugeClass.
    RegisterClasses();
    logo_ = LoadBitmapResource(kLogoBitmap);
}

void PlainControls::RegisterClasses() {
    // A static local's initializer runs once, so further instances don't register the classes
    // again.
    static const bool registered = [] {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof wc;
        wc.style = CS_DBLCLKS;
        wc.hInstance = Instance();
        wc.lpfnWndProc = ImageProc;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = kImageClass;
        RegisterClassExW(&wc);
        // The structure is reused for the second class, so only what differs is set. The image
        // class was registered without a background brush, as PaintImage fills the whole area
        // itself.
        wc.lpfnWndProc = SplitterProc;
        wc.hCursor = LoadCursorW(nullptr, IDC_SIZENS);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = kSplitterClass;
        RegisterClassExW(&wc);
        return true;
    }();
    (void)registered;
}

std::optional<NativeControl> PlainControls::Native(const Control& control) {
    switch (control.kind) {
        case Kind::Panel:
            return NativeControl{FormWindow::ContainerClass(), WS_CLIPCHILDREN, WS_EX_CONTROLPARENT,
                                 &window_};
        case Kind::Button:
            return NativeControl{WC_BUTTONW, BS_PUSHBUTTON | WS_TABSTOP};
        case Kind::CheckBox:
            return NativeControl{WC_BUTTONW, BS_AUTOCHECKBOX | WS_TABSTOP};
        case Kind::Label:
            return NativeControl{WC_STATICW, SS_LEFT};
        case Kind::Edit:
        case Kind::Memo:
            return EditOf(control);
        case Kind::Gauge:
            return NativeControl{kGaugeClass};
        case Kind::Image:
            // The window procedures are static; this pointer is how they reach the object.
            return NativeControl{kImageClass, 0, 0, this};
        case Kind::Splitter:
            return NativeControl{kSplitterClass, 0, 0, this};
        case Kind::DriveBox:
        case Kind::FilterBox:
            return NativeControl{WC_COMBOBOXW, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP};
        case Kind::FileList:
            return NativeControl{WC_LISTBOXW,
                                 LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_TABSTOP,
                                 WS_EX_CLIENTEDGE};
        case Kind::Timer:
            // A timer has no window, so it is handed to the form's window here and no native
            // control is returned.
            window_.AddTimer(control);
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

void PlainControls::Created(const Control& control, HWND h) {
    if (control.kind == Kind::Memo)
        SendMessageW(h, EM_SETLIMITTEXT, 0, 0);
}

void PlainControls::Apply(const Control& control, Property property, HWND h) {
    // Handled before the test for a window, since a timer has none.
    if (control.kind == Kind::Timer) {
        if (property == Property::Enabled || property == Property::Timer)
            window_.RunTimer(control);
        return;
    }
    if (h == nullptr)
        return;
    switch (property) {
        case Property::Text:
            ShowText(control, h);
            break;
        case Property::Appended:
            AppendText(control, h);
            break;
        case Property::Checked:
            if (control.kind == Kind::CheckBox)
                SendMessageW(h, BM_SETCHECK, control.checked ? BST_CHECKED : BST_UNCHECKED, 0);
            break;
        case Property::Glyph:
            ShowGlyph(control, h);
            break;
        case Property::Gauge:
            if (control.kind == Kind::Gauge) {
                SendMessageW(h, PBM_SETRANGE32, static_cast<WPARAM>(control.minValue),
                             control.maxValue);
                SendMessageW(h, PBM_SETPOS, static_cast<WPARAM>(control.position), 0);
                // Paints at once, so that the bar moves even while long work keeps the thread from
                // its message loop.
                UpdateWindow(h);
            }
            break;
        case Property::Items:
            FillList(control, h);
            break;
        default:
            break;
    }
}

void PlainControls::ShowText(const Control& control, HWND h) {
    if (control.kind == Kind::DriveBox) {
        // A drive box shows its text as the chosen drive, so a new text means choosing again from
        // the list.
        FillList(control, h);
    } else if (control.kind == Kind::Edit || control.kind == Kind::Memo) {
        // What the user typed is already there; setting it again would move the caret.
        if (TextOf(h) != control.text)
            SetWindowTextW(h, Utf8ToWide(control.text).c_str());
    }
}

// Only the new end goes to the control; the caret follows it.
void PlainControls::AppendText(const Control& control, HWND h) {
    if (control.kind != Kind::Memo && control.kind != Kind::Edit)
        return;
    // Counted in UTF-16 units, as EM_SETSEL expects, whereas shown.size() counts UTF-8 bytes: "é"
    // is 1 here and 2 there. The two must not be swapped.
    const int length = GetWindowTextLengthW(h);
    const std::string shown = TextOf(h);
    // Appending works only if the control still shows the beginning of the new text. With "ab"
    // shown, "abcd" adds "cd", while "xbcd" replaces everything.
    if (control.text.size() < shown.size() || control.text.compare(0, shown.size(), shown) != 0) {
        ShowText(control, h);
        return;
    }
    // An empty selection at the end, so that the replacement inserts and overwrites nothing.
    SendMessageW(h, EM_SETSEL, static_cast<WPARAM>(length), length);
    SendMessageW(h, EM_REPLACESEL, FALSE,
                 reinterpret_cast<LPARAM>(
                     Utf8ToWide(std::string_view(control.text).substr(shown.size())).c_str()));
}

void PlainControls::FillList(const Control& control, HWND h) {
    switch (control.kind) {
        case Kind::DriveBox:
            FillDrives(control, h);
            break;
        case Kind::FilterBox:
            SendMessageW(h, CB_RESETCONTENT, 0, 0);
            for (const std::string& item : control.items) {
                // "JSON files (*.json)|*.json" shows its description.
                const std::wstring text = Utf8ToWide(item.substr(0, item.find('|')));
                SendMessageW(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
            }
            // An index of -1 leaves nothing chosen. Setting the selection by message sends no
            // CBN_SELCHANGE, so no Change event follows from it.
            SendMessageW(h, CB_SETCURSEL, static_cast<WPARAM>(control.itemIndex), 0);
            break;
        case Kind::FileList:
            // Keeps the list from repainting for each added item. Turning redraw back on doesn't
            // paint what changed meanwhile, hence the InvalidateRect at the end.
            SendMessageW(h, WM_SETREDRAW, FALSE, 0);
            SendMessageW(h, LB_RESETCONTENT, 0, 0);
            for (const std::string& item : control.items)
                SendMessageW(h, LB_ADDSTRING, 0,
                             reinterpret_cast<LPARAM>(Utf8ToWide(item).c_str()));
            SendMessageW(h, LB_SETCURSEL, static_cast<WPARAM>(control.itemIndex), 0);
            SendMessageW(h, WM_SETREDRAW, TRUE, 0);
            InvalidateRect(h, nullptr, TRUE);
            break;
        default:
            break;
    }
}

// The drives as "C:", the one of the box's text chosen.
void PlainControls::FillDrives(const Control& control, HWND h) {
    SendMessageW(h, CB_RESETCONTENT, 0, 0);
    int selected = -1;
    for (std::size_t i = 0; i < control.items.size(); ++i) {
        const std::wstring text = Utf8ToWide(control.items[i] + ":");
        SendMessageW(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        // Only the first letters are compared, ignoring case, so the text "c:" chooses the item
        // "C". The tests for empty strings must come before the indexing, and the casts keep
        // toupper from getting a negative value.
        if (!control.text.empty() && !control.items[i].empty() &&
            std::toupper(static_cast<unsigned char>(control.items[i][0])) ==
                std::toupper(static_cast<unsigned char>(control.text[0])))
            selected = static_cast<int>(i);
    }
    // -1, when no drive matched, leaves the box without a choice.
    SendMessageW(h, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

void PlainControls::AdjustPlace(const Control& control, RECT& place) const {
    // Replaces the height from the layout: at 144 DPI a box at 30 ends at 330. Windows sizes the
    // closed box by its font.
    if (control.kind == Kind::DriveBox || control.kind == Kind::FilterBox)
        place.bottom = place.top + window_.Scale(kDroppedHeight);
}

void PlainControls::DpiChanged(const Control& control, HWND h) {
    // Mark icons are loaded for one DPI, so a button needs the one for the new DPI. ShowGlyph
    // passes over the other kinds.
    if (h != nullptr)
        ShowGlyph(control, h);
}

void PlainControls::OnCommand(const Control& control, UINT code, HWND h) {
    // A copy, because the handlers run below may change the form while the name is still in use.
    const std::string name = control.name;
    Form& form = window_.form();
    // Asks the window for its present state. The calls sit inside the functions given to
    // TakeInput, so the state is read when those run.
    const auto selected = [h](UINT message) {
        return static_cast<int>(SendMessageW(h, message, 0, 0));
    };
    switch (control.kind) {
        case Kind::Button:
            if (code == BN_CLICKED)
                window_.Fire(name, Event::Click);
            break;
        case Kind::CheckBox:
            // An automatic check box has already switched itself when this arrives, so its state
            // is read and not toggled.
            if (code == BN_CLICKED)
                window_.TakeInput(
                    [&] { form.SetChecked(name, selected(BM_GETCHECK) == BST_CHECKED); }, name,
                    Event::Click);
            break;
        case Kind::Edit:
        case Kind::Memo:
            if (code == EN_CHANGE)
                window_.TakeInput([&] { form.SetText(name, TextOf(h)); }, name, Event::Change);
            break;
        case Kind::FileList:
            if (code == LBN_SELCHANGE)
                window_.TakeInput([&] { form.SetItemIndex(name, selected(LB_GETCURSEL)); }, name,
                                  Event::Change);
            else if (code == LBN_DBLCLK)
                window_.Fire(name, Event::DblClick);
            break;
        case Kind::FilterBox:
            if (code == CBN_SELCHANGE)
                window_.TakeInput([&] { form.SetItemIndex(name, selected(CB_GETCURSEL)); }, name,
                                  Event::Change);
            break;
        case Kind::DriveBox:
            // Other notifications give -1, as does a box with nothing chosen, and both fail the
            // range test.
            if (const int at = code == CBN_SELCHANGE ? selected(CB_GETCURSEL) : -1;
                at >= 0 && static_cast<std::size_t>(at) < control.items.size()) {
                // The item without the colon that FillDrives adds for display: "C:" in the list
                // becomes "C" in the form.
                const std::string drive = control.items[static_cast<std::size_t>(at)];
                window_.TakeInput([&] { form.SetText(name, drive); }, name, Event::Change);
            }
            break;
        default:
            break;
    }
}

// ---- marks

HICON PlainControls::MarkIcon(Glyph glyph) {
    if (glyph == Glyph::None)
        return nullptr;
    const auto key = std::make_pair(glyph, window_.dpi());
    if (const auto it = marks_.find(key); it != marks_.end())
        return it->second.Get();
    const int size = window_.Scale(kMarkSize);
    base::win::ScopedIcon icon(static_cast<HICON>(
        LoadImageW(Instance(), glyph == Glyph::Checked ? kCheckedIcon : kWarningIcon, IMAGE_ICON,
                   size, size, LR_DEFAULTCOLOR)));
    // Asked for while drawing, where nothing may be thrown: without its icon the mark is
    // not drawn, and the next drawing asks again.
    if (!icon.IsValid())
        return nullptr;
    return marks_.emplace(key, std::move(icon)).first->second.Get();
}

void PlainControls::ShowGlyph(const Control& control, HWND h) {
    if (control.kind != Kind::Button)
        return;
    // For a button without a mark the icon is null, which removes the earlier one. The button
    // doesn't take ownership.
    SendMessageW(h, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(MarkIcon(control.glyph)));
    InvalidateRect(h, nullptr, TRUE);
}

// Finds the mark by comparing the button's icon handle with the cache, whatever DPI it was loaded
// for. An icon from elsewhere counts as no mark.
Glyph PlainControls::GlyphOf(HWND button) const {
    const auto image = reinterpret_cast<HICON>(SendMessageW(button, BM_GETIMAGE, IMAGE_ICON, 0));
    if (image == nullptr)
        return Glyph::None;
    for (const auto& [key, icon] : marks_)
        if (icon.Get() == image)
            return key.first;
    return Glyph::None;
}

// ---- images

LRESULT CALLBACK PlainControls::ImageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = static_cast<PlainControls*>(CreationData(hwnd, msg, lp));
    // Messages that arrive before the pointer is known, early in the window's creation, get the
    // default handling.
    if (msg != WM_PAINT || self == nullptr)
        return DefWindowProcW(hwnd, msg, wp, lp);
    self->PaintImage(hwnd);
    return 0;
}

void PlainControls::PaintImage(HWND hwnd) {
    PAINTSTRUCT ps;
    // BeginPaint also marks the area as painted; without it Windows would keep sending WM_PAINT.
    // It must be matched by the EndPaint below on all paths.
    HDC dc = BeginPaint(hwnd, &ps);
    RECT client;
    GetClientRect(hwnd, &client);
    const std::string name = window_.NameOf(hwnd);
    FillRect(dc, &client, window_.BrushOf(name));
    // If the form doesn't know the name, only the background is painted.
    const Control* image = window_.form().Find(name);
    const Glyph shows = image != nullptr ? image->glyph : Glyph::None;
    if (shows == Glyph::Logo && logo_.IsValid()) {
        // The logo keeps its proportions inside the image's box.
        BITMAP bm = {};
        GetObjectW(logo_.Get(), sizeof bm, &bm);
        const int boxW = client.right, boxH = client.bottom;
        // Tries the full width first, then the full height. A 400 by 100 logo in a 200 by 200 box
        // becomes 200 by 50, starting 75 down; in a 200 by 30 box, 50 is too high, so it becomes
        // 120 by 30. The maximum keeps the divisor from being 0.
        int w = boxW, h = MulDiv(boxW, bm.bmHeight, std::max(1L, bm.bmWidth));
        if (h > boxH) {
            h = boxH;
            w = MulDiv(boxH, bm.bmWidth, std::max(1L, bm.bmHeight));
        }
        StretchBitmap(dc, logo_.Get(), {0, (boxH - h) / 2, w, (boxH - h) / 2 + h});
    } else if (shows == Glyph::Warning || shows == Glyph::Checked) {
        // Stretched to the whole image, whatever size the icon was loaded at.
        DrawIconEx(dc, 0, 0, MarkIcon(shows), client.right, client.bottom, 0, nullptr, DI_NORMAL);
    }
    EndPaint(hwnd, &ps);
}

// ---- splitters

LRESULT CALLBACK PlainControls::SplitterProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = static_cast<PlainControls*>(CreationData(hwnd, msg, lp));
    if (self == nullptr)
        return DefWindowProcW(hwnd, msg, wp, lp);
    return self->OnSplitter(hwnd, msg, wp, lp);
}

// The splitter between a top-aligned control and what fills the rest: dragging it
// changes the height of the control above it.
LRESULT PlainControls::OnSplitter(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    Form& form = window_.form();
    const std::string name = window_.NameOf(hwnd);
    const Control* splitter = form.Find(name);
    // Ends as the last visible top-aligned sibling listed before the splitter, which is the
    // nearest one above it. If it stays empty, dragging does nothing.
    std::string above;
    if (splitter != nullptr)
        for (const std::string& sibling : form.Children(splitter->parent)) {
            if (sibling == name)
                break;
            const Control& c = form.Get(sibling);
            if (c.align == Align::Top && c.visible)
                above = sibling;
        }
    switch (msg) {
        case WM_LBUTTONDOWN:
            if (!above.empty()) {
                // With the capture, moves keep arriving after the pointer has left the narrow
                // splitter.
                SetCapture(hwnd);
                // Taken in screen coordinates, since the splitter moves under the pointer during
                // the drag and its own coordinates would shift with it.
                dragStartY_ = ScreenPoint(hwnd, lp).y;
                dragStartHeight_ = form.Get(above).height;
            }
            return 0;
        case WM_MOUSEMOVE:
            if (GetCapture() == hwnd && !above.empty()) {
                // Measured from the start of the drag and not from the last move, so rounding
                // between pixels and units doesn't add up.
                const int moved = window_.Unscale(ScreenPoint(hwnd, lp).y - dragStartY_);
                const Control& parent = form.Get(splitter->parent);
                const int height =
                    std::clamp(dragStartHeight_ + moved, kSplitMinHeight,
                               std::max(kSplitMinHeight, parent.height - kSplitRoomBelow));
                const Control& c = form.Get(above);
                form.SetBounds(above, c.left, c.top, c.width, height);
                // The new height alone moves nothing else; realigning the parent places the
                // splitter and the control below it.
                window_.Realign(splitter->parent);
            }
            return 0;
        case WM_LBUTTONUP:
            // Releases only a capture of its own, as a button can come up here after being pressed
            // elsewhere.
            if (GetCapture() == hwnd)
                ReleaseCapture();
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

}  // namespace mv::ui::win32
