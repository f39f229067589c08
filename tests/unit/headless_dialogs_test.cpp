#include <gtest/gtest.h>

#include <sstream>

#include "ui/headless/headless_dialogs.h"

namespace mv::ui::headless {
namespace {

TEST(HeadlessDialogs, PrintsOneLinePerDialogAndAnswersFromTheQueue) {
    std::ostringstream out;
    Transcript transcript(out);
    PrintingDialogs dialogs(transcript);
    dialogs.QueueAnswer(DlgAnswer::Cancel);
    EXPECT_EQ(dialogs.MessageDlg("Send now?", DlgType::Confirmation, DlgButtons::OKCancel),
              DlgAnswer::Cancel);
    // With the queue empty: OK, or Yes where there is no OK button.
    EXPECT_EQ(dialogs.MessageDlg("first\r\nsecond\rthird\nfourth", DlgType::Error, DlgButtons::OK),
              DlgAnswer::OK);
    EXPECT_EQ(dialogs.MessageDlg("Remove?", DlgType::Warning, DlgButtons::YesNo), DlgAnswer::Yes);
    EXPECT_EQ(out.str(),
              "dialog confirmation \"Send now?\" -> Cancel\n"
              "dialog error \"first\\nsecond\\nthird\\nfourth\" -> OK\n"
              "dialog warning \"Remove?\" -> Yes\n");
}

// Scripts name the answers as transcripts print them; a name of no answer is none.
TEST(DialogNames, EveryAnswerReadsBackFromItsName) {
    for (DlgAnswer answer : {DlgAnswer::OK, DlgAnswer::Cancel, DlgAnswer::Yes, DlgAnswer::No}) {
        SCOPED_TRACE(DlgAnswerName(answer));
        EXPECT_EQ(DlgAnswerNamed(DlgAnswerName(answer)), answer);
    }
    for (const char* name : {"ok", "Maybe", "", "?"})
        EXPECT_EQ(DlgAnswerNamed(name), std::nullopt) << name;
}

}  // namespace
}  // namespace mv::ui::headless
