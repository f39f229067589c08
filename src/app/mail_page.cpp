// The Mail page: the sender's address and the issue description, the WiFi questions,
// the send action that writes the report files and uploads them, and the automatic
// report a spare laptop sends when the window closes.
#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/registry_values.h"
#include "build_settings.h"
#include "core/files.h"
#include "core/outbox.h"
#include "core/registry.h"
#include "core/report.h"
#include "core/text.h"
#include "core/utils.h"
#include "core/windows.h"
#include "ui/dialogs.h"
#include "ui/scoped_flag.h"

namespace mv::app {

namespace {

using ui::Event;

using values::kParentKey;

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

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text.append(i == 0 ? "" : "\r\n").append(lines[i]);
    return text;
}

// At least one character before an at-sign; no further syntax check.
bool IsValidSender(std::string_view address) {
    const std::size_t at = address.find('@');
    return at != std::string_view::npos && at > 0;
}

// The page while a report is being sent: Send and Previous disabled, the waiting text
// shown. Restored whatever way the send ends.
class SendingState {
  public:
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

bool IsQueued(const std::string& code) {
    const auto entries = ReadOutbox();
    return !code.empty() && std::any_of(entries.begin(), entries.end(), [&](const auto& e) {
        return e.code == code && e.damage.empty();
    });
}

std::string CodeSentence(const std::string& code) {
    return "Your report code is " + code + ": tell it to the support desk";
}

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
    PrepareMailHook = [this] { PrepareMail(); };
    AutomaticSparesReport = [this] { SendSparesReport(); };
}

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

void TfrmMain::PrepareMail() {
    if (form.Get("edMailSender").text.empty())
        form.SetText("edMailSender", ReadRegistryKey(RegRoot::CurrentUser, LocalConfig.RegistryKey,
                                                     values::kSenderMailAddress));
    if (form.Get("edMailSender").text.empty())
        form.SetText("edMailSender",
                     ReadRegistryKey(RegRoot::CurrentUser, kParentKey, values::kSenderMailAddress));
    if (Trim(form.Get("memDescription").text).empty()) {
        std::vector<std::string> lines;
        BaseMailText(lines, ReadRegistryKey(RegRoot::CurrentUser, LocalConfig.RegistryKey,
                                            values::kFailedStep));
        SetDescription(lines);
    }
    form.SetFocus(form.Get("edMailSender").text.empty() ? "edMailSender" : "memDescription");
}

void TfrmMain::memDescriptionChange() {
    std::vector<std::string> lines;
    BaseMailText(
        lines, ReadRegistryKey(RegRoot::CurrentUser, LocalConfig.RegistryKey, values::kFailedStep));
    // Compared line by line, so a description typed with other line breaks is the same.
    const std::string description = Trim(JoinLines(SplitLines(form.Get("memDescription").text)));
    form.SetEnabled("btnSend", !description.empty() && description != Trim(JoinLines(lines)));
}

void TfrmMain::chkWiFiClick() {
    if (!form.Get("chkWiFi").checked)
        return;
    for (std::string_view question : kWiFiQuestions) {
        if (form.Get("memDescription").text.find(question) != std::string::npos)
            continue;
        std::vector<std::string> lines = SplitLines(form.Get("memDescription").text);
        lines.emplace_back("");
        lines.emplace_back(question);
        SetDescription(lines);
    }
}

void TfrmMain::btnSendClick() {
    if (Trim(form.Get("memDescription").text).empty()) {
        ui::Dialogs().MessageDlg(kNoDescription, ui::DlgType::Error, ui::DlgButtons::OK);
        return;
    }
    std::string writeFailure;
    {
        const ui::ScopedCursor cursor(form, ui::Cursor::HourGlass);
        const std::string address = form.Get("edMailSender").text;
        if (!IsValidSender(address)) {
            ui::Dialogs().MessageDlg(kNoAddress, ui::DlgType::Warning, ui::DlgButtons::OK);
            return;
        }
        writeFailure = SendReport(address);
    }
    // Told once the page is usable again.
    if (!writeFailure.empty())
        ui::Dialogs().MessageDlg(std::string(kNotSaved) + "\r" + writeFailure, ui::DlgType::Error,
                                 ui::DlgButtons::OK);
}

std::string TfrmMain::SendReport(const std::string& address) {
    SendingState sending(form);
    const ui::ScopedFlag busy(sendingReport_);
    if (address != settings::kSupportMailbox)
        WriteRegistryKey(RegRoot::CurrentUser, LocalConfig.RegistryKey, values::kSenderMailAddress,
                         address);
    // One code for every try of this report, so the server keeps it once.
    if (DiagnoseResults.ReportCode.empty()) {
        try {
            DiagnoseResults.ReportCode = NewReportCode();
        } catch (const std::exception& e) {
            Log(logError, "SendMail", FailureText(e));
        }
    }
    const std::string code = DiagnoseResults.ReportCode;
    Log(logInfo, "SendMail", "Report code " + code);
    if (!SaveDiagnoseAsJSON())
        Log(logInfo, "SendMail", "Failed to create the diagnostic data file.");
    std::string writeFailure;
    try {
        // Without the description or the log there is no report worth sending.
        SaveBodyFile(LocalConfig, SplitLines(form.Get("memDescription").text));
        if (!CreateAddressFile(LocalConfig, address))
            Log(logInfo, "SendMail", "Failed to create the address file.");
        logView_.SaveToFile(LocalConfig.LogFile);
    } catch (const std::exception& e) {
        writeFailure = e.what();
        // Into the view only: the log file may be what failed.
        LocalConfig.LogLevel =
            LogToFile("", logError, LocalConfig.LogLevel, "SendMail", FailureText(e));
    }
    if (writeFailure.empty() && FileExists(LocalConfig.LogFile)) {
        if (SendAndKeep(code)) {
            Log(logInfo, "SendMail", "Report " + code + " sent");
            DiagnoseResults.IsMailSent = true;
            DiagnoseResults.ReportCode.clear();  // the next Send is a new report
            form.SetCaption("labReportCode", CodeSentence(code));
            form.SetVisible("labReportCode", !code.empty());
            ShowPage("tabClose");
        } else {
            const bool queued = IsQueued(code);
            if (queued) {
                Log(logInfo, "Outbox",
                    "Report " + code +
                        " could not be sent now; saved in the outbox, it is sent when the server "
                        "can be reached");
                KeepOutboxWithinBounds(LocalConfig, code);
                StartOutboxTimer(false);
            }
            std::string text(kSendFailed);
            text += "\r\r" + std::string(queued ? kQueued : kNotQueued);
            if (!code.empty())
                text += "\r\r" + CodeSentence(code) + ".";
            ui::Dialogs().MessageDlg(text, ui::DlgType::Error, ui::DlgButtons::OK);
        }
    }
    DeleteAddressFile(LocalConfig);
    return writeFailure;
}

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
    if (!SendReportFiles(LocalConfig, files))
        return false;
    if (kept)
        RemoveQueuedReport(code);
    return true;
}

void TfrmMain::SendSparesReport() {
    form.SetText("edMailSender", settings::kSparesSenderPrefix + DiagnoseResults.Location + "@" +
                                     settings::kSparesMailDomain);
    SetDescription({"Please examin the attached log for troubleshooting this spare laptop (" +
                    ComputerName() + ") configuration"});
    // The window closes whatever the send did; a failure is shown and the close goes on.
    ui::Form::Dispatch([this] { btnSendClick(); });
}

}  // namespace mv::app
