// The Mail page on the simulated laptop: the pre-filled address and template, when Send
// is enabled, the WiFi questions, the send action with its files and upload, its
// refusals and failures, and the automatic report of a spare laptop at close.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "build_settings.h"
#include "core/diagnose_document.h"
#include "core/files.h"
#include "core/outbox.h"
#include "core/registry.h"
#include "mail_window.h"
#include "platform/sim/sim_machine.h"

namespace mv {
namespace {

using test::kTemplate;
using test::MailWindow;

// The tests find SenderMailAddress and FailedStep under the first key. The parent key is the
// fallback for the address and also holds LastStep, which the close clears.
constexpr const char* kKey = "\\SOFTWARE\\KVX_Proctane\\Diagnostics";
constexpr const char* kParentKey = "\\SOFTWARE\\KVX_Proctane";
constexpr const char* kNoAddress = "You forgot to enter an e-mail address.";
constexpr const char* kSendFailed = "Sending of the logfiles failed!";
constexpr const char* kNotSaved = "The report could not be saved, so nothing was sent.";
// The order counts: the page adds a heading and two questions, each after an empty line, and tests
// pick single entries by index, such as kQuestions[2] for the end of the text.
constexpr const char* kQuestions[] = {
    "Please answer these questions:",
    "Did you use Eduroam WiFi with this laptop in the building you had your exam outside the "
    "exam period?",
    "Did you experience WiFi issues with this laptop in class before?",
};

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The report code in the document the server got, or empty.
std::string CodeSent(MailWindow& w, std::size_t request) {
    for (const auto& part : w.Parts(request)) {
        // The marker with its quotes and colon is 14 characters long, so the code starts at at +
        // 14; it is 9 characters long. Callers that go on to use the code check that length first,
        // as an empty result means no part held one.
        const std::size_t at = part.bytes.find("\"ReportCode\":\"");
        if (at != std::string::npos)
            return part.bytes.substr(at + 14, 9);
    }
    return {};
}

// The page as the user finds it again after a send: usable, nothing waiting.
void ExpectPageUsable(const MailWindow& w) {
    EXPECT_TRUE(w.Get("btnSend").enabled);
    EXPECT_TRUE(w.Get("btnPrevMail").enabled);
    EXPECT_FALSE(w.Visible("labSending"));
    EXPECT_EQ(w.form.ScreenCursor(), ui::Cursor::Default);
}

// ---- the student's journey ------------------------------------------------------------

TEST(MailPage, StudentJourneyOnTheDefaultLaptop) {
    MailWindow w(std::string(sim::DefaultProfileText()));
    // The click runs the whole diagnose; if it does not come back as expected, the page checks
    // below would mean nothing, so the test stops here.
    ASSERT_TRUE(w.Run([&] { w.window->btnAnalyzeAllClick(); }));
    EXPECT_EQ(w.ActivePage(), "tabResult");
    // Three clicks lead from the result page over the school year and virus scanner pages to the
    // mail page, the way a student gets there.
    for (const char* next : {"btnNextResult", "btnNextSchoolyear", "btnNextVirusscanner"})
        w.Click(next);
    ASSERT_EQ(w.ActivePage(), "tabMail");

    // Nothing remembered yet: an empty address with the focus, the untouched template.
    EXPECT_EQ(w.Get("edMailSender").text, "");
    EXPECT_EQ(w.form.ActiveControl(), "edMailSender");
    EXPECT_EQ(w.Description(), kTemplate);
    EXPECT_FALSE(w.Get("btnSend").enabled);

    w.Type("edMailSender", "s2318845@student.example.nl");
    w.Type("memDescription", std::string(kTemplate) + "\r\nThe Café WiFi drops during exams.");
    EXPECT_TRUE(w.Get("btnSend").enabled);
    w.Tick("chkWiFi");
    w.Tick("chkWiFi");  // cleared: nothing removed
    w.Tick("chkWiFi");  // ticked again: nothing added twice
    for (const char* question : kQuestions)
        EXPECT_EQ(Count(w.Description(), question), 1u) << question;
    // The questions go at the end of the text, after what the student typed, and the last of them
    // closes it without a line break.
    EXPECT_TRUE(w.Description().ends_with(std::string("\r\n\r\n") + kQuestions[2]));

    // Dialogs from the diagnose run are dropped, so the check for none after the click judges the
    // send alone.
    w.dialogs.shown.clear();
    w.Click("btnSend");

    EXPECT_EQ(w.ActivePage(), "tabClose");
    EXPECT_TRUE(w.window->DiagnoseResults.IsMailSent);
    EXPECT_TRUE(w.dialogs.shown.empty());
    ExpectPageUsable(w);
    const TLConfig& config = w.window->LocalConfig;
    ASSERT_EQ(w.Requests().size(), 1u);
    EXPECT_EQ(w.Requests()[0].target, "/morvane/logfilesubmitter.php");
    const auto parts = w.Parts(0);
    ASSERT_EQ(parts.size(), 4u);
    // The order of the parts is fixed here as address, body, diagnose document, log; the indexes 0
    // to 3 below rely on it.
    EXPECT_EQ(w.FileNames(0),
              (std::vector<std::string>{
                  ExtractFileName(config.AddressFile), ExtractFileName(config.BodyFile),
                  ExtractFileName(config.DiagnoseFile), ExtractFileName(config.LogFile)}));
    EXPECT_EQ(parts[0].bytes, "s2318845@student.example.nl");
    // The body as the memo's lines, each ended by CR LF, in code page 1252.
    std::string body = std::string(kTemplate) + "\r\nThe Caf\xE9 WiFi drops during exams.";
    for (const char* question : kQuestions)
        body += std::string("\r\n\r\n") + question;
    EXPECT_EQ(parts[1].bytes, body + "\r\n");
    // The document is compared with the file still on disk, so the report code was written into
    // that file before the upload and not just into the request.
    EXPECT_EQ(parts[2].bytes, w.FileBytes(config.DiagnoseFile));
    // The log as saved right before the upload, which then logs its own line; the
    // report's code is its last line, and in the diagnose document.
    const std::string code = CodeSent(w, 0);
    // With an empty code the checks below would look for a shorter text and say less, so the
    // length is made sure of first.
    ASSERT_EQ(code.size(), 9u);
    EXPECT_NE(parts[3].bytes.find("Finished, only 18 steps of 18 needed.\r\n"), std::string::npos);
    EXPECT_TRUE(parts[3].bytes.ends_with(";INFO;SendMail;Report code " + code + "\r\n"));
    EXPECT_EQ(w.Get("labReportCode").caption,
              "Your report code is " + code + ": tell it to the support desk");
    EXPECT_TRUE(ReadOutbox().empty());
    // The log on disk has grown since the upload, so the sent copy can only be its beginning.
    EXPECT_TRUE(w.FileBytes(config.LogFile).starts_with(parts[3].bytes));
    EXPECT_FALSE(FileExists(config.AddressFile)) << "the address file goes after the send";
    EXPECT_EQ(w.UserValue(kKey, "SenderMailAddress"), "s2318845@student.example.nl");
}

// ---- pre-filling and the Send button --------------------------------------------------

TEST(MailPage, PrepareMailTakesTheRememberedAddressAndKeepsATypedDescription) {
    struct Case {
        const char* name;
        std::string own, parent, description;
        std::string address, focus, expectedDescription;
    };
    // The focus goes where something is still to be typed: to the description when an address was
    // found, otherwise to the address. A text already in the description is not replaced by the
    // template.
    const Case cases[] = {
        {"own key first", "own@example.nl", "parent@example.nl", "", "own@example.nl",
         "memDescription", kTemplate},
        {"the parent key as a fallback", "", "parent@example.nl", "", "parent@example.nl",
         "memDescription", kTemplate},
        {"nothing remembered", "", "", "", "", "edMailSender", kTemplate},
        {"a description is kept", "", "", "My screen is black.", "", "edMailSender",
         "My screen is black."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailWindow w;
        // An empty string in the table means that the value is not written at all, so the fallback
        // is tested with the value absent and not merely blank.
        if (!c.own.empty())
            WriteRegistryKey(RegRoot::CurrentUser, kKey, "SenderMailAddress", c.own);
        if (!c.parent.empty())
            WriteRegistryKey(RegRoot::CurrentUser, kParentKey, "SenderMailAddress", c.parent);
        // The text has to be there before the page is shown, because showing the page is what
        // fills in the template when the description is empty.
        w.form.SetText("memDescription", c.description);
        w.window->ShowPage("tabMail");
        EXPECT_EQ(w.Get("edMailSender").text, c.address);
        EXPECT_EQ(w.form.ActiveControl(), c.focus);
        EXPECT_EQ(w.Description(), c.expectedDescription);
    }
}

TEST(MailPage, SendIsEnabledOnlyForADescriptionThatDiffersFromTheTemplate) {
    // After a failed step the template has one more sentence, behind "in class.", so the text that
    // counts as untouched depends on the FailedStep value.
    const std::string failedTemplate =
        "Hi\r\nI used the Morvane because I ran in to issues when using my laptop in an exam or "
        "in class.\r\nPlease examine all the logfiles as the diagnose failed one of the "
        "steps.\r\n\r\nMy issue is:";
    struct Case {
        const char* name;
        std::string failedStep, description;
        bool enabled;
    };
    // Blanks at the end and the kind of line break make no difference, so the template typed with
    // bare line feeds still counts as untouched. The comparison is with the template that fits the
    // current state: the plain one is an ordinary text once a step has failed, and then enables
    // Send.
    const Case cases[] = {
        {"untouched template", "", kTemplate, false},
        {"template with trailing blank lines and spaces", "", std::string(kTemplate) + "  \r\n\r\n",
         false},
        {"template typed with plain line feeds", "",
         "Hi\nI used the Morvane because I ran in to issues when using my laptop in an exam or "
         "in class.\n\nMy issue is:\n",
         false},
        {"empty", "", "", false},
        {"only blanks", "", " \r\n ", false},
        {"something added", "", std::string(kTemplate) + " no sound", true},
        {"another text", "", "Nothing works.", true},
        {"template with the failed step's line", "Getting WiFi details", failedTemplate, false},
        {"the plain template after a failed step", "Getting WiFi details", kTemplate, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailWindow w;
        // Written before the typing, since the change of the description is the moment the
        // button's state is decided. It is written for the cases without a failed step too, as an
        // empty value.
        WriteRegistryKey(RegRoot::CurrentUser, kKey, "FailedStep", c.failedStep);
        w.Type("memDescription", c.description);
        EXPECT_EQ(w.Get("btnSend").enabled, c.enabled);
    }
}

TEST(MailPage, TheTemplateOfARunWithAFailedStepKeepsSendDisabled) {
    MailWindow w;
    WriteRegistryKey(RegRoot::CurrentUser, kKey, "FailedStep", "Getting WiFi details");
    // Showing the page fills in the longer template by itself, so this covers the text the program
    // makes, where the table above covers texts typed by hand.
    w.window->ShowPage("tabMail");
    EXPECT_NE(w.Description().find("as the diagnose failed one of the steps."), std::string::npos);
    EXPECT_FALSE(w.Get("btnSend").enabled);
    w.Tick("chkWiFi");  // a change of the description
    EXPECT_TRUE(w.Get("btnSend").enabled);
}

TEST(MailPage, TheWiFiQuestionsGoAfterAnEmptyLineAndOnlyWhenTicked) {
    MailWindow w;
    // The text already holds the first question, as if the student had copied it.
    w.Type("memDescription", std::string("Slow.\r\n") + kQuestions[1]);
    w.form.SetChecked("chkWiFi", false);
    // The click with the box cleared must leave the text alone.
    w.Click("chkWiFi");
    EXPECT_EQ(w.Description(), std::string("Slow.\r\n") + kQuestions[1]);
    w.Tick("chkWiFi");
    // Each entry is looked for on its own: the question already in the text is skipped, while the
    // heading and the other question are still added at the end.
    EXPECT_EQ(w.Description(), std::string("Slow.\r\n") + kQuestions[1] + "\r\n\r\n" +
                                   kQuestions[0] + "\r\n\r\n" + kQuestions[2]);
}

// ---- refusals ---------------------------------------------------------------------------

TEST(MailPage, AnAddressWithoutAnAtSignAfterItsFirstCharacterIsRefused) {
    struct Case {
        std::string address;
        bool accepted;
    };
    // The rule asks only for an at sign behind at least one character. "@example.nl" has it in
    // first place and is refused, while "a@" passes with nothing after it and "x@y@z" passes with
    // two.
    const Case cases[] = {
        {"", false},  {"student.example.nl", false}, {"@example.nl", false}, {"@", false},
        {"a@", true}, {"s@example.nl", true},        {"x@y@z", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("address \"" + c.address + "\"");
        MailWindow w;
        w.Type("edMailSender", c.address);
        // A description that would be accepted leaves the address as the only ground for a
        // refusal.
        w.Type("memDescription", "My screen is black.");
        w.Click("btnSend");
        EXPECT_EQ(w.Requests().size(), c.accepted ? 1u : 0u);
        EXPECT_EQ(w.DialogTexts(),
                  c.accepted ? std::vector<std::string>{} : std::vector<std::string>{kNoAddress});
        if (!c.accepted) {
            EXPECT_EQ(w.dialogs.shown[0].type, ui::DlgType::Warning);
            EXPECT_FALSE(FileExists(w.window->LocalConfig.BodyFile)) << "nothing is written";
            EXPECT_EQ(w.UserValue(kKey, "SenderMailAddress"), "");
            // The test never opened the mail page, so the window is still on its first page; a
            // refusal does not move it.
            EXPECT_EQ(w.ActivePage(), "tabDiagnose");
        }
        EXPECT_EQ(w.form.ScreenCursor(), ui::Cursor::Default);
    }
}

TEST(MailPage, AnEmptyDescriptionIsRefusedBeforeAnythingIsWritten) {
    MailWindow w;
    w.Type("edMailSender", "s@example.nl");
    w.Type("memDescription", " \r\n ");
    // The handler is called directly because a description of blanks keeps the Send button
    // disabled. The handler has its own check and does not rely on the button.
    w.window->btnSendClick();
    ASSERT_EQ(w.dialogs.shown.size(), 1u);
    EXPECT_EQ(w.dialogs.shown[0].text,
              "Please enter a description of your issue. Without a description this message "
              "will not be send.");
    EXPECT_EQ(w.dialogs.shown[0].type, ui::DlgType::Error);
    EXPECT_TRUE(w.Requests().empty());
    EXPECT_FALSE(FileExists(w.window->LocalConfig.BodyFile));
}

// ---- sending ----------------------------------------------------------------------------

TEST(MailPage, TheSupportMailboxIsSentWithButNotRemembered) {
    MailWindow w;
    // An address from before shows the difference between not remembering the mailbox and clearing
    // the value: it must still be there after the send.
    WriteRegistryKey(RegRoot::CurrentUser, kKey, "SenderMailAddress", "earlier@example.nl");
    w.Type("edMailSender", settings::kSupportMailbox);
    w.Type("memDescription", "Checking a laptop for a student.");
    w.Click("btnSend");
    ASSERT_EQ(w.Requests().size(), 1u);
    EXPECT_EQ(w.Parts(0).at(0).bytes, settings::kSupportMailbox);
    EXPECT_EQ(w.UserValue(kKey, "SenderMailAddress"), "earlier@example.nl");
}

TEST(MailPage, TwoSendsInOneRunBothUploadAndLeaveNoAddressFile) {
    MailWindow w;
    w.Type("edMailSender", "s@example.nl");
    w.Type("memDescription", "First try.");
    w.Click("btnSend");
    const std::string first = w.window->LocalConfig.AddressFile;
    // The first send ended on the close page, so the second starts by going back, as a user would.
    w.window->ShowPage("tabMail");
    w.Type("memDescription", "Second try.");
    w.Click("btnSend");

    ASSERT_EQ(w.Requests().size(), 2u);
    EXPECT_EQ(w.Parts(0).at(1).bytes, "First try.\r\n");
    EXPECT_EQ(w.Parts(1).at(1).bytes, "Second try.\r\n");
    // The laptop's clock stands still, so both carry the same minute.
    EXPECT_EQ(first, std::string(test::kProgramLogFolder) + "20240302-0905.address");
    EXPECT_EQ(w.window->LocalConfig.AddressFile, first);
    // Both sends used this same name, so one check covers the two of them.
    EXPECT_FALSE(FileExists(first));
    EXPECT_EQ(w.ActivePage(), "tabClose");
}

TEST(MailPage, AFailedUploadKeepsThePageForAnotherTry) {
    MailWindow w;
    // The server answers, but with an error status; that counts as a failed send just like no
    // connection would for the user, and the report has to be kept.
    w.reply = [](const test::ServedRequest&) { return test::Answer(500, "Server Error", "no"); };
    w.window->ShowPage("tabMail");
    w.Type("edMailSender", "s@example.nl");
    w.Type("memDescription", "No sound.");
    w.Click("btnSend");

    EXPECT_EQ(w.Requests().size(), 1u);
    ASSERT_EQ(w.DialogTexts().size(), 1u);
    // The code stays in the results after a failure. The next click on Send relies on that to send
    // the same report again under the code the student was already told.
    const std::string code = w.window->DiagnoseResults.ReportCode;
    ASSERT_EQ(code.size(), 9u);
    EXPECT_EQ(CodeSent(w, 0), code);
    // The first line as before, then what happens to the report and its code.
    EXPECT_EQ(w.DialogTexts()[0],
              std::string(kSendFailed) +
                  "\r\rThe report could not be sent now. It is saved on this laptop and will be "
                  "sent by itself when the laptop is online again.\r\rYour report code is " +
                  code +
                  ": tell it to the support desk.\r\rDo you want to save a copy of the report as "
                  "a file now (on a USB stick, for example), to hand in at the support desk?");
    // Yes offers the save dialog (cancelled here: nothing more is shown).
    EXPECT_EQ(w.dialogs.shown[0].buttons, ui::DlgButtons::YesNo);
    EXPECT_EQ(w.ActivePage(), "tabMail");
    EXPECT_FALSE(w.window->DiagnoseResults.IsMailSent);
    // The address file goes after a failed send as well; the copy for the next try is in the
    // outbox.
    EXPECT_FALSE(FileExists(w.window->LocalConfig.AddressFile));
    ExpectPageUsable(w);

    // Kept whole in the outbox: the files as they were sent, the timer running.
    auto outbox = ReadOutbox();
    ASSERT_EQ(outbox.size(), 1u);
    EXPECT_EQ(outbox[0].code, code);
    EXPECT_EQ(outbox[0].damage, "");
    // The loop below uses the outbox index on the sent parts too, so the counts must be equal
    // before it runs.
    ASSERT_EQ(outbox[0].files.size(), w.Parts(0).size());
    for (std::size_t i = 0; i < outbox[0].files.size(); ++i)
        EXPECT_EQ(ReadFileBytes(outbox[0].files[i]), w.Parts(0)[i].bytes) << i;
    EXPECT_TRUE(w.Get("TimerOutbox").enabled);
    EXPECT_TRUE(w.Logged("Report " + code + " could not be sent now; saved in the outbox"));

    // Another try of the same report keeps its code; it goes, and leaves the outbox.
    w.reply = [](const test::ServedRequest&) { return test::Answer(200, "OK", "null"); };
    // The page still holds the address and description, so a click is enough. Its success also
    // takes the waiting copy out of the outbox, or the timer would send the report a second time.
    w.Click("btnSend");
    ASSERT_EQ(w.Requests().size(), 2u);
    EXPECT_EQ(CodeSent(w, 1), code);
    EXPECT_TRUE(ReadOutbox().empty());
    EXPECT_EQ(w.ActivePage(), "tabClose");
    EXPECT_TRUE(w.Visible("labReportCode"));
    EXPECT_EQ(w.Get("labReportCode").caption,
              "Your report code is " + code + ": tell it to the support desk");
    EXPECT_TRUE(w.Logged("Report " + code + " sent"));
    // A report sent is done: the next Send is a new report with a new code.
    EXPECT_EQ(w.window->DiagnoseResults.ReportCode, "");
}

TEST(MailPage, TheOutboxTimerSendsWhatWaitsAndBacksOffWhileTheServerIsAway) {
    MailWindow w;
    w.reply = [](const test::ServedRequest&) { return test::Answer(503, "Unavailable", ""); };
    w.window->ShowPage("tabMail");
    w.Type("edMailSender", "s@example.nl");
    w.Type("memDescription", "No sound.");
    w.Click("btnSend");
    const std::string code = w.window->DiagnoseResults.ReportCode;
    ASSERT_EQ(ReadOutbox().size(), 1u);
    const int first = w.Get("TimerOutbox").interval;
    // Five minutes in milliseconds, 300000. The failed try below doubles it to 600000.
    EXPECT_EQ(first, 5 * 60 * 1000);

    // Still away: one more try, and a longer wait before the next.
    w.Fire("TimerOutbox", ui::Event::Timer);
    EXPECT_EQ(w.Requests().size(), 2u);
    EXPECT_TRUE(w.Get("TimerOutbox").enabled);
    EXPECT_EQ(w.Get("TimerOutbox").interval, 2 * first);
    EXPECT_EQ(ReadOutbox().size(), 1u);

    // Back: the report goes once, the outbox is empty and the timer stops.
    w.reply = [](const test::ServedRequest&) { return test::Answer(200, "OK", "null"); };
    w.Fire("TimerOutbox", ui::Event::Timer);
    ASSERT_EQ(w.Requests().size(), 3u);
    EXPECT_EQ(CodeSent(w, 2), code);
    EXPECT_TRUE(ReadOutbox().empty());
    EXPECT_FALSE(w.Get("TimerOutbox").enabled);
    // The log line has a part between these two texts that is not checked, so it is looked up in
    // two pieces.
    EXPECT_TRUE(w.Logged("Report " + code + " of "));
    EXPECT_TRUE(w.Logged(" sent from the outbox at "));
    // That report arrived: a new Send is a new report.
    EXPECT_EQ(w.window->DiagnoseResults.ReportCode, "");
    // With an empty outbox the timer's handler sends nothing. The count stays at three: the click
    // on Send, the failed try and the one that arrived.
    w.Fire("TimerOutbox", ui::Event::Timer);
    EXPECT_EQ(w.Requests().size(), 3u);
}

TEST(MailPage, ADescriptionOrLogThatCannotBeWrittenSendsNothingAndRestoresThePage) {
    struct Case {
        const char* name;
        bool breakBody;  // else the log file
    };
    for (const Case c : {Case{"body file", true}, Case{"log file", false}}) {
        SCOPED_TRACE(c.name);
        MailWindow w;
        // A reference, so that the changed path below reaches the window and the address file's
        // name, set during the send, can be read afterwards.
        TLConfig& config = w.window->LocalConfig;
        if (c.breakBody) {
            config.BodyFile = "C:\\Gone\\PC-01.body";
        } else {
            // A folder where the log file should be: the log cannot be saved.
            std::filesystem::remove(w.laptop.Native(config.LogFile));
            std::filesystem::create_directories(w.laptop.Native(config.LogFile));
        }
        w.window->ShowPage("tabMail");
        w.Type("edMailSender", "s@example.nl");
        w.Type("memDescription", "No sound.");
        // Sets a known start, so the default cursor found afterwards is what the send left behind.
        w.form.SetScreenCursor(ui::Cursor::Default);
        w.Click("btnSend");

        EXPECT_TRUE(w.Requests().empty());
        ASSERT_FALSE(w.dialogs.shown.empty());
        // The last dialog is the one that counts: a log that cannot be written may bring up a
        // message of its own before it.
        const auto& shown = w.dialogs.shown.back();
        EXPECT_TRUE(shown.text.starts_with(kNotSaved)) << shown.text;
        EXPECT_NE(shown.text.find("Cannot open file"), std::string::npos) << shown.text;
        EXPECT_EQ(shown.type, ui::DlgType::Error);
        EXPECT_EQ(w.ActivePage(), "tabMail");
        EXPECT_FALSE(w.window->DiagnoseResults.IsMailSent);
        ExpectPageUsable(w);
        EXPECT_TRUE(w.Logged("ERROR;SendMail;FileError; Cannot open file"));
        if (!c.breakBody) {
            // An empty name would make the check for a removed file pass without saying anything.
            ASSERT_FALSE(config.AddressFile.empty());
            EXPECT_FALSE(FileExists(config.AddressFile)) << "the address file was removed";
        }
    }
}

// ---- the automatic report of a spare laptop ---------------------------------------------

constexpr const char* kSparesConfig =
    "[diagnose]\r\nVersion=1.0.21.3\r\nLogLevel=7\r\nAutoUpdate=0\r\n"
    "[Spares]\r\nSparesLabel=PC-\r\nSendReport=1\r\n";

TEST(MailPage, ASpareLaptopReportsOnceAtClose) {
    // The sender is built from the prefix, the laptop's location and the mail domain. The location
    // goes in as it is, with its space, and must match the one set on the results below.
    const std::string sender =
        std::string(settings::kSparesSenderPrefix) + "Library 2.14@" + settings::kSparesMailDomain;
    const std::string body =
        "Please examin the attached log for troubleshooting this spare laptop (PC-01) "
        "configuration\r\n";
    struct Case {
        const char* name;
        std::string serverConfig;
        bool sentByHand;
        std::size_t requests;
        std::string address, body;
    };
    // Two cases expect one request, for different reasons: in the first it is the automatic
    // report, in the second the one sent by hand, with nothing added at close. The address and
    // body tell which of them the server got.
    const Case cases[] = {
        {"nothing sent yet", kSparesConfig, false, 1, sender, body},
        {"already sent by hand", kSparesConfig, true, 1, "s@example.nl", "By hand.\r\n"},
        {"the server asks for no report", "[Spares]\r\nSparesLabel=PC-\r\nSendReport=0\r\n", false,
         0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailWindow w(test::kSmallProfile, c.serverConfig);
        // On a laptop not taken for a spare, the case that expects no request would pass for the
        // wrong reason.
        ASSERT_TRUE(w.window->LocalConfig.IsSparesUpdater);
        w.window->DiagnoseResults.Location = "Library 2.14";
        if (c.sentByHand) {
            w.Type("edMailSender", "s@example.nl");
            w.Type("memDescription", "By hand.");
            w.Click("btnSend");
        }
        // The close is what starts the automatic report; it needs no visit to the mail page and no
        // typed address.
        w.Fire(ui::kMainFormName, ui::Event::Close);

        ASSERT_EQ(w.Requests().size(), c.requests);
        if (c.requests == 1) {
            const auto parts = w.Parts(0);
            ASSERT_GE(parts.size(), 2u);
            EXPECT_EQ(parts[0].bytes, c.address);
            EXPECT_EQ(parts[1].bytes, c.body);
            EXPECT_TRUE(w.window->DiagnoseResults.IsMailSent);
        }
        // Whether or not a report goes out, the close stays silent.
        EXPECT_TRUE(w.dialogs.shown.empty());
    }
}

TEST(MailPage, AFailedSpareLaptopReportIsShownAndTheCloseGoesOn) {
    MailWindow w(test::kSmallProfile, kSparesConfig);
    w.reply = [](const test::ServedRequest&) { return test::Answer(500, "Server Error", ""); };
    // A value for the close to clear, so the last check can tell that the closing work was still
    // done after the failed send.
    WriteRegistryKey(RegRoot::CurrentUser, kParentKey, "LastStep", "Getting OS information");
    w.Fire(ui::kMainFormName, ui::Event::Close);

    EXPECT_EQ(w.Requests().size(), 1u);
    ASSERT_EQ(w.DialogTexts().size(), 1u);
    // Only the start is compared, because the rest of the message contains the report's code.
    EXPECT_TRUE(w.DialogTexts()[0].starts_with(std::string(kSendFailed) + "\r\r"));
    // Kept for the next start.
    ASSERT_EQ(ReadOutbox().size(), 1u);
    // The copy in the outbox has the code the server already saw, so a later try is the same
    // report and not a new one.
    EXPECT_EQ(ReadOutbox()[0].code, CodeSent(w, 0));
    EXPECT_TRUE(w.window->CloseRequested);
    EXPECT_EQ(w.UserValue(kParentKey, "LastStep"), "") << "the close tidied the parent key";
}

}  // namespace
}  // namespace mv
