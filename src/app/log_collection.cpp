// The File menu's collection of extra material for the next report: Schoolyear entries
// of the Windows event logs, Schoolyear's own logs, and the WLAN report of Windows. Each
// command records its file where the upload looks for it.
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/main_window.h"
#include "core/files.h"
#include "core/schoolyear_logs.h"
#include "core/wifi.h"
#include "core/windows.h"
#include "core/wmi_probes.h"
#include "platform/platform.h"
#include "ui/dialogs.h"
#include "ui/progress.h"
#include "ui/pump.h"

namespace mv::app {

namespace {

constexpr std::string_view kConfirm =
    "Collecting these logfiles will take some time. Are you sure you want to add them?";

// What a collection command tells the user.
struct Outcome {
    std::string_view done;
    std::string_view failed;
};
constexpr Outcome kLogfiles = {
    "Logfiles are prepared for sending",
    "Preparing of the logfiles failed. Please send in the logfile for diagnostics.",
};
constexpr Outcome kWifiLogfile = {
    "Wifi logfile is prepared for sending",
    "Preparing of the Wifi logfile failed. Please send in the logfile for diagnostics.",
};
constexpr std::string_view kAdminOnly =
    "The extensive Wifi logfiles are only available when you are an administrator on this "
    "laptop.";

// The frame of every collection command: the hourglass while it works, the outcome's
// message, the item's check mark on success, then the normal arrow. `work` answers
// nothing when there is nothing to report.
void Collect(ui::Form& form, std::string_view item, const Outcome& outcome,
             const std::function<std::optional<bool>()>& work) {
    // The arrow comes back also when the work fails in a way it does not report itself.
    const ui::ScopedCursor cursor(form, ui::Cursor::HourGlass, ui::Cursor::Default);
    const std::optional<bool> done = work();
    if (!done)
        return;
    if (*done) {
        ui::Dialogs().MessageDlg(outcome.done, ui::DlgType::Information, ui::DlgButtons::OK);
        form.SetChecked(item, true);
    } else {
        ui::Dialogs().MessageDlg(outcome.failed, ui::DlgType::Error, ui::DlgButtons::OK);
    }
}

// The progress window in its wait mode: a caption and a text instead of the gauge.
class WaitWindow {
  public:
    explicit WaitWindow(std::string_view text) : window_(ui::NewProgressWindow()) {
        if (!window_)
            return;
        window_->SetCaption("Please wait.....");
        window_->SetLabel(text);
        window_->Show();
    }
    ~WaitWindow() {
        if (window_)
            window_->Hide();
    }
    WaitWindow(const WaitWindow&) = delete;
    WaitWindow& operator=(const WaitWindow&) = delete;

    void SetText(std::string_view text) {
        if (window_)
            window_->SetLabel(text);
    }

  private:
    std::unique_ptr<ui::IProgressWindow> window_;
};

// The local date `DaysAgo` days before now, as "yyyymmdd".
std::string StartDate(std::int32_t DaysAgo) {
    using namespace std::chrono;
    const platform::LocalTime now = platform::Current().clock->Now();
    const year_month_day day{sys_days{year{now.year} / now.month / now.day} - days{DaysAgo}};
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02u%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

// Lines ended by CR LF, in the system's 8-bit code page. Throws FileError.
void SaveLines(std::string_view fileName, const TStringList& lines) {
    auto& locale = *platform::Current().locale;
    std::string bytes;
    for (const std::string& line : lines)
        bytes.append(locale.FromUtf8(locale.AnsiCodePage(), line)).append("\r\n");
    WriteFileBytes(fileName, bytes);
}

std::string LogFolder() {
    return ExtractFilePath(platform::Current().system->ProgramPath()) + "log\\";
}

}  // namespace

std::optional<bool> TfrmMain::CollectEventlogs(std::int32_t DaysAgo) {
    if (ui::Dialogs().MessageDlg(kConfirm, ui::DlgType::Confirmation, ui::DlgButtons::OK) !=
        ui::DlgAnswer::OK)
        return std::nullopt;
    WaitWindow wait("Collecting data [1 of 2]");
    TStringList lstResults;
    try {
        AddProgress("", "");
        const auto append = [&](std::string_view log) {
            const TStringList lines = GetEventlogMessages(log, "schoolyear", StartDate(DaysAgo));
            lstResults.insert(lstResults.end(), lines.begin(), lines.end());
            ui::ProcessPendingMessages();
            AddProgress("", "");
        };
        append("System");
        wait.SetText("Collecting data [2 of 2]");
        append("Application");
        if (!lstResults.empty()) {
            const std::string fileName =
                LogFolder() + ComputerName() + "_" + LocalConfig.TimeStamp + ".events";
            SaveLines(fileName, lstResults);
            // Only a file that was written is attached to the next report.
            LocalConfig.EventsFile = fileName;
        }
    } catch (const std::exception& e) {
        Log(logInfo, "GetEventlogs", FailureText(e));
        return false;
    }
    return true;
}

bool TfrmMain::GetEventlogs(std::int32_t DaysAgo) {
    return CollectEventlogs(DaysAgo).value_or(true);
}

void TfrmMain::mnuMailEventsShortClick() {
    Collect(form, "mnuMailEventsShort", kLogfiles, [this] { return CollectEventlogs(5); });
}

void TfrmMain::mnuMailEventsLongClick() {
    Collect(form, "mnuMailEventsLong", kLogfiles, [this] { return CollectEventlogs(100); });
}

void TfrmMain::mnuSchoolyearLogsClick() {
    Collect(form, "mnuSchoolyearLogs", kLogfiles, [this]() -> std::optional<bool> {
        try {
            return GetSchoolyearLogs(LocalConfig);
        } catch (const std::exception& e) {
            // A failing zip writer is a failed collection, not a failed program.
            Log(logError, "SchoolyearZipLogs", FailureText(e));
            return false;
        }
    });
}

void TfrmMain::mnuWifiLogsClick() {
    Collect(form, "mnuWifiLogs", kWifiLogfile, [this]() -> std::optional<bool> {
        if (!DiagnoseResults.IsAdmin && !DiagnoseResults.IsElevated) {
            ui::Dialogs().MessageDlg(kAdminOnly, ui::DlgType::Error, ui::DlgButtons::OK);
            return std::nullopt;
        }
        DiagnoseResults.WifiLogfile = GetWifiLogs();
        Log(logInfo, "GetWifiLogs", "Logfile: " + DiagnoseResults.WifiLogfile);
        return !DiagnoseResults.WifiLogfile.empty();
    });
}

}  // namespace mv::app
