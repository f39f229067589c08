// The software actions of the main window: Schoolyear's re-install, removal and online
// test, the tool's own update and removal, and the spare laptop's extra browser.
#include <string>

#include "app/main_window.h"
#include "core/browsers.h"
#include "core/schoolyear.h"
#include "core/text.h"
#include "core/tool_update.h"
#include "platform/platform.h"
#include "platform/shell.h"
#include "ui/dialogs.h"

namespace mv::app {

namespace {

using ui::Cursor;
using ui::Event;

constexpr std::string_view kSendIssue = "Please use the mail option to send in the issue.";

void ShowError(std::string_view text) {
    ui::Dialogs().MessageDlg(text, ui::DlgType::Error, ui::DlgButtons::OK);
}

bool Confirmed(std::string_view question) {
    return ui::Dialogs().MessageDlg(question, ui::DlgType::Confirmation,
                                    ui::DlgButtons::OKCancel) == ui::DlgAnswer::OK;
}

// Only a web address is handed to the shell: it opens whatever it is given, programs
// included.
bool IsWebAddress(std::string_view url) {
    return StartsText(url, "http://") || StartsText(url, "https://");
}

}  // namespace

void TfrmMain::WireSoftwareActions() {
    for (const char* button : {"btnSchoolyearReinstall", "btnSparesSchoolyear", "btnExtraEduroam"})
        form.On(button, Event::Click, [this] { btnSchoolyearReinstallClick(); });
    form.On("btnSchoolyearUninstall", Event::Click, [this] { btnSchoolyearUninstallClick(); });
    for (const char* test : {"btnSchoolyearTest", "mnuSchoolyearTryout"})
        form.On(test, Event::Click, [this] { mnuSchoolyearTryoutClick(); });
    form.On("btnExtraUpdate", Event::Click, [this] { btnExtraUpdateClick(); });
    for (const char* remove : {"btnExtraUninstall", "mnuExtraUninstall"})
        form.On(remove, Event::Click, [this] { btnExtraUninstallClick(); });
    form.On("btnSparesBrowser", Event::Click, [this] { btnSparesBrowserClick(); });
}

// ---- Schoolyear

void TfrmMain::btnSchoolyearReinstallClick() {
    const ui::ScopedCursor cursor(form, Cursor::HourGlass);
    // A known installation goes first, whatever the answer to the question below.
    if (!LocalConfig.SchoolyearUninstall.empty()) {
        Log(logInfo, "SchoolyearReinstall", "Started uninstall");
        SchoolyearUninstall(LocalConfig, RemoteConfig, DiagnoseResults);
    }
    // A spare laptop is prepared without questions.
    const bool install = LocalConfig.IsSparesUpdater ||
                         Confirmed(
                             "When you click OK the latest version of Schoolyear is downloaded and "
                             "installed.\r\nThe download may take a while, please be patient.");
    if (install) {
        form.SetScreenCursor(Cursor::HourGlass);
        if (UpdateSchoolyear(LocalConfig, RemoteConfig, DiagnoseResults)) {
            Log(logInfo, "SchoolyearReinstall", "Installed");
        } else {
            Log(logError, "SchoolyearReinstall", "Installation failed");
            ShowError("The installation of Schoolyear failed. \r\n" + std::string(kSendIssue));
        }
    }
    CheckSchoolyearStatus(LocalConfig, RemoteConfig, DiagnoseResults);
    EvaluateSchoolyear();
}

void TfrmMain::btnSchoolyearUninstallClick() {
    const ui::ScopedCursor cursor(form, Cursor::HourGlass);
    if (Confirmed("Are you sure you want to un-install the Schoolyear application?")) {
        Log(logInfo, "SchoolyearUninstall", "User chose to uninstall Schoolyear");
        SchoolyearUninstall(LocalConfig, RemoteConfig, DiagnoseResults);
    }
    CheckSchoolyearStatus(LocalConfig, RemoteConfig, DiagnoseResults);
    EvaluateSchoolyear();
}

void TfrmMain::mnuSchoolyearTryoutClick() {
    const std::string& url = RemoteConfig.SchoolyearTestURL;
    if (url.empty())
        return;
    if (!IsWebAddress(url)) {
        Log(logError, "SchoolyearTest", "Not opened, the test page is no web address: " + url);
        return;
    }
    platform::Current().shell->ShellExecute("open", url, "");
}

// ---- the tool itself

void TfrmMain::btnExtraUpdateClick() {
    {
        const ui::ScopedCursor cursor(form, Cursor::HourGlass);
        if (!UpdateTool(LocalConfig, RemoteConfig, DiagnoseResults, TerminateRequest())) {
            Log(logError, "ToolUpdate", "Update of the tool failed");
            ShowError("Update failed");
        }
    }
    CloseIfTerminating();
}

void TfrmMain::btnExtraUninstallClick() {
    {
        const ui::ScopedCursor cursor(form, Cursor::HourGlass);
        if (!RemoveTool(LocalConfig, TerminateRequest())) {
            Log(logError, "ToolRemoval", "Remove of the tool failed");
            ShowError("Uninstall failed");
        }
    }
    CloseIfTerminating();
}

// ---- the spare laptop's browser

void TfrmMain::btnSparesBrowserClick() {
    const ui::ScopedCursor cursor(form, Cursor::HourGlass);
    if (UpdateBrowser(LocalConfig, RemoteConfig, DiagnoseResults)) {
        TimerStatusCheck = StatusCheck::Browser;
        form.SetTimer("TimerStatus", true);
        Log(logInfo, "BrowserInstall", RemoteConfig.BrowserName + " installed");
        if (SetBrowserDesktopLink(LocalConfig, RemoteConfig, DiagnoseResults))
            Log(logInfo, "BrowserInstall", "Shortcut moved to common desktop");
    } else {
        Log(logError, "BrowserInstal", "Installation failed");
        ShowError("The installation of " + RemoteConfig.BrowserName + " failed. \r\n" +
                  std::string(kSendIssue));
    }
    EvaluateBrowser();
}

}  // namespace mv::app
