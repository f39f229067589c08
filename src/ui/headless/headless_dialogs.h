// Dialogs without a screen: each one is printed as a line and answered from a queue of
// answers (OK, or Yes, when the queue is empty).
#pragma once

#include <deque>
#include <ostream>
#include <string>
#include <string_view>

#include "ui/dialogs.h"

namespace mv::ui::headless {

// One transcript line's text: line breaks shown as "\n", the whole in double quotes.
std::string Quoted(std::string_view text);

class PrintingDialogs final : public IDialogs {
  public:
    explicit PrintingDialogs(std::ostream& out) : out_(out) {}
    void QueueAnswer(DlgAnswer answer) { answers_.push_back(answer); }
    DlgAnswer MessageDlg(std::string_view text, DlgType type, DlgButtons buttons) override;

  private:
    std::ostream& out_;
    std::deque<DlgAnswer> answers_;
};

}  // namespace mv::ui::headless
