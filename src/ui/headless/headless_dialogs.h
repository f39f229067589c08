// Dialogs without a screen: each one is printed as a transcript line and answered from
// a queue of answers (OK, or Yes for a question, when the queue is empty).
#pragma once

#include <deque>

#include "ui/dialogs.h"
#include "ui/script.h"

namespace mv::ui::headless {

class PrintingDialogs final : public IDialogs {
  public:
    explicit PrintingDialogs(Transcript& transcript) : transcript_(transcript) {}
    void QueueAnswer(DlgAnswer answer) { answers_.push_back(answer); }
    DlgAnswer MessageDlg(std::string_view text, DlgType type, DlgButtons buttons) override;

  private:
    Transcript& transcript_;
    std::deque<DlgAnswer> answers_;
};

}  // namespace mv::ui::headless
