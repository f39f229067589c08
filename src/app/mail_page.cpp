// The Mail page: the sender's address and the issue description, the WiFi questions,
// the send action that writes the report files and uploads them, and the automatic
// report a spare laptop sends when the window closes.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/registry_values.h"
#include "build_settings.h"
#include "core/files.h"
#include "core/outbox.h"
#include "core/registry.h"
#include "core/report.h"
#include "core/report_copy.h"
#include "core/text.h"
#include "core/utils.h"
#include "core/windows.h"
#include "platform/platform.h"
#include "platform/shell.h"
#include "ui/dialogs.h"
#include "ui/scoped_flag.h"

namespace mv::app {

namespace {

using ui::Event;

using values::kParentKey;

// The heading line is handled like the questions: chkWiFiClick looks for each text literally in
// the description and adds the ones it does not find. The text itself is therefore the mark that
// it was added before.
constexpr std::string_view kWiFiQuestions[] = {
    "Please answer these questions:",
    "Did you use Eduroam WiFi with this laptop in the building you had your exam outside the "
    "exam period?",
    "Did you experience WiFi issues with this laptop in class before?",
};

constexpr std::string_view kNoDescription =
    "Please enter a description of your issue. Without a description this message will not be "
    "send.";
constexpr std::string_view kNoAddress = "You forgot to enter an e-mail address.";
constexpr std::string_view kSendFailed = "Sending of the logfiles failed!";
constexpr std::string_view kQueued =
    "The report could not be sent now. It is saved on this laptop and will be sent by itself "
    "when the laptop is online again.";
constexpr std::string_view kNotQueued =
    "The report could not be saved on this laptop either. Please send it again when the laptop "
    "is online, or ask the support desk for help.";
constexpr std::string_view kNotSaved =
    "The report could not be saved, so nothing was sent. Please try again, or ask the support "
    "desk for help.";

constexpr std::string_view kOfferCopy =
    "Do you want to save a copy of the report as a file now (on a USB stick, for example), to "
    "hand in at the support desk?";
constexpr std::string_view kSaveTitle = "Save the report as a file";
constexpr std::string_view kCopySaved = "The report is saved as ";
constexpr std::string_view kCopyHandIn =
    "Hand this file in at the support desk and tell them your report code: ";
constexpr std::string_view kCopyFailed = "The report could not be saved as a file: ";
constexpr std::string_view kCopyTryElsewhere =
    "Please choose another place (another USB stick, for example), or ask the support desk "
    "for help.";
constexpr std::string_view kNothingToSave =
    "There is no report to save yet: please run the analysis first.";

// The separator goes before each line but the first, so nothing trails: {"a", "b"} gives "a\r\nb"
// and an empty list gives "". memDescriptionChange relies on this to bring two texts into the same
// form before comparing them.
std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text.append(i == 0 ? "" : "\r\n").append(lines[i]);
    return text;
}

// At least one character before an at-sign; no further syntax check.
bool IsValidSender(std::string_view address) {
    const std::size_t at = address.find('@');
    // The first at-sign decides: "@school" has it at position 0 and fails, while "a@" passes.
    return at != std::string_view::npos && at > 0;
}

// The page while a report is being sent: Send and Previous disabled, the waiting text
// shown. Restored whatever way the send ends.
class SendingState {
  public:
    // Keeps a reference to the form, so it must end before the form does. Its end does not bring
    // back the earlier state: it enables both buttons and hides the text, however they stood
    // before.
    explicit SendingState(ui::Form& form) : form_(form) { Set(true); }
    ~SendingState() { Set(false); }
    SendingState(const SendingState&) = delete;
    SendingState& operator=(const SendingState&) = delete;

  private:
    void Set(bool sending) {
        form_.SetEnabled("btnSend", !sending);
        form_.SetEnabled("btnPrevMail", !sending);
        form_.SetVisible("labSending", sending);
    }
    ui::Form& form_;
};

// The whole outbox entry of the report `code`, if it waits there.
std::optional<OutboxEntry> QueuedEntry(const std::string& code) {
    // A report without a code cannot be told from another one, so it counts as not queued.
    if (code.empty())
        return std::nullopt;
    // A damaged entry is passed over. The callers then treat the report as not waiting and build
    // its file list afresh instead of taking it from the outbox.
    for (OutboxEntry& entry : ReadOutbox())
        if (entry.code == code && entry.damage.empty())
            return std::move(entry);
    return std::nullopt;
}

// Zero-padded to 16 characters, as in "2031-04-07 09:05", so the buffer has room to spare for the
// terminating null.
std::string LocalMinute() {
    const platform::LocalTime t = platform::Current().clock->Now();
    char text[24];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute);
    return text;
}

// Ends without a full stop on purpose: labReportCode shows the sentence as it is, and the failure
// message in SendReport adds the stop itself.
std::string CodeSentence(const std::string& code) {
    return "Your report code is " + code + ": tell it to the support desk";
}

// SendReport and mnuSaveReportClick both end with this, so the sender's address does not stay
// behind in a file of its own. An empty path or an absent file is passed over.
void DeleteAddressFile(const TLConfig& config) {
    if (!config.AddressFile.empty() && FileExists(config.AddressFile))
        DeleteFileAt(config.AddressFile);
}

}  // namespace

void TfrmMain::WireMailPage() {
    form.On("btnSend", Event::Click, [this] { btnSendClick(); });
    form.On("chkWiFi", Event::Click, [this] { chkWiFiClick(); });
    form.On("memDescription", Event::Change, [this] { memDescriptionChange(); });
    form.On("mnuMailEventsShort", Event::Click, [this] { mnuMailEventsShortClick(); });
    form.On("mnuMailEventsLong", Event::Click, [this] { mnuMailEventsLongClick(); });
    form.On("mnuSchoolyearLogs", Event::Click, [this] { mnuSchoolyearLogsClick(); });
    form.On("mnuWifiLogs", Event::Click, [this] { mnuWifiLogsClick(); });
    form.On("TimerOutbox", Event::Timer, [this] { TimerOutboxTimer(); });
    form.On("mnuSaveReport", Event::Click, [this] { mnuSaveReportClick(); });
    // These two are called from outside the page: PageControlChange runs the first when tabMail
    // becomes the active page, FormClose the second for a spare laptop. Both test for an empty
    // function first, so the window also works before they are set.
    PrepareMailHook = [this] { PrepareMail(); };
    AutomaticSparesReport = [this] { SendSparesReport(); };
}

// Replaces whatever the list held. The failed step is only tested for being empty; its text does
// not get into the mail. PrepareMail uses the result as the starting text and memDescriptionChange
// as the text that does not count as a description, so both pass the failed step read from the
// same registry value.
void TfrmMain::BaseMailText(std::vector<std::string>& lstText, std::string_view strFailedStep) {
    lstText.clear();
    lstText.emplace_back("Hi");
    lstText.emplace_back(
        "I used the Morvane because I ran in to issues when using my laptop in an exam or in "
        "class.");
    if (!strFailedStep.empty())
        lstText.emplace_back(
            "Please examine all the logfiles as the diagnose failed one of the steps.");
    lstText.emplace_back("");
    lstText.emplace_back("My issue is:");
}

void TfrmMain::SetDescription(const std::vector<std::string>& lines) {
    form.SetText("memDescription", JoinLines(lines));
    // A memo reports every change, also one the program makes.
    memDescriptionChange();
}

// Runs each time the Mail page is shown, so it fills only what is still empty and leaves the
// user's typing alone. The address comes from the program's own key first and from the parent key
// when that has none.
void TfrmMain::PrepareMail() {
    if (form.Get("edMailSender").text.empty())
        form.SetText("edMailSender", ReadRegistryKey(RegRoot::CurrentUser, LocalConfig.RegistryKey,
                                                     values::kSenderMailAddress));
    if (form.Get("edMailSender").text.empty())
        form.SetText("edMailSender",
                     ReadRegistryKey(RegRoot::CurrentUser, kParentKey, values::kSenderMailAddress));
    // A description of blanks alone counts as empty and is replaced by the standard text.
    // SetDescription then leaves btnSend disabled, because that text is still unchanged.
    if (Trim(form.Get("memDescription").text).empty()) {
        std::vector<std::string> lines;
        BaseMailText(lines, ReadRegistryKey(RegRoot::CurrentUser, LocalConfig.RegistryKey,
                                            values::kFailedStep));
        SetDescription(lines);
    }
    // The cursor goes to the first field that still needs the user: the address when no key held
    // one, otherwise the description.
    form.SetFocus(form.Get("edMailSender").text.empty() ? "edMailSender" : "memDescription");
}

void TfrmMain::memDescriptionChange() {
    std::vector<std::string> lines;
    BaseMailText(
        lines, ReadRegistryKey(RegRoot::CurrentUser, LocalConfig.RegistryKey, values::kFailedStep));
    // Compared line by line, so a description typed with other line breaks is the same.
    const std::string description = Trim(JoinLines(SplitLines(form.Get("memDescription").text)));
    // The standard text alone does not enable Send, nor does adding blanks around it, because both
    // sides are trimmed. Typing "no sound" after "My issue is:" makes the texts differ and enables
    // it.
    form.SetEnabled("btnSend", !description.empty() && description != Trim(JoinLines(lines)));
}

// Only ticking the box does something; clearing it leaves the questions, and any answers typed
// under them, in place.
void TfrmMain::chkWiFiClick() {
    if (!form.Get("chkWiFi").checked)
        return;
    for (std::string_view question : kWiFiQuestions) {
        // The description is read again in every round, because SetDescription replaced it in the
        // round before. Ticking the box a second time finds the texts and adds nothing.
        if (form.Get("memDescription").text.find(question) != std::string::npos)
            continue;
        std::vector<std::string> lines = SplitLines(form.Get("memDescription").text);
        lines.emplace_back("");
        lines.emplace_back(question);
        SetDescription(lines);
    }
}

void TfrmMain::btnSendClick() {
    // Checked here although btnSend is disabled for an empty description: SendSparesReport calls
    // this handler directly, without the button.
    if (Trim(form.Get("memDescription").text).empty()) {
        ui::Dialogs().MessageDlg(kNoDescription, ui::DlgType::Error, ui::DlgButtons::OK);
        return;
    }
    std::string writeFailure;
    {
        // Lives in a block of its own so that the hourglass is gone before the message about a
        // write failure is shown.
        const ui::ScopedCursor cursor(form, ui::Cursor::HourGlass);
        const std::string address = form.Get("edMailSender").text;
        if (!IsValidSender(address)) {
            ui::Dialogs().MessageDlg(kNoAddress, ui::DlgType::Warning, ui::DlgButtons::OK);
            return;
        }
        // The result covers the writing of the files only. A failed upload is reported inside
        // SendReport and comes back here as an empty string.
        writeFailure = SendReport(address);
    }
    // Told once the page is usable again.
    if (!writeFailure.empty())
        ui::Dialogs().MessageDlg(std::string(kNotSaved) + "\r" + writeFailure, ui::DlgType::Error,
                                 ui::DlgButtons::OK);
}

// Returns an empty string on success, otherwise the reason why the description or the log could
// not be written. SendReport and mnuSaveReportClick both use it and go no further with the report
// after a failure.
std::string TfrmMain::WriteReportFiles(const std::string& address) {
    // One code for every try of this report, so the server keeps it once.
    if (DiagnoseResults.ReportCode.empty()) {
        try {
            // When this throws, the code stays empty and the writing goes on. SendAndKeep then
            // uploads without queueing, and mnuSaveReportClick refuses to save a copy.
            DiagnoseResults.ReportCode = NewReportCode();
        } catch (const std::exception& e) {
            Log(logError, "SendMail", FailureText(e));
        }
    }
    Log(logInfo, "SendMail", "Report code " + DiagnoseResults.ReportCode);
    // The diagnostic data and the address file may each fail with no more than a log line; the
    // report is still sent without them.
    if (!SaveDiagnoseAsJSON())
        Log(logInfo, "SendMail", "Failed to create the diagnostic data file.");
    std::string writeFailure;
    try {
        // Without the description or the log there is no report worth sending.
        SaveBodyFile(LocalConfig, SplitLines(form.Get("memDescription").text));
        if (!CreateAddressFile(LocalConfig, address))
            Log(logInfo, "SendMail", "Failed to create the address file.");
        // Saved last of the report files, so that the log also holds the lines written by the
        // steps above, the report code among them.
        logView_.SaveToFile(LocalConfig.LogFile);
    } catch (const std::exception& e) {
        writeFailure = e.what();
        // Into the view only: the log file may be what failed.
        LocalConfig.LogLevel =
            LogToFile("", logError, LocalConfig.LogLevel, "SendMail", FailureText(e));
    }
    return writeFailure;
}

std::string TfrmMain::SendReport(const std::string& address) {
    // An optional, so that the failure branch can end the sending state before its message while
    // the other paths leave it to the end of the function.
    std::optional<SendingState> sending(std::in_place, form);
    // Stays set until the function returns, also while messages are open, and makes
    // mnuSaveReportClick do nothing in that time.
    const ui::ScopedFlag busy(sendingReport_);
    // Any other address is remembered for the next PrepareMail, before the upload is tried, so a
    // failed send does not lose it.
    if (address != settings::kSupportMailbox)
        WriteRegistryKey(RegRoot::CurrentUser, LocalConfig.RegistryKey, values::kSenderMailAddress,
                         address);
    const std::string writeFailure = WriteReportFiles(address);
    // A copy, because the success branch clears DiagnoseResults.ReportCode while the code is still
    // needed for the label.
    const std::string code = DiagnoseResults.ReportCode;
    if (writeFailure.empty() && FileExists(LocalConfig.LogFile)) {
        if (SendAndKeep(code)) {
            Log(logInfo, "SendMail", "Report " + code + " sent");
            // Keeps FormClose from sending the automatic report of a spare laptop on top of this
            // one.
            DiagnoseResults.IsMailSent = true;
            DiagnoseResults.ReportCode.clear();  // the next Send is a new report
            form.SetCaption("labReportCode", CodeSentence(code));
            form.SetVisible("labReportCode", !code.empty());
            form.SetVisible("pnlReportCode", !code.empty());
            ShowPage("tabClose");
        } else {
            // The outbox itself is asked whether the report waits there. The answer selects the
            // text the user gets and, further down, the files for the copy.
            const std::optional<OutboxEntry> queued = QueuedEntry(code);
            if (queued) {
                Log(logInfo, "Outbox",
                    "Report " + code +
                        " could not be sent now; saved in the outbox, it is sent when the server "
                        "can be reached");
                KeepOutboxWithinBounds(LocalConfig, code);
                StartOutboxTimer(false);
            }
            // The page is usable again behind the message: the send has ended.
            sending.reset();
            std::string text(kSendFailed);
            text += "\r\r" + std::string(queued ? kQueued : kNotQueued);
            if (!code.empty())
                text += "\r\r" + CodeSentence(code) + ".";
            // A copy to hand in needs a code the server can file it by.
            const bool offer = !code.empty();
            if (offer)
                text += "\r\r" + std::string(kOfferCopy);
            // Without a code the box has only an OK button, so the answer cannot be Yes and no
            // copy is made.
            if (ui::Dialogs().MessageDlg(text, ui::DlgType::Error,
                                         offer ? ui::DlgButtons::YesNo : ui::DlgButtons::OK) ==
                ui::DlgAnswer::Yes) {
                // Exactly what waits in the outbox, or what the upload took.
                std::vector<std::string> files;
                try {
                    files = queued ? queued->files : ReportFiles(LocalConfig, DiagnoseResults);
                } catch (const std::exception& e) {
                    Log(logError, "SaveReport", FailureText(e));
                }
                SaveReportAsFile(code, files);
            }
        }
    }
    // Only now, because the upload and the copy above work from the report's files on disk.
    DeleteAddressFile(LocalConfig);
    return writeFailure;
}

// Tells the user the outcome itself and returns nothing; a cancelled dialog is only logged. The
// callers pass the file list ready-made, so the copy holds the same files whether they come from
// the outbox or were just written.
void TfrmMain::SaveReportAsFile(const std::string& code, const std::vector<std::string>& files) {
    const std::optional<std::string> target =
        platform::Current().shell->SaveFileDialog(kSaveTitle, ReportCopyFileName(code), ".zip");
    if (!target) {
        Log(logInfo, "SaveReport",
            "Report " + code + " not saved as a file: the dialog was cancelled");
        return;
    }
    const ReportCopyFacts facts{code, LocalMinute(), ComputerName(),
                                "Morvane " + GetApplicationVersion("", 4)};
    try {
        // Declared inside the try block, so the normal cursor is back before the catch block opens
        // its message.
        const ui::ScopedCursor cursor(form, ui::Cursor::HourGlass);
        SaveReportCopy(facts, files, *target);
    } catch (const std::exception& e) {
        Log(logError, "SaveReport",
            "Report " + code + " could not be saved as " + *target + ": " + FailureText(e));
        ui::Dialogs().MessageDlg(
            std::string(kCopyFailed) + e.what() + ".\r\r" + std::string(kCopyTryElsewhere),
            ui::DlgType::Error, ui::DlgButtons::OK);
        return;
    }
    Log(logInfo, "SaveReport", "Report " + code + " saved as " + *target);
    ui::Dialogs().MessageDlg(
        std::string(kCopySaved) + *target + ".\r\r" + std::string(kCopyHandIn) + code + ".",
        ui::DlgType::Information, ui::DlgButtons::OK);
}

void TfrmMain::mnuSaveReportClick() {
    // The flag is set by a running send and, further down, by this handler itself, so a second
    // click cannot write the report files while they are in use.
    if (sendingReport_)
        return;
    // One of the three is enough to go on: a report code, a diagnose document on disk or result
    // lines in memory.
    if (DiagnoseResults.ReportCode.empty() && !FileExists(LocalConfig.DiagnoseFile) &&
        lstResultsText.empty()) {
        ui::Dialogs().MessageDlg(kNothingToSave, ui::DlgType::Information, ui::DlgButtons::OK);
        return;
    }
    // The report that waits in the outbox as it is; otherwise its files as Send writes them.
    if (const auto entry = QueuedEntry(DiagnoseResults.ReportCode)) {
        // This path writes no report files, so it returns without the clean-up at the end.
        SaveReportAsFile(entry->code, entry->files);
        return;
    }
    const ui::ScopedFlag busy(sendingReport_);
    const std::string address = form.Get("edMailSender").text;
    // Unlike Send, saving does not insist on a sender: an address that fails the check is passed
    // on as empty.
    std::string writeFailure = WriteReportFiles(IsValidSender(address) ? address : "");
    std::vector<std::string> files;
    if (writeFailure.empty()) {
        try {
            files = ReportFiles(LocalConfig, DiagnoseResults);
        } catch (const std::exception& e) {
            writeFailure = e.what();
            Log(logError, "SaveReport", FailureText(e));
        }
    }
    // Worded without a capital or a full stop, because the message below puts it after kCopyFailed
    // and adds the stop.
    if (writeFailure.empty() && DiagnoseResults.ReportCode.empty())
        writeFailure = "the report has no code";
    if (writeFailure.empty()) {
        SaveReportAsFile(DiagnoseResults.ReportCode, files);
    } else {
        Log(logError, "SaveReport", "The report could not be saved as a file: " + writeFailure);
        ui::Dialogs().MessageDlg(
            std::string(kCopyFailed) + writeFailure + ".\r\r" + std::string(kCopyTryElsewhere),
            ui::DlgType::Error, ui::DlgButtons::OK);
    }
    DeleteAddressFile(LocalConfig);
}

// True only when the upload succeeded. The order is queue, upload, remove: taking the entry out
// before the upload has succeeded would lose the report if the program stopped in between.
bool TfrmMain::SendAndKeep(const std::string& code) {
    std::vector<std::string> files;
    try {
        files = ReportFiles(LocalConfig, DiagnoseResults);
    } catch (const std::exception& e) {
        Log(logError, "SendMail", FailureText(e));
        return false;
    }
    // Kept before it goes: whatever becomes of the upload (or of the program while it
    // waits), the report is not lost.
    const bool kept = !code.empty() && !files.empty() && QueueReport(LocalConfig, code, files);
    // On failure the queued entry is left where it is, and SendReport finds it through
    // QueuedEntry.
    if (!SendReportFiles(LocalConfig, files))
        return false;
    if (kept)
        RemoveQueuedReport(code);
    return true;
}

// Fills in the page as a user would and then takes the normal send path, including its checks. The
// address is put together around an at-sign and the description is never empty, which is what
// btnSendClick asks for.
void TfrmMain::SendSparesReport() {
    form.SetText("edMailSender", settings::kSparesSenderPrefix + DiagnoseResults.Location + "@" +
                                     settings::kSparesMailDomain);
    SetDescription({"Please examin the attached log for troubleshooting this spare laptop (" +
                    ComputerName() + ") configuration"});
    // The window closes whatever the send did; a failure is shown and the close goes on.
    ui::Form::Dispatch([this] { btnSendClick(); });
}

}  // namespace mv::app
