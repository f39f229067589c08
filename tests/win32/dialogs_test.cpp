// The message boxes of each kind and answer, as the window shows them and the script
// driver reads them back.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/win/strings.h"
#include "ui/win32/dialogs_win32.h"

namespace {

using mv::ui::DlgAnswer;
using mv::ui::DlgType;
using mv::ui::win32::AnswerButton;
using mv::ui::win32::BoxCaption;
using mv::ui::win32::BoxKind;
using mv::ui::win32::ButtonAnswer;

TEST(MessageBoxKinds, EachKindHasItsOwnTitleThatReadsBack) {
    const struct {
        DlgType type;
        const char* caption;
    } cases[] = {{DlgType::Warning, "Warning"},
                 {DlgType::Error, "Error"},
                 {DlgType::Information, "Information"},
                 {DlgType::Confirmation, "Confirm"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        EXPECT_EQ(mv::base::win::WideToUtf8(BoxCaption(c.type)), c.caption);
        EXPECT_EQ(BoxKind(c.caption), c.type);
    }
    EXPECT_EQ(BoxKind("Morvane"), std::nullopt);
}

TEST(MessageBoxKinds, EachAnswerHasItsButton) {
    const struct {
        DlgAnswer answer;
        int button;
    } cases[] = {{DlgAnswer::OK, IDOK},
                 {DlgAnswer::Cancel, IDCANCEL},
                 {DlgAnswer::Yes, IDYES},
                 {DlgAnswer::No, IDNO}};
    for (const auto& c : cases) {
        EXPECT_EQ(AnswerButton(c.answer), c.button);
        EXPECT_EQ(ButtonAnswer(c.button), c.answer);
    }
    // The box could not be shown: no answer of its own.
    EXPECT_EQ(ButtonAnswer(0), std::nullopt);
}

}  // namespace
