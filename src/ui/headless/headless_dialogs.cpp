/*
 * Answers a message dialog at once, from the front of the queue or else with the buttons' default,
 * and prints both.
 */
#include "ui/headless/headless_dialogs.h"

namespace mv::ui::headless {

DlgAnswer PrintingDialogs::MessageDlg(std::string_view text, DlgType type, DlgButtons buttons) {
    DlgAnswer answer = DefaultAnswer(buttons);
    if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
    }
    transcript_.Dialog(type, text, answer);
    return answer;
}

}  // namespace mv::ui::headless
