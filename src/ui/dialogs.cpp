#include "ui/dialogs.h"

namespace mv::ui {

namespace {

class SilentDialogs final : public IDialogs {
  public:
    DlgAnswer MessageDlg(std::string_view, DlgType, DlgButtons buttons) override {
        return buttons == DlgButtons::YesNo || buttons == DlgButtons::YesNoCancel ? DlgAnswer::Yes
                                                                                  : DlgAnswer::OK;
    }
};

SilentDialogs g_silent;
IDialogs* g_dialogs = &g_silent;

}  // namespace

IDialogs& Dialogs() {
    return *g_dialogs;
}
void SetDialogs(IDialogs* dialogs) {
    g_dialogs = dialogs != nullptr ? dialogs : &g_silent;
}

const char* DlgTypeName(DlgType type) {
    switch (type) {
        case DlgType::Warning:
            return "warning";
        case DlgType::Error:
            return "error";
        case DlgType::Information:
            return "information";
        case DlgType::Confirmation:
            return "confirmation";
    }
    return "?";
}

const char* DlgAnswerName(DlgAnswer answer) {
    switch (answer) {
        case DlgAnswer::OK:
            return "OK";
        case DlgAnswer::Cancel:
            return "Cancel";
        case DlgAnswer::Yes:
            return "Yes";
        case DlgAnswer::No:
            return "No";
    }
    return "?";
}

}  // namespace mv::ui
