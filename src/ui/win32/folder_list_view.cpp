/*
 * Shows the form's folder entries in an owner-drawn list box and turns the opening of an entry
 * into a change of the form's folder. Fill rebuilds the list whenever the folder, the items or the
 * DPI change; it packs level and openness into each entry's item data for Draw and keeps the full
 * paths in paths_. The list and paths_ must stay in the same order, because OnCommand uses the
 * selected index to find the path.
 */
#include "ui/win32/folder_list_view.h"

#include "base/win/strings.h"
#include "ui/folder_entries.h"
#include "ui/win32/control_text.h"
#include "ui/win32/form_window.h"

namespace mv::ui::win32 {

namespace {

using base::win::ScopedBrush;
using base::win::ScopedPen;
using base::win::ScopedSelectObject;

// A row and the folder drawn in it, at 96 DPI.
constexpr int kRowHeight = 18;
constexpr int kFolderSize = 12;
constexpr int kIndent = 12;
constexpr int kMargin = 4;

// The list box's entries as the folder list shows them: level and openness packed.
constexpr LPARAM kOpen = 0x10000;
// The low 16 bits hold the level and the bit above them the openness: an open entry at level 2 is
// 0x10002.
constexpr LPARAM kLevel = 0xFFFF;

LPARAM EntryData(const FolderEntry& entry) {
    return static_cast<LPARAM>(entry.level) | (entry.open ? kOpen : 0);
}

// A folder: a tab and a body, lighter when open.
void DrawFolder(HDC dc, int x, int top, int size, bool open) {
    // Brush and pen are declared before their selections, so they are deselected before they are
    // deleted.
    const ScopedBrush body(CreateSolidBrush(open ? RGB(255, 214, 102) : RGB(230, 180, 60)));
    const ScopedPen edge(CreatePen(PS_SOLID, 1, RGB(160, 120, 30)));
    const ScopedSelectObject brush(dc, body.Get());
    const ScopedSelectObject pen(dc, edge.Get());
    // With size 12 the tab covers rows 2 to 4 below the top and is 4 wide, and the body runs from
    // row 4 to 12, so the two meet without a gap.
    Rectangle(dc, x, top + size / 5, x + size * 2 / 5, top + size / 5 + size / 5);
    Rectangle(dc, x, top + size / 3, x + size, top + size);
}

}  // namespace

std::optional<NativeControl> FolderListView::Native(const Control& /*control*/) {
    return NativeControl{WC_LISTBOXW,
                         LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT |
                             WS_VSCROLL | WS_TABSTOP,
                         WS_EX_CLIENTEDGE};
}

void FolderListView::Created(const Control& control, HWND h) {
    // Double-clicks and the Enter key pass through the window first.
    window_.Subclass(control, h);
}

void FolderListView::Apply(const Control& control, Property property, HWND h) {
    if (h != nullptr && (property == Property::Items || property == Property::Folder))
        Fill(control, h);
}

// The row height is set in pixels at the current DPI, so the list has to be filled again to get
// rows of the new height.
void FolderListView::DpiChanged(const Control& control, HWND h) {
    if (h != nullptr)
        Fill(control, h);
}

void FolderListView::Fill(const Control& control, HWND h) {
    const auto entries = FolderEntries(control.folder, control.items);
    paths_.clear();
    int current = 0;  // the entry of the open folder
    // Redrawing stays off while the list is rebuilt, so it does not flicker through its partial
    // states. It must be turned on again before the repaint below.
    SendMessageW(h, WM_SETREDRAW, FALSE, 0);
    SendMessageW(h, LB_RESETCONTENT, 0, 0);
    // A list box with rows of fixed height asks for their height only when it is made, so Measure
    // alone would miss later DPI changes.
    SendMessageW(h, LB_SETITEMHEIGHT, 0, window_.Scale(kRowHeight));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto index =
            SendMessageW(h, LB_ADDSTRING, 0,
                         reinterpret_cast<LPARAM>(base::win::Utf8ToWide(entries[i].text).c_str()));
        // The list box has no LBS_SORT, so each entry is appended and its index equals its place
        // in paths_.
        SendMessageW(h, LB_SETITEMDATA, static_cast<WPARAM>(index), EntryData(entries[i]));
        paths_.push_back(entries[i].path);
        // When several entries are open, as the folders along a path are, the last one wins and
        // gets the selection.
        if (entries[i].open)
            current = static_cast<int>(i);
    }
    SendMessageW(h, LB_SETCURSEL, static_cast<WPARAM>(current), 0);
    SendMessageW(h, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(h, nullptr, TRUE);
}

// The folder opens: the form hears it as any change, so the list shows the new folder.
void FolderListView::OnCommand(const Control& control, UINT code, HWND h) {
    if (code != LBN_DBLCLK)
        return;
    // Without a selection this is LB_ERR, which is negative; the test has to come before the cast
    // to an unsigned index.
    const auto entry = SendMessageW(h, LB_GETCURSEL, 0, 0);
    if (entry < 0 || static_cast<std::size_t>(entry) >= paths_.size())
        return;
    const std::string name = control.name;
    // A copy, not a reference: showing the new folder runs Fill, which clears paths_ while the
    // path is still in use.
    const std::string path = paths_[static_cast<std::size_t>(entry)];
    window_.form().SetFolder(name, path);
    window_.Fire(name, Event::Change);
}

std::optional<LRESULT> FolderListView::Subclassed(const Control& /*control*/, HWND h, UINT id,
                                                  UINT msg, WPARAM wp, LPARAM lp) {
    return EnterAsDoubleClick(h, id, msg, wp, lp);
}

bool FolderListView::Measure(const Control& /*control*/, MEASUREITEMSTRUCT& item) {
    item.itemHeight = static_cast<UINT>(window_.Scale(kRowHeight));
    return true;
}

// An entry: indented by its level, with an open or closed folder.
bool FolderListView::Draw(const Control& /*control*/, const DRAWITEMSTRUCT& item) {
    // An empty list box asks for its focus to be drawn with itemID -1; there is no entry to read.
    if (item.itemID == static_cast<UINT>(-1))
        return true;
    HDC dc = item.hDC;
    const RECT& r = item.rcItem;
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    FillRect(dc, &r, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    const auto data = static_cast<LPARAM>(item.itemData);
    const int level = static_cast<int>(data & kLevel);
    // At 96 DPI an entry at level 2 has its folder at 4 + 2 * 12 = 28 from the left edge and its
    // text at 28 + 12 + 4 = 44. In a row 18 high the folder starts 3 below the top.
    const int x = r.left + window_.Scale(kMargin) + level * window_.Scale(kIndent);
    const int size = window_.Scale(kFolderSize);
    DrawFolder(dc, x, r.top + (r.bottom - r.top - size) / 2, size, (data & kOpen) != 0);

    const std::wstring text =
        base::win::Utf8ToWide(ListItemText(item.hwndItem, static_cast<int>(item.itemID)));
    RECT textRect = {x + size + window_.Scale(kMargin), r.top, r.right, r.bottom};
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    {
        // The inner scope puts the DC's former font back before the focus rectangle is drawn.
        const ScopedSelectObject font(
            dc, reinterpret_cast<HFONT>(SendMessageW(item.hwndItem, WM_GETFONT, 0, 0)));
        // DT_NOPREFIX keeps an ampersand in a folder's name from being shown as an underline.
        DrawTextW(dc, text.c_str(), -1, &textRect, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
    if ((item.itemState & ODS_FOCUS) != 0)
        DrawFocusRect(dc, &r);
    return true;
}

}  // namespace mv::ui::win32
