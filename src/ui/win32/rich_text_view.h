// The rich-text views: read-only RichEdit controls that show an RTF document or plain
// text on the form's background, a margin around the text. A double-click selects the
// word it hits, and the window logic reads that selection.
#pragma once

#include "ui/win32/control_adapter.h"

namespace mv::ui::win32 {

class RichTextView final : public ControlAdapter {
  public:
    using ControlAdapter::ControlAdapter;

    std::optional<NativeControl> Native(const Control& control) override;
    void Created(const Control& control, HWND h) override;
    void Apply(const Control& control, Property property, HWND h) override;
    void Placed(const Control& control, HWND h) override;
    std::optional<LRESULT> Subclassed(const Control& control, HWND h, UINT id, UINT msg, WPARAM wp,
                                      LPARAM lp) override;

  private:
    void ShowText(const Control& control, HWND h);
    void ShowSelection(const Control& control, HWND h);
};

}  // namespace mv::ui::win32
