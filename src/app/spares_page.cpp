// The Spares page: device-management sync with its polling of the administrator rights,
// Windows Update, the registration tool with its polling of the laptop's location, the
// report, and the status timer that the browser button also uses.
#include <chrono>

#include "app/main_window.h"
#include "core/installer.h"
#include "core/system_probes.h"
#include "core/tool_update.h"
#include "platform/platform.h"
#include "platform/shell.h"

namespace mv::app {

namespace {

using ui::Cursor;
using ui::Event;
using ui::Glyph;

// The device-management agent's request to synchronise now.
constexpr std::string_view kSyncRequest = "intunemanagementextension://syncapp";
// How long Connect gives the agent before the polling starts; the window waits.
constexpr std::chrono::milliseconds kSyncWait{5000};

}  // namespace

void TfrmMain::WireSparesPage() {
    form.On("btnSparesConnect", Event::Click, [this] { btnSparesConnectClick(); });
    form.On("btnSparesUpdates", Event::Click, [this] { btnSparesUpdatesClick(); });
    form.On("btnSparesLocation", Event::Click, [this] { btnSparesLocationClick(); });
    form.On("btnSparesReport", Event::Click, [this] { btnSparesReportClick(); });
    form.On("TimerADStatus", Event::Timer, [this] { TimerADStatusTimer(); });
    form.On("TimerStatus", Event::Timer, [this] {
        switch (TimerStatusCheck) {
            case StatusCheck::Location:
                TimerStatusLocation();
                break;
            case StatusCheck::Browser:
                TimerStatusBrowser();
                break;
            case StatusCheck::None:
                break;
        }
    });
}

void TfrmMain::btnSparesConnectClick() {
    const ui::ScopedCursor cursor(form, Cursor::HourGlass, Cursor::Default);
    if (!LocalConfig.IsSparesUpdater)
        return;
    // Fire and forget: the polling below learns the outcome.
    platform::Current().shell->ShellExecute("open", kSyncRequest, "");
    platform::Current().clock->Sleep(kSyncWait);
    form.SetTimer("TimerADStatus", true);
}

void TfrmMain::TimerADStatusTimer() {
    form.SetTimer("TimerADStatus", false);
    form.SetGlyph("btnSparesConnect", Glyph::None);
    if (IsAdmin()) {
        form.SetGlyph("btnSparesConnect", Glyph::Checked);
        return;
    }
    form.SetGlyph("btnSparesConnect", Glyph::Warning);
    form.SetTimer("TimerADStatus", true);
}

void TfrmMain::btnSparesUpdatesClick() {
    // The settings page's outcome is not examined.
    platform::Current().shell->ShellExecute("open", SystemProgram("control.exe"), "update");
    form.SetGlyph("btnSparesUpdates", Glyph::None);
}

void TfrmMain::btnSparesLocationClick() {
    if (!InstallRegistrationTool(LocalConfig, RemoteConfig))
        return;
    AddResult("tools", "The laptop registration tool is downloaded and installation offered");
    TimerStatusCheck = StatusCheck::Location;
    form.SetTimer("TimerStatus", true);
}

void TfrmMain::TimerStatusLocation() {
    form.SetTimer("TimerStatus", false);
    if (LocalConfig.IsSparesUpdater) {
        CheckLocation();
        EvaluateLocation();
    }
    if (DiagnoseResults.Location.empty())
        form.SetTimer("TimerStatus", true);
}

void TfrmMain::TimerStatusBrowser() {
    form.SetTimer("TimerStatus", false);
    if (LocalConfig.IsSparesUpdater)
        EvaluateBrowser();
    // The browser's polling ends once a location is known, as the location's does.
    if (DiagnoseResults.Location.empty())
        form.SetTimer("TimerStatus", true);
}

void TfrmMain::btnSparesReportClick() {
    ShowPage("tabMail");
}

}  // namespace mv::app
