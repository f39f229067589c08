// The window backend's dialogs: standard Windows message boxes.
#pragma once

#include <windows.h>

#include <string>

#include "ui/dialogs.h"

namespace mv::ui::win32 {

class MessageBoxDialogs final : public IDialogs {
  public:
    // caption: the title of every box (UTF-8), normally the program's name.
    explicit MessageBoxDialogs(std::string caption = "Morvane");

    // The window the boxes are modal to; null while the program has no window yet.
    void SetOwner(HWND owner) { owner_ = owner; }

    DlgAnswer MessageDlg(std::string_view text, DlgType type, DlgButtons buttons) override;

  private:
    std::string caption_;
    HWND owner_ = nullptr;
};

}  // namespace mv::ui::win32
