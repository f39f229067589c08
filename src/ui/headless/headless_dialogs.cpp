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
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            flat += "\\n";
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            flat += text[i];
        }
    }
    out_ << "dialog " << DlgTypeName(type) << " \"" << flat << "\" -> " << DlgAnswerName(answer)
         << "\n";
    return answer;
}

}  // namespace mv::ui::headless
