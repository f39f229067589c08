#include "ui/win32/dialogs_win32.h"

#include <utility>

#include "base/win/strings.h"

namespace mv::ui::win32 {

namespace {

using base::win::Utf8ToWide;

// Each kind's box: its title, as the program's users know its message boxes, and its icon.
struct BoxOfKind {
    DlgType type;
    const wchar_t* caption;
    UINT icon;
};
constexpr BoxOfKind kBoxes[] = {
    {DlgType::Warning, L"Warning", MB_ICONWARNING},
    {DlgType::Error, L"Error", MB_ICONERROR},
    {DlgType::Information, L"Information", MB_ICONINFORMATION},
    {DlgType::Confirmation, L"Confirm", MB_ICONQUESTION},
};
constexpr std::pair<DlgButtons, UINT> kButtonStyles[] = {
    {DlgButtons::OK, MB_OK},
    {DlgButtons::OKCancel, MB_OKCANCEL},
    {DlgButtons::YesNo, MB_YESNO},
    {DlgButtons::YesNoCancel, MB_YESNOCANCEL},
};
constexpr std::pair<DlgAnswer, int> kAnswerButtons[] = {
    {DlgAnswer::OK, IDOK},
    {DlgAnswer::Cancel, IDCANCEL},
    {DlgAnswer::Yes, IDYES},
    {DlgAnswer::No, IDNO},
};

const BoxOfKind* BoxOf(DlgType type) {
    for (const BoxOfKind& box : kBoxes)
        if (box.type == type)
            return &box;
    return nullptr;
}

UINT ButtonStyle(DlgButtons buttons) {
    for (const auto& [set, style] : kButtonStyles)
        if (set == buttons)
            return style;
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

const wchar_t* BoxCaption(DlgType type) {
    const BoxOfKind* box = BoxOf(type);
    return box != nullptr ? box->caption : L"Morvane";
}

std::optional<DlgType> BoxKind(std::string_view caption) {
    const std::wstring wide = Utf8ToWide(caption);
    for (const BoxOfKind& box : kBoxes)
        if (wide == box.caption)
            return box.type;
    return std::nullopt;
}

int AnswerButton(DlgAnswer answer) {
    for (const auto& [value, id] : kAnswerButtons)
        if (value == answer)
            return id;
    return IDOK;
}

std::optional<DlgAnswer> ButtonAnswer(int id) {
    for (const auto& [value, button] : kAnswerButtons)
        if (button == id)
            return value;
    return std::nullopt;
}

DlgAnswer MessageBoxDialogs::MessageDlg(std::string_view text, DlgType type, DlgButtons buttons) {
    const std::wstring wideText = BoxText(text);
    const BoxOfKind* box = BoxOf(type);
    // Without an owner, task-modal still keeps the user out of the program's other
    // windows until the question is answered.
    const UINT style = (box != nullptr ? box->icon : 0) | ButtonStyle(buttons) |
                       (owner_ == nullptr ? MB_TASKMODAL : 0);
    return ButtonAnswer(MessageBoxW(owner_, wideText.c_str(), BoxCaption(type), style))
        .value_or(NoChoice(buttons));
}

}  // namespace mv::ui::win32
