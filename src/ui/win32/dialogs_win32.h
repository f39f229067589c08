// The window backend's dialogs: standard Windows message boxes, titled by their kind
// ("Warning", "Error", "Information", "Confirm").
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "ui/dialogs.h"

namespace mv::ui::win32 {

// The one place that maps the dialogs to the message boxes: the box's title of each kind
// and back (nothing for a title of no kind), the button of each answer and back.
const wchar_t* BoxCaption(DlgType type);
std::optional<DlgType> BoxKind(std::string_view caption);
int AnswerButton(DlgAnswer answer);
std::optional<DlgAnswer> ButtonAnswer(int id);

class MessageBoxDialogs final : public IDialogs {
  public:
    // The window the boxes are modal to; null while the program has no window yet.
    void SetOwner(HWND owner) { owner_ = owner; }

    DlgAnswer MessageDlg(std::string_view text, DlgType type, DlgButtons buttons) override;

  private:
    HWND owner_ = nullptr;
};

}  // namespace mv::ui::win32
