/*
 * Holds one program-wide pointer to the dialogs in use and maps dialog kinds and answers to their
 * spelled names. The pointer starts at an implementation that shows nothing and answers from the
 * button set alone, so a message can be raised before anything is installed. Both directions of
 * the answer mapping read one table and so agree with each other.
 */
#include "ui/dialogs.h"

#include <utility>

namespace mv::ui {

namespace {

constexpr std::pair<DlgType, const char*> kTypeNames[] = {
    {DlgType::Warning, "warning"},
    {DlgType::Error, "error"},
    {DlgType::Information, "information"},
    {DlgType::Confirmation, "confirmation"},
};
constexpr std::pair<DlgAnswer, const char*> kAnswerNames[] = {
    {DlgAnswer::OK, "OK"},
    {DlgAnswer::Cancel, "Cancel"},
    {DlgAnswer::Yes, "Yes"},
    {DlgAnswer::No, "No"},
};

class SilentDialogs final : public IDialogs {
  public:
    DlgAnswer MessageDlg(std::string_view, DlgType, DlgButtons buttons) override {
        return DefaultAnswer(buttons);
    }
};

SilentDialogs g_silent;
IDialogs* g_dialogs = &g_silent;

}  // namespace

IDialogs& Dialogs() {
    return *g_dialogs;
}
void SetDialogs(IDialogs* dialogs) {
    // Null brings the silent dialogs back. The pointer does not own its target, which must live as
    // long as it is installed.
    g_dialogs = dialogs != nullptr ? dialogs : &g_silent;
}

const char* DlgTypeName(DlgType type) {
    for (const auto& [kind, name] : kTypeNames)
        if (kind == type)
            return name;
    return "?";
}

const char* DlgAnswerName(DlgAnswer answer) {
    for (const auto& [value, name] : kAnswerNames)
        if (value == answer)
            return name;
    return "?";
}

std::optional<DlgAnswer> DlgAnswerNamed(std::string_view name) {
    for (const auto& [value, answerName] : kAnswerNames)
        if (name == answerName)
            return value;
    return std::nullopt;
}

DlgAnswer DefaultAnswer(DlgButtons buttons) {
    return buttons == DlgButtons::YesNo || buttons == DlgButtons::YesNoCancel ? DlgAnswer::Yes
                                                                              : DlgAnswer::OK;
}

}  // namespace mv::ui
