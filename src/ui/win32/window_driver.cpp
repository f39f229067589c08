/*
 * Plays a script against the real window and writes down what the window shows. Commands act
 * through window messages, as a user's mouse and keyboard would, and read their answers back from
 * the native controls. Meanwhile a hook on the thread's messages reports caption changes, page
 * changes and progress windows to the transcript. Message boxes really open: MessageDlg picks the
 * answer beforehand, the hook notices the box, and AnswerBox reads it and presses the button. The
 * driver must be built after the window and destroyed before it.
 */
#include "ui/win32/window_driver.h"

#include <commctrl.h>
#include <richedit.h>

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <vector>

#include "base/win/handles.h"
#include "base/win/strings.h"
#include "platform/platform.h"
#include "ui/folder_entries.h"
#include "ui/main_form.h"
#include "ui/text_positions.h"
#include "ui/win32/control_text.h"
#include "ui/win32/dialogs_win32.h"
#include "ui/win32/progress_window.h"

namespace mv::ui::win32 {

namespace {

using base::win::Utf8ToWide;
using base::win::WideToUtf8;

// A hook procedure gets no pointer of its own, so it finds the driver here. The hook watches one
// thread, and the variable belongs to that same thread.
thread_local WindowDriver* g_driver = nullptr;

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

// The sizes are compared first because std::equal reads as many characters from the second name as
// the first one has. "Temp" equals "TEMP" but not "Temp2".
bool SameFolderName(std::string_view a, std::string_view b) {
    const std::wstring wa = Utf8ToWide(a), wb = Utf8ToWide(b);
    return wa.size() == wb.size() &&
           std::equal(wa.begin(), wa.end(), wb.begin(),
                      [](wchar_t x, wchar_t y) { return std::towupper(x) == std::towupper(y); });
}

LPARAM PointParam(POINT p) {
    return MAKELPARAM(p.x, p.y);
}

}  // namespace

WindowDriver::WindowDriver(FormWindow& window, IDialogs& dialogs, std::ostream& out,
                           std::ostream& err)
    : window_(window),
      transcript_(out, [this] { return Results(); }),
      runner_(*this, transcript_, err),
      dialogs_(*this, dialogs),
      installed_(dialogs_) {
    g_driver = this;
    // Taken before the hook is set, so that the page already in view is not reported as a change.
    shownPage_ = ActivePage();
    window_.ScriptTimers(true);
    // This kind of hook runs after the window procedure has handled a sent message, so the texts
    // and states read in it are the new ones.
    hook_ = SetWindowsHookExW(WH_CALLWNDPROCRET, AfterMessage, nullptr, GetCurrentThreadId());
    // Without the hook the driver cannot tell when the window logic has shown a change.
    if (hook_ == nullptr) {
        // The error code is read before other calls can overwrite it. The steps above are undone
        // here because the destructor does not run when the constructor throws.
        const DWORD error = GetLastError();
        window_.ScriptTimers(false);
        g_driver = nullptr;
        throw DriverError("cannot watch the window's messages: " + base::win::SystemMessage(error));
    }
}

WindowDriver::~WindowDriver() {
    if (hook_ != nullptr)
        UnhookWindowsHookEx(hook_);
    window_.ScriptTimers(false);
    if (g_driver == this)
        g_driver = nullptr;
}

// Shows the window, has the runner report the first page, then plays the script. A window the
// script left open is closed at the end, and the flush comes after the last messages so that their
// lines are included. The result is the script's own code.
int WindowDriver::Run() {
    window_.Show();
    Idle();
    runner_.Execute("page");
    const int code = runner_.RunRest();
    if (!Closed())
        runner_.Execute("close");
    Idle();
    transcript_.Flush();
    return code;
}

// ---- what the window shows, as its messages go by

LRESULT CALLBACK WindowDriver::AfterMessage(int code, WPARAM wp, LPARAM lp) {
    if (code == HC_ACTION && g_driver != nullptr)
        g_driver->OnMessageDone(*reinterpret_cast<const CWPRETSTRUCT*>(lp));
    // Passed on in every case, so that other hooks on the thread still see the message.
    return CallNextHookEx(nullptr, code, wp, lp);
}

void WindowDriver::OnMessageDone(const CWPRETSTRUCT& message) {
    switch (message.message) {
        case WM_SETTEXT:
            // The main window's caption, from start-up on.
            if (message.hwnd == window_.hwnd() && !window_.Destroyed())
                transcript_.Line(TextOf(message.hwnd));
            break;
        case WM_SHOWWINDOW: {
            const std::wstring className = ClassOf(message.hwnd);
            // wParam tells showing from hiding. The label's text is read on showing and the
            // gauge's position on hiding, so the transcript gets the last position reached. A
            // missing label counts as empty text, a missing gauge as 0.
            if (className == kProgressClass) {
                HWND gauge = FindWindowExW(message.hwnd, nullptr, L"MorvaneGauge", nullptr);
                HWND label = FindWindowExW(message.hwnd, nullptr, WC_STATICW, nullptr);
                if (message.wParam != 0)
                    transcript_.ProgressShown(TextOf(message.hwnd), label ? TextOf(label) : "");
                else
                    transcript_.ProgressHidden(
                        TextOf(message.hwnd),
                        gauge ? static_cast<int>(SendMessageW(gauge, PBM_GETPOS, 0, 0)) : 0);
                break;
            }
            // A page that comes into view; the window being shown shows its page too,
            // but that is no change of page.
            if (message.wParam == 0 || message.lParam != 0)
                break;
            const std::string name = window_.NameOf(message.hwnd);
            const Control* control = window_.form().Find(name);
            // The handle must lead to the name and the name back to the same handle, so only the
            // page's own window counts. Comparing with shownPage_ drops a page that is shown again
            // without a change.
            if (control != nullptr && control->kind == Kind::Page &&
                window_.Handle(name) == message.hwnd && name != shownPage_) {
                shownPage_ = name;
                transcript_.Page(name);
            }
            break;
        }
        case WM_INITDIALOG:
            // #32770 is the class Windows gives its dialog boxes. The flag is set only while
            // MessageDlg waits, so other dialogs are left alone. The hook runs after
            // WM_INITDIALOG, when the box already has its texts and buttons.
            if (expectingBox_ && ClassOf(message.hwnd) == L"#32770")
                AnswerBox(message.hwnd);
            break;
        default:
            break;
    }
}

// Reads the message box and presses the button of the answer the script queued (the
// default answer's button when the box has no such button).
void WindowDriver::AnswerBox(HWND box) {
    seen_.seen = true;
    const std::string caption = TextOf(box);
    if (const auto kind = BoxKind(caption))
        seen_.type = *kind;
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        const LONG style = GetWindowLongW(child, GWL_STYLE);
        // The message is the static control that has text and is not the icon. If several qualify,
        // the last one in the chain is kept.
        if (ClassOf(child) == WC_STATICW && (style & SS_TYPEMASK) != SS_ICON &&
            GetWindowTextLengthW(child) > 0)
            seen_.text = TextOf(child);
    }
    HWND button = GetDlgItem(box, AnswerButton(pending_));
    // With Cancel queued for a box that has only Yes and No, neither Cancel nor OK is found, so
    // Yes is pressed.
    for (DlgAnswer fallback : {DlgAnswer::OK, DlgAnswer::Yes, DlgAnswer::Cancel, DlgAnswer::No})
        if (button == nullptr)
            button = GetDlgItem(box, AnswerButton(fallback));
    // Posted, not sent: the box is still being set up inside WM_INITDIALOG and must reach its own
    // message loop before it can close.
    if (button != nullptr)
        PostMessageW(button, BM_CLICK, 0, 0);
}

// Queued answers are used in the order the script gave them, one for each box; with none left, the
// default for the box's buttons is taken. The call blocks in the real message box until
// AnswerBox's click ends it, and the answer returned is the one the box gave.
DlgAnswer WindowDriver::AnsweringDialogs::MessageDlg(std::string_view text, DlgType type,
                                                     DlgButtons buttons) {
    WindowDriver& d = driver_;
    d.pending_ = DefaultAnswer(buttons);
    if (!d.answers_.empty()) {
        d.pending_ = d.answers_.front();
        d.answers_.pop_front();
    }
    // Cleared for each box, so that a box that never appears cannot be reported with the text of
    // the one before.
    d.seen_ = {};
    d.expectingBox_ = true;
    const DlgAnswer answer = inner_.MessageDlg(text, type, buttons);
    d.expectingBox_ = false;
    if (!d.seen_.seen)
        d.transcript_.Note("a message box did not appear");
    // Records what the box really showed; the caller's type and text stand in only when no box was
    // seen.
    d.transcript_.Dialog(d.seen_.seen ? d.seen_.type : type, d.seen_.seen ? d.seen_.text : text,
                         answer);
    return answer;
}

// ---- the commands

HWND WindowDriver::Existing(const std::string& name) const {
    const HWND h = window_.Handle(name);
    if (h == nullptr)
        throw DriverError(name + " has no window to act on");
    return h;
}

// Reads the state from the native window or menu rather than from the form, so that a script
// checks what the user would see. An unknown name gives nullopt; a control without a native window
// gives its kind and otherwise the defaults.
std::optional<ControlState> WindowDriver::State(const std::string& name) {
    const Control* control = window_.form().Find(name);
    if (control == nullptr)
        return std::nullopt;
    ControlState state;
    state.kind = control->kind;
    if (control->kind == Kind::MenuItem) {
        // Hidden entries are not in the menu at all.
        state.visible = false;
        const UINT id = window_.MenuId(name);
        const HMENU popup = window_.SubMenu(name);
        // Searches the menu tree depth first. The lambda takes itself as a parameter because it
        // has no name to call itself by.
        const auto find = [&](auto& self, HMENU menu) -> bool {
            const int count = GetMenuItemCount(menu);
            for (int i = 0; i < count; ++i) {
                MENUITEMINFOW info = {};
                info.cbSize = sizeof info;
                info.fMask = MIIM_ID | MIIM_SUBMENU | MIIM_STATE;
                GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
                // An entry that opens a submenu is recognised by the submenu's handle, a plain
                // entry by its command id.
                if ((popup != nullptr && info.hSubMenu == popup) ||
                    (popup == nullptr && info.hSubMenu == nullptr && info.wID == id)) {
                    wchar_t text[256] = {};
                    GetMenuStringW(menu, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
                    std::wstring caption = text;
                    // The shortcut after the tab is cut off: "Open", a tab and "Ctrl+O" give
                    // "Open". Without a tab, find returns npos and the whole text stays.
                    caption = caption.substr(0, caption.find(L'\t'));
                    state.caption = WideToUtf8(caption);
                    state.enabled = (info.fState & MFS_DISABLED) == 0;
                    return true;
                }
                if (info.hSubMenu != nullptr && self(self, info.hSubMenu))
                    return true;
            }
            return false;
        };
        state.visible = find(find, window_.MenuBar());
        return state;
    }
    const HWND h = window_.Handle(name);
    if (h == nullptr)
        return state;  // timers, the menu itself
    // Tests the control's own style bit. IsWindowVisible would also report false for a visible
    // control whose parent is hidden.
    state.visible = (GetWindowLongW(h, GWL_STYLE) & WS_VISIBLE) != 0;
    state.enabled = IsWindowEnabled(h) != FALSE;
    if (control->kind == Kind::Button || control->kind == Kind::Label ||
        control->kind == Kind::CheckBox)
        state.caption = TextOf(h);
    if (control->kind == Kind::Button)
        state.glyph = window_.GlyphOf(h);
    return state;
}

std::vector<std::string> WindowDriver::Children(const std::string& name) {
    return window_.form().Children(name);
}

bool WindowDriver::Handles(const std::string& name, Event event) {
    return window_.form().HasHandler(name, event);
}

bool WindowDriver::TimerRunning(const std::string& name) {
    return window_.TimerRunning(name);
}

// A menu entry with a submenu gets the message Windows sends before opening it, a plain entry the
// command that choosing it sends. Both are sent, not posted, so the handlers have run when Click
// returns.
void WindowDriver::Click(const std::string& name) {
    if (window_.form().Get(name).kind == Kind::MenuItem) {
        if (const HMENU popup = window_.SubMenu(name))
            SendMessageW(window_.hwnd(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), 0);
        else
            SendMessageW(window_.hwnd(), WM_COMMAND, MAKEWPARAM(window_.MenuId(name), 0), 0);
        return;
    }
    SendMessageW(Existing(name), BM_CLICK, 0, 0);
}

// As a paste: the whole text replaced in one change.
void WindowDriver::Type(const std::string& name, const std::string& text) {
    const HWND edit = Existing(name);
    SetFocus(edit);
    SendMessageW(edit, EM_SETSEL, 0, -1);
    // The converted text is a temporary; it lives until SendMessageW returns, and by then the edit
    // has taken it.
    SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(Utf8ToWide(text).c_str()));
}

void WindowDriver::Tick(const std::string& name) {
    SendMessageW(Existing(name), BM_CLICK, 0, 0);
}

void WindowDriver::QueueAnswer(DlgAnswer answer) {
    answers_.push_back(answer);
}

// Sends what Windows sends for a real double-click: down, up, double-click, up. The window
// therefore sees a single click first. The point is in the window's client coordinates.
void WindowDriver::ClickAt(HWND window, POINT point, bool twice) {
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, PointParam(point));
    SendMessageW(window, WM_LBUTTONUP, 0, PointParam(point));
    if (twice) {
        SendMessageW(window, WM_LBUTTONDBLCLK, MK_LBUTTON, PointParam(point));
        SendMessageW(window, WM_LBUTTONUP, 0, PointParam(point));
    }
}

// Picks a combo box's entry and tells its window, as the combo box does when the user
// picks one from its list.
void WindowDriver::PickInCombo(HWND combo, int index) {
    // CB_SETCURSEL does not notify the parent, so without the second message the window logic
    // would not learn of the new choice.
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessageW(GetParent(combo), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(combo));
}

std::vector<std::string> WindowDriver::ListTexts(HWND list) const {
    std::vector<std::string> texts;
    const auto count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (int i = 0; i < count; ++i)
        texts.push_back(ListItemText(list, i));
    return texts;
}

// Opens the folder as a user does: the drive first, then each folder of the path
// double-clicked in the folder list.
void WindowDriver::Folder(const std::string& path) {
    // The drive, then each folder down to the one asked for, as the folder list shows them.
    const std::vector<FolderEntry> chain = FolderEntries(path, {});
    if (chain.empty())
        throw DriverError("not a folder path: " + path);
    Drive(path[0]);
    const HWND list = Existing(std::string(kFolderList));
    // Scrolls the entry into view before asking for its rectangle, since the rectangle moves with
    // the scrolling. Pending messages are handled after the double-click, so that the list is up
    // to date before it is read again.
    const auto openEntry = [&](int index) {
        SendMessageW(list, LB_SETTOPINDEX, static_cast<WPARAM>(index), 0);
        RECT item = {};
        SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(index),
                     reinterpret_cast<LPARAM>(&item));
        ClickAt(list, {(item.left + item.right) / 2, (item.top + item.bottom) / 2}, true);
        window_.ProcessPendingMessages();
    };
    openEntry(0);  // the drive's root
    for (std::size_t k = 1; k < chain.size(); ++k) {
        const std::string& folder = chain[k].text;
        // Read again at each step, because opening a folder changes the entries.
        const std::vector<std::string> entries = ListTexts(list);
        const int open = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
        int found = -1;
        // Starts below the entry that is open, so a parent of the same name is not found again:
        // for C:\Data\Data with the first Data open at index 1, the search begins at 2. With
        // nothing selected LB_GETCURSEL gives -1, and the search begins at the top.
        for (int i = open + 1; i < static_cast<int>(entries.size()) && found < 0; ++i)
            if (SameFolderName(entries[static_cast<std::size_t>(i)], folder))
                found = i;
        if (found < 0)
            throw DriverError("no folder " + folder + " in the folder list");
        openEntry(found);
    }
}

void WindowDriver::Drive(char letter) {
    const HWND combo = Existing(std::string(kDriveBox));
    const auto count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (int i = 0; i < count; ++i) {
        const std::string text = ComboItemText(combo, i);
        // Only the first character of an entry counts, in either case. The casts matter because
        // toupper is undefined for negative char values.
        if (!text.empty() && std::toupper(static_cast<unsigned char>(text[0])) ==
                                 std::toupper(static_cast<unsigned char>(letter))) {
            PickInCombo(combo, i);
            return;
        }
    }
    throw DriverError(std::string("no drive ") + letter + " in the drive box");
}

int WindowDriver::FilterCount() {
    return static_cast<int>(SendMessageW(Existing(std::string(kFilterBox)), CB_GETCOUNT, 0, 0));
}

void WindowDriver::Filter(int index) {
    PickInCombo(Existing(std::string(kFilterBox)), index);
}

std::vector<std::string> WindowDriver::Files() {
    return ListTexts(Existing(std::string(kFileList)));
}

void WindowDriver::SelectFile(int index) {
    const HWND list = Existing(std::string(kFileList));
    // As in Folder, the entry is scrolled to first, so that its rectangle lies where a click can
    // reach it.
    SendMessageW(list, LB_SETTOPINDEX, static_cast<WPARAM>(index), 0);
    RECT item = {};
    SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    ClickAt(list, {(item.left + item.right) / 2, (item.top + item.bottom) / 2}, false);
}

int WindowDriver::GridRows(const std::string& name) {
    return static_cast<int>(SendMessageW(Existing(name), LB_GETCOUNT, 0, 0));
}

void WindowDriver::DblClickRow(const std::string& name, int row) {
    const HWND grid = Existing(name);
    RECT item = {};
    RECT client = {};
    GetClientRect(grid, &client);
    SendMessageW(grid, LB_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    // Scrolls only when part of the row is out of view, and then asks for the rectangle again,
    // since the old one no longer holds.
    if (item.top < client.top || item.bottom > client.bottom) {
        SendMessageW(grid, LB_SETTOPINDEX, static_cast<WPARAM>(row), 0);
        SendMessageW(grid, LB_GETITEMRECT, static_cast<WPARAM>(row),
                     reinterpret_cast<LPARAM>(&item));
    }
    // A row can be taller than the grid, so the height is cut at the client area's lower edge: a
    // row from 0 to 300 in a grid 200 high is clicked at 100, not at 150.
    ClickAt(grid,
            {(item.left + item.right) / 2, (item.top + std::min(item.bottom, client.bottom)) / 2},
            true);
}

std::string WindowDriver::PlainText(const std::string& name) {
    const HWND h = Existing(name);
    if (window_.form().Get(name).kind == Kind::RichEdit)
        return ViewTextUtf8(RichText(h));
    return TextOf(h);
}

// A double-click on the first character of the text: the view selects the word there.
void WindowDriver::DblClickText(const std::string& name, int start, int /*length*/) {
    const HWND view = Existing(name);
    const std::u16string text = RichText(view);
    const int position = ViewPosition(text, start);
    CHARRANGE caret = {position, position};
    // The caret is moved and scrolled to first, because EM_POSFROMCHAR gives client coordinates
    // that depend on the scroll position.
    SendMessageW(view, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&caret));
    SendMessageW(view, EM_SCROLLCARET, 0, 0);
    POINTL at = {}, next = {};
    // A RichEdit control writes the position into the POINTL that wParam points to.
    SendMessageW(view, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&at), position);
    SendMessageW(view, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&next), position + 1);
    // Aims at the middle of the character: positions 10 and 18 give 14. When the next character is
    // on another line or not further right, its position says nothing about the width, and a point
    // just inside the left edge is taken.
    const int x = next.y == at.y && next.x > at.x ? (at.x + next.x) / 2 : at.x + 2;
    ClickAt(view, {x, at.y + window_.Scale(6)}, true);
}

void WindowDriver::DblClick(const std::string& name) {
    const HWND h = Existing(name);
    // In a rich-text view the double-click goes to the start of the present selection, converted
    // to the form's way of counting that DblClickText expects. Other controls are hit in the
    // middle of their client area.
    if (window_.form().Get(name).kind == Kind::RichEdit) {
        CHARRANGE range = {};
        SendMessageW(h, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&range));
        DblClickText(name, Utf8Offset(RichText(h), range.cpMin), 0);
        return;
    }
    RECT client = {};
    GetClientRect(h, &client);
    ClickAt(h, {client.right / 2, client.bottom / 2}, true);
}

void WindowDriver::FireTimer(const std::string& name) {
    // The timer's interval passes on the machine's clock first, as it would have
    // before Windows sent the message.
    if (platform::IClock* clock = platform::Current().clock)
        clock->Sleep(std::chrono::milliseconds(window_.form().Get(name).interval));
    // Sent directly to the window, so the timer's handler has finished when this returns.
    SendMessageW(window_.hwnd(), WM_TIMER, window_.TimerId(name), 0);
}

// Presses one key on the named control, or on whatever has the focus if that control has no
// window. Returns the name of the control that has the focus afterwards, so a script can follow
// where Tab leads.
std::string WindowDriver::Key(const std::string& name, int code, bool shift) {
    if (const HWND target = window_.Handle(name))
        SetFocus(target);
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    BYTE pressed[256];
    // Shift is added to a copy, and the untouched state is put back once the key has been handled;
    // otherwise Shift would stay down for later input.
    std::copy(std::begin(keys), std::end(keys), std::begin(pressed));
    if (shift)
        pressed[VK_SHIFT] = pressed[VK_LSHIFT] = 0x80;
    SetKeyboardState(pressed);
    const HWND focus = GetFocus();
    // Bits 16 to 23 of the key messages carry the scan code and the low word the repeat count.
    // Tab, with scan code 0x0F, goes down as 0x000F0001; its release also sets bits 30 and 31.
    const LPARAM scan =
        static_cast<LPARAM>(MapVirtualKeyW(static_cast<UINT>(code), MAPVK_VK_TO_VSC)) << 16;
    // Posted rather than sent, so that the keys come out of the queue in ProcessPendingMessages as
    // typed ones do.
    PostMessageW(focus, WM_KEYDOWN, static_cast<WPARAM>(code), 1 | scan);
    PostMessageW(focus, WM_KEYUP, static_cast<WPARAM>(code), 1 | scan | (3LL << 30));
    window_.ProcessPendingMessages();
    SetKeyboardState(keys);
    return window_.NameOf(GetFocus());
}

// Gives the first page whose own style says visible, or an empty name. The style works even while
// the main window is still hidden, as it is when the constructor asks.
std::string WindowDriver::ActivePage() {
    for (const std::string& page : window_.form().Children(kPageControl))
        if (const HWND h = window_.Handle(page);
            h != nullptr && (GetWindowLongW(h, GWL_STYLE) & WS_VISIBLE) != 0)
            return page;
    return {};
}

// Gives the pages by name in the order of their tabs. A missing or hidden strip has no tabs to
// pick, so the list is then empty.
std::vector<std::string> WindowDriver::Tabs() {
    std::vector<std::string> pages;
    const HWND strip = window_.TabStrip();
    if (strip == nullptr || (GetWindowLongW(strip, GWL_STYLE) & WS_VISIBLE) == 0)
        return pages;
    const int count = TabCtrl_GetItemCount(strip);
    for (int i = 0; i < count; ++i) {
        wchar_t text[128] = {};
        TCITEMW item = {};
        item.mask = TCIF_TEXT;
        item.pszText = text;
        item.cchTextMax = 128;
        TabCtrl_GetItem(strip, i, &item);
        // The tab shows the page's caption.
        const std::string caption = WideToUtf8(text);
        for (const std::string& page : window_.form().Children(kPageControl))
            if (window_.form().Get(page).caption == caption)
                pages.push_back(page);
    }
    return pages;
}

void WindowDriver::PickTab(const std::string& page) {
    const auto pages = Tabs();
    // A page's place in the list from Tabs is used as the index of its tab in the strip.
    const auto at = std::find(pages.begin(), pages.end(), page);
    const HWND strip = window_.TabStrip();
    RECT item = {};
    TabCtrl_GetItemRect(strip, static_cast<int>(at - pages.begin()), &item);
    ClickAt(strip, {(item.left + item.right) / 2, (item.top + item.bottom) / 2}, false);
}

// The window as the screen shows it, frame and all, as a 24-bit BMP file.
void WindowDriver::Snapshot(const std::string& file) {
    // Outstanding changes must be painted first, because the picture is copied from the screen and
    // not drawn anew.
    Idle();
    RECT frame = {};
    GetWindowRect(window_.hwnd(), &frame);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    HDC screen = GetDC(nullptr);
    base::win::ScopedMemoryDc memory(CreateCompatibleDC(screen));
    base::win::ScopedBitmap bitmap(CreateCompatibleBitmap(screen, width, height));
    {
        // The inner block takes the bitmap out of the DC again before GetDIBits, which requires
        // that the bitmap is not selected into one.
        const base::win::ScopedSelectObject copyInto(memory.Get(), bitmap.Get());
        BitBlt(memory.Get(), 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY);
    }

    BITMAPINFOHEADER info = {};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;  // bottom-up, as BMP files keep their rows
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    // BMP rows are padded to a multiple of 4 bytes: 101 pixels need 303 bytes and take 304.
    const int stride = (width * 3 + 3) & ~3;
    std::vector<char> pixels(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
    const int rows = GetDIBits(memory.Get(), bitmap.Get(), 0, static_cast<UINT>(height),
                               pixels.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    // Kept before the handles are released, since those calls may change the last error.
    const DWORD error = GetLastError();
    bitmap.Close();
    memory.Close();
    ReleaseDC(nullptr, screen);
    if (rows != height)
        throw DriverError("cannot read the window's pixels for " + file + ": " +
                          base::win::SystemMessage(error));

    BITMAPFILEHEADER header = {};
    header.bfType = 0x4D42;  // "BM"
    // The pixels follow both headers directly, as a 24-bit image has no colour table: 14 and 40
    // bytes make an offset of 54.
    header.bfOffBits = sizeof header + sizeof info;
    header.bfSize = header.bfOffBits + static_cast<DWORD>(pixels.size());
    std::ofstream out(std::filesystem::path(Utf8ToWide(file)), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&header), sizeof header);
    out.write(reinterpret_cast<const char*>(&info), sizeof info);
    out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
    if (!out)
        throw DriverError("cannot write the snapshot " + file);
}

// The transcript calls this through the function given to it in the constructor, possibly when the
// grid is not there or the window is gone; the answer is then no rows.
ResultRows WindowDriver::Results() {
    ResultRows rows;
    const HWND grid = window_.Handle(kResultGrid);
    if (grid == nullptr || window_.Destroyed())
        return rows;
    const auto count = SendMessageW(grid, LB_GETCOUNT, 0, 0);
    for (int i = 0; i < count; ++i) {
        const auto data = SendMessageW(grid, LB_GETITEMDATA, static_cast<WPARAM>(i), 0);
        // Only rows with item data have a key to look up. Zero and LB_ERR are passed over.
        if (data != 0 && data != LB_ERR)
            rows.emplace_back(window_.RowKey(data), ListItemText(grid, i));
    }
    return rows;
}

// Splits the memo's text at its line breaks. "a\r\nb\r\n" gives two lines, as a break at the end
// adds no empty one; empty lines in between are kept, and so is a last line without a break.
std::vector<std::string> WindowDriver::LogLines() {
    std::vector<std::string> lines;
    const std::string text = TextOf(Existing(std::string(kLogMemo)));
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = text.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

void WindowDriver::Close() {
    window_.RequestClose();
}

bool WindowDriver::Closed() {
    return window_.Destroyed();
}

// Handles messages before and after painting: the first round brings the changes to be painted,
// the second takes what the painting itself has posted. A destroyed window is left alone.
void WindowDriver::Idle() {
    if (!window_.Destroyed()) {
        window_.ProcessPendingMessages();
        // Painted now: the result grid's rows take their height when they are drawn.
        RedrawWindow(window_.hwnd(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
        window_.ProcessPendingMessages();
    }
}

}  // namespace mv::ui::win32
