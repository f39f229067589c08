/*
 * Keeps an owner-drawn list box in step with a grid control of the form and paints its rows.
 * Changes to the grid, its items or the DPI end in Fill, which compares the list with the control
 * and then either corrects row heights or rebuilds the list. The user's choice travels the other
 * way, from the list through OnCommand into the form. Drawing can also change the form: a row too
 * low for its wrapped text is given a greater height there instead of being drawn.
 */
#include "ui/win32/grid_view.h"

#include <algorithm>

#include "base/win/strings.h"
#include "ui/win32/control_text.h"
#include "ui/win32/form_window.h"
#include "ui/win32/resources.h"

namespace mv::ui::win32 {

namespace {

using base::win::Utf8ToWide;

// The first column's width when the grid declares none, at 96 DPI.
constexpr int kArrowColumn = 20;
// Room between the columns and the text, at 96 DPI.
constexpr int kTextPadding = 4;

// rowCount may exceed the number of items, so a row past the last item reads as empty text.
std::string RowText(const Control& grid, int row) {
    return row >= 0 && row < static_cast<int>(grid.items.size())
               ? grid.items[static_cast<std::size_t>(row)]
               : std::string{};
}

// Heights are kept in 96 DPI units, and callers scale them. A row without a height of its own
// takes the default.
int RowHeight(const Control& grid, int row) {
    return row >= 0 && row < static_cast<int>(grid.rowHeights.size())
               ? grid.rowHeights[static_cast<std::size_t>(row)]
               : grid.defaultRowHeight;
}

}  // namespace

GridView::GridView(FormWindow& window)
    : ControlAdapter(window), rightArrow_(LoadBitmapResource(kRightArrowBitmap)) {}

std::optional<NativeControl> GridView::Native(const Control& /*control*/) {
    // LBS_HASSTRINGS makes an owner-drawn list keep its strings, which Fill reads back to see
    // whether anything changed. The variable style lets rows differ in height.
    return NativeControl{WC_LISTBOXW, LBS_OWNERDRAWVARIABLE | LBS_HASSTRINGS | LBS_NOTIFY |
                                          LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_TABSTOP};
}

void GridView::Created(const Control& control, HWND h) {
    // Double-clicks and the Enter key pass through the window first.
    window_.Subclass(control, h);
}

void GridView::Apply(const Control& control, Property property, HWND h) {
    if (h != nullptr && (property == Property::Grid || property == Property::Items))
        Fill(control, h);
}

void GridView::DpiChanged(const Control& control, HWND h) {
    // The texts are unchanged here, so Fill normally ends in KeepHeights, which scales the heights
    // anew: 20 units are 20 pixels at 96 DPI and 30 at 144.
    if (h != nullptr)
        Fill(control, h);
}

void GridView::Fill(const Control& control, HWND h) {
    const int rows = std::max(control.rowCount, 0);
    bool same = SendMessageW(h, LB_GETCOUNT, 0, 0) == rows;
    for (int row = 0; same && row < rows; ++row) {
        const bool isRow = row < static_cast<int>(control.items.size());
        // The item data is compared too, because a result with an empty text and the empty
        // placeholder row have the same string and differ only in this mark.
        same = ListItemText(h, row) == RowText(control, row) &&
               (SendMessageW(h, LB_GETITEMDATA, static_cast<WPARAM>(row), 0) != 0) == isRow;
    }
    // Taken over in both cases: the keys can change while the texts stay the same. The list holds
    // only row numbers, so new keys apply without touching it.
    keys_ = control.itemData;
    if (same)
        KeepHeights(control, h);
    else
        Refill(control, h);
    // LB_SETCURSEL scrolls the chosen row into view, so it is sent only when the selection
    // differs; otherwise a refresh could undo the user's scrolling.
    if (SendMessageW(h, LB_GETCURSEL, 0, 0) != control.row)
        SendMessageW(h, LB_SETCURSEL, static_cast<WPARAM>(control.row), 0);
    InvalidateRect(h, nullptr, TRUE);
}

void GridView::Refill(const Control& control, HWND h) {
    const int rows = std::max(control.rowCount, 0);
    // Read before the reset, which loses the scroll position.
    const auto top = SendMessageW(h, LB_GETTOPINDEX, 0, 0);
    SendMessageW(h, WM_SETREDRAW, FALSE, 0);
    SendMessageW(h, LB_RESETCONTENT, 0, 0);
    for (int row = 0; row < rows; ++row) {
        const auto index =
            SendMessageW(h, LB_ADDSTRING, 0,
                         reinterpret_cast<LPARAM>(Utf8ToWide(RowText(control, row)).c_str()));
        // 0 marks the empty row a grid without results shows; rows count from 1.
        SendMessageW(h, LB_SETITEMDATA, static_cast<WPARAM>(index),
                     row < static_cast<int>(control.items.size()) ? row + 1 : 0);
    }
    // A shorter list can't keep the old top row: with the top at 40 and 10 new rows, row 9 is
    // asked for.
    SendMessageW(h, LB_SETTOPINDEX, static_cast<WPARAM>(std::min<LRESULT>(top, rows - 1)), 0);
    SendMessageW(h, WM_SETREDRAW, TRUE, 0);
}

// The same rows: only the heights the rows grew to (or the DPI changed) reach the list.
void GridView::KeepHeights(const Control& control, HWND h) {
    const int rows = std::max(control.rowCount, 0);
    for (int row = 0; row < rows; ++row) {
        const int wanted = window_.Scale(RowHeight(control, row));
        if (SendMessageW(h, LB_GETITEMHEIGHT, static_cast<WPARAM>(row), 0) != wanted)
            SendMessageW(h, LB_SETITEMHEIGHT, static_cast<WPARAM>(row), wanted);
    }
}

// Item data 1 gives keys_[0]. The placeholder's 0 gives an empty key, and so does a negative
// value, which becomes a huge unsigned number and fails the upper bound.
std::string GridView::RowKey(LPARAM itemData) const {
    const auto row = static_cast<std::size_t>(itemData);
    return row >= 1 && row <= keys_.size() ? keys_[row - 1] : std::string{};
}

void GridView::OnCommand(const Control& control, UINT code, HWND h) {
    const int row = static_cast<int>(SendMessageW(h, LB_GETCURSEL, 0, 0));
    if (row < 0)
        return;
    // A copy, so that the name doesn't depend on the control while the form changes.
    const std::string name = control.name;
    Form& form = window_.form();
    if (code == LBN_SELCHANGE)
        window_.TakeInput([&] { form.SetRow(name, row); });
    else if (code == LBN_DBLCLK)
        window_.TakeInput([&] { form.SetRow(name, row); }, name, Event::DblClick);
}

std::optional<LRESULT> GridView::Subclassed(const Control& /*control*/, HWND h, UINT id, UINT msg,
                                            WPARAM wp, LPARAM lp) {
    return EnterAsDoubleClick(h, id, msg, wp, lp);
}

// The list asks for a height as a row is added, which is why Refill sets none itself.
bool GridView::Measure(const Control& control, MEASUREITEMSTRUCT& item) {
    item.itemHeight =
        static_cast<UINT>(window_.Scale(RowHeight(control, static_cast<int>(item.itemID))));
    return true;
}

HBRUSH GridView::ListBackground(const Control& control, HDC dc) {
    SetBkColor(dc, window_.ColorOf(control.name));
    return window_.BrushOf(control.name);
}

// One row: the arrow on white in the first column, the row's text in the second.
bool GridView::Draw(const Control& grid, const DRAWITEMSTRUCT& item) {
    // Windows sends this index for an empty list that has the focus; there is no row to draw.
    if (item.itemID == static_cast<UINT>(-1))
        return true;
    HDC dc = item.hDC;
    const RECT& cell = item.rcItem;
    const int first = window_.Scale(grid.colWidths.empty() ? kArrowColumn : grid.colWidths[0]);
    const int second = window_.Scale(grid.colWidths.size() > 1 ? grid.colWidths[1] : 0);

    HBRUSH background = window_.BrushOf(grid.name);
    FillRect(dc, &cell, background);
    const RECT arrowCell = {cell.left, cell.top, cell.left + first, cell.bottom};
    FillRect(dc, &arrowCell, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    if (rightArrow_.IsValid()) {
        BITMAP bm = {};
        GetObjectW(rightArrow_.Get(), sizeof bm, &bm);
        const int w = window_.Scale(bm.bmWidth), h = window_.Scale(bm.bmHeight);
        const int left = cell.left + window_.Scale(1);
        // Centred in the row: a 16 pixel arrow in a 40 pixel row starts 12 below its top.
        const int top = cell.top + (cell.bottom - cell.top - h) / 2;
        StretchBitmap(dc, rightArrow_.Get(), {left, top, left + w, top + h});
    }
    const int padding = window_.Scale(kTextPadding);
    DrawRowText(
        grid, item,
        {cell.left + first + padding, cell.top, cell.left + first + second - padding, cell.bottom},
        background);
    return true;
}

// The text word-wrapped in its cell. A row too low for its text grows, and is drawn when
// the grid paints it again at its new height.
bool GridView::DrawRowText(const Control& grid, const DRAWITEMSTRUCT& item, const RECT& textRect,
                           HBRUSH background) {
    const int row = static_cast<int>(item.itemID);
    const std::string text = RowText(grid, row);
    // An empty row gets neither highlight nor focus frame.
    if (text.empty())
        return true;
    HDC dc = item.hDC;
    const RECT& cell = item.rcItem;
    const std::wstring wide = Utf8ToWide(text);
    const HFONT shown = window_.FontOf(grid.font);
    RECT measured = textRect;
    {
        const base::win::ScopedSelectObject font(dc, shown);
        // DT_CALCRECT draws nothing; it extends the bottom of the rectangle to fit the wrapped
        // text.
        DrawTextW(dc, wide.c_str(), -1, &measured, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    }
    const int needed = measured.bottom - measured.top;
    if (cell.bottom - cell.top < needed) {
        const int logical = window_.Unscale(needed) + 1;
        // At 96 DPI, text needing 39 pixels gives 40 here and a row of 42. The extra units leave
        // room for rounding, so the next drawing finds the row high enough, and the maximum keeps
        // it from shrinking.
        window_.form().SetRowHeight(grid.name, row, std::max(RowHeight(grid, row), logical + 2));
        return false;
    }
    const base::win::ScopedSelectObject font(dc, shown);
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    // Starts at the text, so the highlight leaves the arrow's column white.
    const RECT fill = {textRect.left, cell.top, cell.right, cell.bottom};
    FillRect(dc, &fill, selected ? GetSysColorBrush(COLOR_HIGHLIGHT) : background);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    RECT drawn = textRect;
    DrawTextW(dc, wide.c_str(), -1, &drawn, DT_WORDBREAK | DT_NOPREFIX);
    if ((item.itemState & ODS_FOCUS) != 0)
        DrawFocusRect(dc, &fill);
    return true;
}

}  // namespace mv::ui::win32
