// The menu bar with its entries and popups, and the page controls with their pages and
// tab strips. An entry that opens a popup is clicked as the popup opens; the tab strip
// shows a tab for each page whose tab is visible, below the pages.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ui/win32/control_adapter.h"

namespace mv::ui::win32 {

class MenuAndTabs final : public ControlAdapter {
  public:
    using ControlAdapter::ControlAdapter;

    std::optional<NativeControl> Native(const Control& control) override;
    void Created(const Control& control, HWND h) override;
    void Completed(const Control& control, HWND h) override;
    void Apply(const Control& control, Property property, HWND h) override;
    void SetFont(const Control& control, HWND h, HFONT font, bool redraw) override;
    bool Realign(const Control& parent) override;
    bool OnNotify(const NMHDR& header) override;

    // ---- the menu bar
    void BuildMenu();
    void OnMenuCommand(UINT id);
    void OnInitMenuPopup(HMENU popup);
    UINT MenuId(std::string_view name) const;
    HMENU SubMenu(std::string_view name) const;  // the popup of an entry, or nullptr
    HMENU MenuBar() const { return menuBar_; }

    // ---- the page controls
    // Each page control shows its active page (the window comes into view).
    void ShowActivePages();
    HWND TabStrip() const;  // the first page control's tabs

  private:
    // A page control's tabs and the pages they stand for, in order.
    struct Strip {
        HWND tabs = nullptr;
        std::vector<std::string> pages;
    };

    void AddEntries(HMENU target, const std::string& parent);
    void UpdateTabs(const Control& pageControl);
    void ShowActivePage(const Control& pageControl);
    Strip* StripOf(std::string_view pageControl);

    // The menu bar goes with the window that shows it.
    HMENU menuBar_ = nullptr;
    std::map<HMENU, std::string> popups_;
    std::map<std::string, Strip, std::less<>> strips_;
};

}  // namespace mv::ui::win32
