// Dialogs for the Windows tests: every message is kept and answered OK, nothing is shown.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/dialogs.h"

namespace mv::test {

class RecordingDialogs final : public ui::IDialogs {
  public:
    ui::DlgAnswer MessageDlg(std::string_view text, ui::DlgType, ui::DlgButtons) override {
        shown.emplace_back(text);
        return ui::DlgAnswer::OK;
    }
    std::vector<std::string> shown;
};

}  // namespace mv::test
