#include "ui/win32/dialogs_win32.h"

#include <utility>

#include "base/win/strings.h"

namespace mv::ui::win32 {

namespace {

using base::win::Utf8ToWide;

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

// The box's title names its kind, as the program's users know its message boxes.
const wchar_t* Caption(DlgType type) {
    switch (type) {
        case DlgType::Warning:
            return L"Warning";
        case DlgType::Error:
            return L"Error";
        case DlgType::Information:
            return L"Information";
        case DlgType::Confirmation:
            return L"Confirm";
    }
    return L"Morvane";
}

// The texts break lines with a lone CR in places; the box wants CR LF.
std::wstring BoxText(std::string_view text) {
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i) {
        lines += text[i];
        if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))
            lines += '\n';
    }
    return Utf8ToWide(lines);
}

}  // namespace

DlgAnswer MessageBoxDialogs::MessageDlg(std::string_view text, DlgType type, DlgButtons buttons) {
    const std::wstring wideText = BoxText(text);
    const wchar_t* wideCaption = Caption(type);
    // Without an owner, task-modal still keeps the user out of the program's other
    // windows until the question is answered.
    const UINT style =
        IconStyle(type) | ButtonStyle(buttons) | (owner_ == nullptr ? MB_TASKMODAL : 0);
    switch (MessageBoxW(owner_, wideText.c_str(), wideCaption, style)) {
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
