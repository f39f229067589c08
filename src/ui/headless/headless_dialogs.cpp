#include "ui/headless/headless_dialogs.h"

#include <string>

namespace mv::ui::headless {

std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            out += "\\n";
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out + "\"";
}

DlgAnswer PrintingDialogs::MessageDlg(std::string_view text, DlgType type, DlgButtons buttons) {
    DlgAnswer answer = buttons == DlgButtons::YesNo || buttons == DlgButtons::YesNoCancel
                           ? DlgAnswer::Yes
                           : DlgAnswer::OK;
    if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
    }
    // One line per dialog.
    out_ << "dialog " << DlgTypeName(type) << ' ' << Quoted(text) << " -> " << DlgAnswerName(answer)
         << "\n";
    return answer;
}

}  // namespace mv::ui::headless
