// The result grid: an owner-drawn list box, one row per result, the arrow on white in the
// first column and the row's text word-wrapped in the second. A row too low for its text
// grows; rows never shrink. Enter opens a row as a double-click does.
#pragma once

#include <string>
#include <vector>

#include "base/win/handles.h"
#include "ui/win32/control_adapter.h"

namespace mv::ui::win32 {

class GridView final : public ControlAdapter {
  public:
    explicit GridView(FormWindow& window);

    std::optional<NativeControl> Native(const Control& control) override;
    void Created(const Control& control, HWND h) override;
    void Apply(const Control& control, Property property, HWND h) override;
    void DpiChanged(const Control& control, HWND h) override;
    void OnCommand(const Control& control, UINT code, HWND h) override;
    bool Measure(const Control& control, MEASUREITEMSTRUCT& item) override;
    bool Draw(const Control& control, const DRAWITEMSTRUCT& item) override;
    HBRUSH ListBackground(const Control& control, HDC dc) override;
    std::optional<LRESULT> Subclassed(const Control& control, HWND h, UINT id, UINT msg, WPARAM wp,
                                      LPARAM lp) override;

    // The page key a row carries (its list box item data).
    std::string RowKey(LPARAM itemData) const;

  private:
    void Fill(const Control& control, HWND h);
    void Refill(const Control& control, HWND h);
    void KeepHeights(const Control& control, HWND h);
    // The row's text cell; false when the row was too low for its text and grew instead.
    bool DrawRowText(const Control& grid, const DRAWITEMSTRUCT& item, const RECT& textRect,
                     HBRUSH background);

    base::win::ScopedBitmap rightArrow_;  // a 16 by 16 bitmap
    std::vector<std::string> keys_;       // what the rows carry
};

}  // namespace mv::ui::win32
