#include "ui/headless/headless_dialogs.h"

#include <string>

namespace mv::ui::headless {

DlgAnswer PrintingDialogs::MessageDlg(std::string_view text, DlgType type, DlgButtons buttons) {
    DlgAnswer answer = buttons == DlgButtons::YesNo || buttons == DlgButtons::YesNoCancel
                           ? DlgAnswer::Yes
                           : DlgAnswer::OK;
    if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
    }
    // One line per dialog: line breaks inside the text are shown as "\n".
    std::string flat;
    for (const char c : text) {
        if (c == '\r' || c == '\n') {
            flat += "\\n";
        } else {
            flat += c;
        }
    }
    out_ << "dialog " << DlgTypeName(type) << " \"" << flat << "\" -> " << DlgAnswerName(answer)
         << "\n";
    return answer;
}

}  // namespace mv::ui::headless
