// The folder list: an owner-drawn list box of the open folder's path from its drive's
// root down and the folders in it, each indented by its level with an open or closed
// folder drawn before it. A double-click or Enter opens the folder of its entry.
#pragma once

#include <string>
#include <vector>

#include "ui/win32/control_adapter.h"

namespace mv::ui::win32 {

class FolderListView final : public ControlAdapter {
  public:
    using ControlAdapter::ControlAdapter;

    std::optional<NativeControl> Native(const Control& control) override;
    void Created(const Control& control, HWND h) override;
    void Apply(const Control& control, Property property, HWND h) override;
    void DpiChanged(const Control& control, HWND h) override;
    void OnCommand(const Control& control, UINT code, HWND h) override;
    bool Measure(const Control& control, MEASUREITEMSTRUCT& item) override;
    bool Draw(const Control& control, const DRAWITEMSTRUCT& item) override;
    std::optional<LRESULT> Subclassed(const Control& control, HWND h, UINT id, UINT msg, WPARAM wp,
                                      LPARAM lp) override;

  private:
    void Fill(const Control& control, HWND h);

    std::vector<std::string> paths_;  // the entries as full paths
};

}  // namespace mv::ui::win32
