#include "ui/win32/dialogs_win32.h"

#include <utility>

#include "platform/win32/win32_strings.h"

namespace mv::ui::win32 {

namespace {

using platform::win32::Utf8ToWide;

UINT IconStyle(DlgType type) {
    switch (type) {
        case DlgType::Warning:
            return MB_ICONWARNING;
        case DlgType::Error:
            return MB_ICONERROR;
        case DlgType::Information:
            return MB_ICONINFORMATION;
        case DlgType::Confirmation:
            return MB_ICONQUESTION;
    }
    return 0;
}

UINT ButtonStyle(DlgButtons buttons) {
    switch (buttons) {
        case DlgButtons::OK:
            return MB_OK;
        case DlgButtons::OKCancel:
            return MB_OKCANCEL;
        case DlgButtons::YesNo:
            return MB_YESNO;
        case DlgButtons::YesNoCancel:
            return MB_YESNOCANCEL;
    }
    return MB_OK;
}

// When the box could not be shown (0) the answer is the one that changes nothing:
// Cancel where offered, else No, else OK.
DlgAnswer NoChoice(DlgButtons buttons) {
    switch (buttons) {
        case DlgButtons::OKCancel:
        case DlgButtons::YesNoCancel:
            return DlgAnswer::Cancel;
        case DlgButtons::YesNo:
            return DlgAnswer::No;
        case DlgButtons::OK:
            break;
    }
    return DlgAnswer::OK;
}

}  // namespace

MessageBoxDialogs::MessageBoxDialogs(std::string caption) : caption_(std::move(caption)) {}

DlgAnswer MessageBoxDialogs::MessageDlg(std::string_view text, DlgType type, DlgButtons buttons) {
    const std::wstring wideText = Utf8ToWide(text);
    const std::wstring wideCaption = Utf8ToWide(caption_);
    // Without an owner, task-modal still keeps the user out of the program's other
    // windows until the question is answered.
    const UINT style =
        IconStyle(type) | ButtonStyle(buttons) | (owner_ == nullptr ? MB_TASKMODAL : 0);
    switch (MessageBoxW(owner_, wideText.c_str(), wideCaption.c_str(), style)) {
        case IDOK:
            return DlgAnswer::OK;
        case IDCANCEL:
            return DlgAnswer::Cancel;
        case IDYES:
            return DlgAnswer::Yes;
        case IDNO:
            return DlgAnswer::No;
        default:
            return NoChoice(buttons);
    }
}

}  // namespace mv::ui::win32
