// The software actions of the main window: Schoolyear's re-install, removal and online
// test, the tool's own update and removal, and the spare laptop's extra browser.
#include <string>

#include "app/main_window.h"
#include "core/browsers.h"
#include "core/registry.h"
#include "core/schoolyear.h"
#include "core/system_probes.h"
#include "core/text.h"
#include "core/tool_update.h"
#include "platform/platform.h"
#include "platform/shell.h"
#include "ui/dialogs.h"

namespace mv::app {

namespace {

using ui::Cursor;
using ui::Event;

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

void TfrmMain::RefreshRights() {
    DiagnoseResults.IsAdmin = IsAdmin();
    DiagnoseResults.IsElevated = IsElevated();
}

// ---- Schoolyear

void TfrmMain::btnSchoolyearReinstallClick() {
    const ui::ScopedCursor cursor(form, Cursor::HourGlass);
    // The question comes first: a Cancel leaves the laptop as it is. A spare laptop is
    // prepared without questions.
    const bool install = LocalConfig.IsSparesUpdater ||
                         Confirmed(
                             "When you click OK the latest version of Schoolyear is downloaded and "
                             "installed.\r\nThe download may take a while, please be patient.");
    if (install) {
        form.SetScreenCursor(Cursor::HourGlass);
        // The installed Schoolyear is removed only once the new installer is here and
        // verified. Every failure has shown its own message.
        if (UpdateSchoolyear(LocalConfig, RemoteConfig, DiagnoseResults, RemoveInstalledSchoolyear))
            Log(logInfo, "SchoolyearReinstall", "Installed");
        else
            Log(logError, "SchoolyearReinstall", "Installation failed");
    }
    CheckSchoolyearStatus(LocalConfig, RemoteConfig, DiagnoseResults);
    RefreshRights();
    EvaluateSchoolyear();
}

void TfrmMain::btnSchoolyearUninstallClick() {
    const ui::ScopedCursor cursor(form, Cursor::HourGlass);
    if (Confirmed("Are you sure you want to un-install the Schoolyear application?")) {
        Log(logInfo, "SchoolyearUninstall", "User chose to uninstall Schoolyear");
        // The command as the laptop holds it now, also before any diagnose run.
        LocalConfig.SchoolyearUninstall = GetUnInstallString("Schoolyear");
        SchoolyearUninstall(LocalConfig, RemoteConfig, DiagnoseResults);
    }
    CheckSchoolyearStatus(LocalConfig, RemoteConfig, DiagnoseResults);
    RefreshRights();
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
        // A failure has shown its own message.
        if (!UpdateTool(LocalConfig, RemoteConfig, DiagnoseResults, TerminateRequest()))
            Log(logError, "ToolUpdate", "Update of the tool failed");
    }
    CloseIfTerminating();
}

void TfrmMain::btnExtraUninstallClick() {
    {
        const ui::ScopedCursor cursor(form, Cursor::HourGlass);
        // A failure has shown its own message; the window stays.
        if (!RemoveTool(LocalConfig, TerminateRequest()))
            Log(logError, "ToolRemoval", "Remove of the tool failed");
    }
    CloseIfTerminating();
}

// ---- the spare laptop's browser

void TfrmMain::btnSparesBrowserClick() {
    const ui::ScopedCursor cursor(form, Cursor::HourGlass);
    // The shortcut needs the rights the user has now, diagnose run or not.
    RefreshRights();
    if (UpdateBrowser(LocalConfig, RemoteConfig, DiagnoseResults)) {
        TimerStatusCheck = StatusCheck::Browser;
        form.SetTimer("TimerStatus", true);
        Log(logInfo, "BrowserInstall", RemoteConfig.BrowserName + " installed");
        if (SetBrowserDesktopLink(LocalConfig, RemoteConfig, DiagnoseResults))
            Log(logInfo, "BrowserInstall", "Shortcut moved to common desktop");
    } else {
        // The failure has shown its own message.
        Log(logError, "BrowserInstal", "Installation failed");
    }
    EvaluateBrowser();
}

}  // namespace mv::app
