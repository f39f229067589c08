// The window backend's dialogs: standard Windows message boxes, titled by their kind
// ("Warning", "Error", "Information", "Confirm").
#pragma once

#include <windows.h>

#include <string>

#include "ui/dialogs.h"

namespace mv::ui::win32 {

class MessageBoxDialogs final : public IDialogs {
  public:
    // The window the boxes are modal to; null while the program has no window yet.
    void SetOwner(HWND owner) { owner_ = owner; }

    DlgAnswer MessageDlg(std::string_view text, DlgType type, DlgButtons buttons) override;

  private:
    HWND owner_ = nullptr;
};

}  // namespace mv::ui::win32
