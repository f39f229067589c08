// The File menu's collection on the simulated laptop (its clock stands at 2024-03-02
// 09:05:07 local time): Schoolyear's event-log entries with the wait window, Schoolyear's
// recent logs zipped, the WLAN report for administrators, their messages and marks, and
// the collected files going with the next report.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/files.h"
#include "mail_window.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::MailWindow;

// Shared by the event logs and Schoolyear's logs; the WLAN report has messages of its own.
constexpr const char* kPrepared = "Logfiles are prepared for sending";
constexpr const char* kPreparingFailed =
    "Preparing of the logfiles failed. Please send in the logfile for diagnostics.";
constexpr const char* kConfirm =
    "Collecting these logfiles will take some time. Are you sure you want to add them?";
// The name is made from the computer name and the laptop's clock: PC-01, then 2024-03-02 09:05:07
// as 20240302-090507. The zip below differs only in its extension.
constexpr const char* kEventsFile =
    "C:\\Program Files (x86)\\KVX Morvane\\log\\PC-01_20240302-090507.events";
// Lies in the program's log folder, like the events file, so removing that folder makes writing
// either one fail.
constexpr const char* kZipFile =
    "C:\\Program Files (x86)\\KVX Morvane\\log\\PC-01_20240302-090507.zip";
constexpr const char* kWlanReport =
    "C:\\ProgramData\\Microsoft\\Windows\\WlanReport\\wlan-report-latest.html";

// The small laptop with these members added to its profile.
std::string Laptop(const std::string& members) {
    // The last closing brace is the end of the whole profile, so the new members land at the top
    // level. They start with a comma because they follow existing ones.
    std::string profile = test::kSmallProfile;
    return profile.insert(profile.rfind('}'), "," + members + "\n");
}

// The doubled backslash belongs to the JSON and decodes to root\cimv2.
std::string EventLog(const std::string& rows) {
    return R"("wmi": {"root\\cimv2": {"Win32_NTLogEvent": [)" + rows + "]}}";
}

// Two messages name Schoolyear, in different letter case, and the third does not. The Application
// entry is listed first although System must come first in the file, so the order of the rows
// cannot produce the expected result by chance.
constexpr const char* kSchoolyearEvents = R"(
  {"Logfile": "Application", "EventCode": 1000, "TimeGenerated": "20240301081530.000000+060",
   "Message": "Faulting application Schoolyear Exams.exe\r\nFaulting module ntdll.dll"},
  {"Logfile": "System", "EventCode": 7036, "TimeGenerated": "20240302071530.000000+060",
   "Message": "The schoolyear-exams-service service entered the running state."},
  {"Logfile": "System", "EventCode": 7040, "TimeGenerated": "20240302071531.000000+060",
   "Message": "The Windows Update service changed its start type."})";

constexpr const char* kOtherEvents = R"(
  {"Logfile": "System", "EventCode": 7040, "TimeGenerated": "20240302071531.000000+060",
   "Message": "The Windows Update service changed its start type."})";

// What the collection shows while it works.
const std::vector<std::string> kWaitWindow = {"caption Please wait.....",
                                              "label Collecting data [1 of 2]", "show",
                                              "label Collecting data [2 of 2]", "hide"};

// Adds to the mail window what the collection tests share: reading a menu item's mark, making log
// files of a given age, listing a zip and sending a report.
class Collection : public MailWindow {
  public:
    explicit Collection(const std::string& profile = test::kSmallProfile) : MailWindow(profile) {}

    bool Checked(std::string_view item) const { return Get(item).checked; }
    // A file written `age` before the laptop's clock.
    void MakeFile(const std::string& path, std::chrono::hours age) {
        // The folder is created first, since the simulated laptop need not have it yet.
        ForceDirectories(ExtractFilePath(path));
        WriteFileBytes(path, "log of " + ExtractFileName(path));
        // sys_days counts in UTC, while the laptop's clock shows local time one hour ahead in
        // March. 09:05:07 there is therefore 08:05:07 here; with 9h each file would be an hour
        // younger than its age says.
        const auto when = std::chrono::sys_days(std::chrono::year{2024} / 3 / 2) + 8h + 5min + 7s;
        // last_write_time takes a time of the file clock, so the system time has to be converted.
        fs::last_write_time(laptop.Native(path), std::chrono::file_clock::from_sys(when - age));
    }
    std::vector<std::string> ZipEntries(const std::string& zip) {
        // Lists the names in the archive, one per line. The host path is quoted for the shell, and
        // error output is dropped, so a missing zip simply gives an empty list.
        const std::string command = "unzip -Z1 '" + laptop.Native(zip).string() + "' 2>/dev/null";
        // pclose is the deleter, so the pipe is closed on every way out. If popen fails the
        // pointer is null, the loop does not run and the deleter is not called.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
        std::vector<std::string> names;
        char line[512];
        while (pipe && std::fgets(line, sizeof line, pipe.get()) != nullptr) {
            std::string name = line;
            // fgets keeps the newline at the end of each line, and with it no name would match.
            if (!name.empty() && name.back() == '\n')
                name.pop_back();
            names.push_back(name);
        }
        return names;
    }
    // Fills in a sender and a description before sending; the tests then look at the files in the
    // request that results.
    void SendReport() {
        Type("edMailSender", "s@example.nl");
        Type("memDescription", "Schoolyear crashed.");
        Click("btnSend");
    }
};

// ---- event logs -------------------------------------------------------------------------

TEST(LogCollection, SchoolyearEventsAreCollectedSystemFirstAndGoWithTheNextReport) {
    Collection w(Laptop(EventLog(kSchoolyearEvents)));
    w.form.SetScreenCursor(ui::Cursor::HourGlass);  // the arrow follows, not the old cursor
    w.Click("mnuMailEventsShort");

    ASSERT_EQ(w.dialogs.shown.size(), 2u);
    EXPECT_EQ(w.dialogs.shown[0].text, kConfirm);
    EXPECT_EQ(w.dialogs.shown[0].type, ui::DlgType::Confirmation);
    EXPECT_EQ(w.dialogs.shown[0].buttons, ui::DlgButtons::OK);
    EXPECT_EQ(w.dialogs.shown[1].text, kPrepared);
    EXPECT_EQ(w.dialogs.shown[1].type, ui::DlgType::Information);
    EXPECT_TRUE(w.Checked("mnuMailEventsShort"));
    EXPECT_FALSE(w.Checked("mnuMailEventsLong"));
    EXPECT_EQ(w.form.ScreenCursor(), ui::Cursor::Default);
    // The whole list is compared, so the order counts: the first label is set before the window is
    // shown, and hiding it comes last.
    EXPECT_EQ(w.progress, kWaitWindow);

    EXPECT_EQ(w.window->LocalConfig.EventsFile, kEventsFile);
    const std::string dashes(70, '-');
    // System comes before Application, and the Windows Update entry is left out. A line of 70
    // dashes closes each entry, the last one included, and the line break inside a message is
    // kept.
    EXPECT_EQ(w.FileBytes(kEventsFile),
              "Eventlog: System\r\nEventCode: 7036\r\nTimeGenerated: 20240302071530.000000+060\r\n"
              "Message: The schoolyear-exams-service service entered the running state.\r\n" +
                  dashes +
                  "\r\n"
                  "Eventlog: Application\r\nEventCode: 1000\r\n"
                  "TimeGenerated: 20240301081530.000000+060\r\n"
                  "Message: Faulting application Schoolyear Exams.exe\r\nFaulting module "
                  "ntdll.dll\r\n" +
                  dashes + "\r\n");

    w.SendReport();
    ASSERT_EQ(w.Requests().size(), 1u);
    const auto names = w.FileNames(0);
    // Four files go with a report anyway, as the next test shows. The events file is the fifth,
    // but it is placed at index 3 and not at the end.
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[3], "PC-01_20240302-090507.events");
    EXPECT_EQ(w.Parts(0)[3].bytes, w.FileBytes(kEventsFile));
}

TEST(LogCollection, NoMatchingEventIsReportedAsPreparedButWritesNothing) {
    Collection w(Laptop(EventLog(kOtherEvents)));
    w.Click("mnuMailEventsLong");
    EXPECT_EQ(w.DialogTexts(), (std::vector<std::string>{kConfirm, kPrepared}));
    EXPECT_TRUE(w.Checked("mnuMailEventsLong"));
    // The empty name is what keeps the report at its usual four files, although the menu item is
    // marked and the message says prepared.
    EXPECT_EQ(w.window->LocalConfig.EventsFile, "");
    EXPECT_FALSE(FileExists(kEventsFile));

    w.SendReport();
    ASSERT_EQ(w.Requests().size(), 1u);
    EXPECT_EQ(w.FileNames(0).size(), 4u) << "nothing extra uploaded";
}

TEST(LogCollection, ShortThenLongChecksBoth) {
    Collection w(Laptop(EventLog(kSchoolyearEvents)));
    w.Click("mnuMailEventsShort");
    // The second collection must leave the first mark alone. The clock stands still, so both runs
    // arrive at the same file name.
    w.Click("mnuMailEventsLong");
    EXPECT_TRUE(w.Checked("mnuMailEventsShort"));
    EXPECT_TRUE(w.Checked("mnuMailEventsLong"));
    EXPECT_EQ(w.window->LocalConfig.EventsFile, kEventsFile);
}

TEST(LogCollection, ADeclinedConfirmationCollectsAndReportsNothing) {
    Collection w(Laptop(EventLog(kSchoolyearEvents)));
    // Queued answers are used up by the dialogs that follow, so the direct call further down needs
    // a Cancel of its own.
    w.dialogs.Queue(ui::DlgAnswer::Cancel);
    w.Click("mnuMailEventsShort");
    EXPECT_EQ(w.DialogTexts(), std::vector<std::string>{kConfirm});
    EXPECT_FALSE(w.Checked("mnuMailEventsShort"));
    EXPECT_TRUE(w.progress.empty()) << "no wait window";
    EXPECT_EQ(w.window->LocalConfig.EventsFile, "");
    EXPECT_EQ(w.form.ScreenCursor(), ui::Cursor::Default);

    // The collection itself calls a declined confirmation no failure.
    w.dialogs.Queue(ui::DlgAnswer::Cancel);
    // Called directly, without the menu, to see the return value: true even though nothing was
    // collected. The menu handler still has to leave the item unmarked, as checked above.
    EXPECT_TRUE(w.window->GetEventlogs(5));
    EXPECT_FALSE(FileExists(kEventsFile));
}

TEST(LogCollection, AnEventsFileThatCannotBeWrittenFailsAndKeepsTheEarlierOne) {
    Collection w(Laptop(EventLog(kSchoolyearEvents)));
    // Without its folder the events file cannot be opened, and that is the only thing wrong in
    // this test.
    fs::remove_all(w.laptop.Native(test::kProgramLogFolder));
    // A recognisable earlier value, to show that a failed run neither clears nor replaces it.
    w.window->LocalConfig.EventsFile = "C:\\earlier.events";
    w.Click("mnuMailEventsShort");

    EXPECT_EQ(w.DialogTexts(), (std::vector<std::string>{kConfirm, kPreparingFailed}));
    EXPECT_EQ(w.dialogs.shown[1].type, ui::DlgType::Error);
    EXPECT_FALSE(w.Checked("mnuMailEventsShort"));
    EXPECT_EQ(w.window->LocalConfig.EventsFile, "C:\\earlier.events");
    EXPECT_TRUE(w.Logged("INFO;GetEventlogs;FileError; Cannot open file"));
    EXPECT_EQ(w.progress.back(), "hide") << "the wait window is closed";
    EXPECT_EQ(w.form.ScreenCursor(), ui::Cursor::Default);
    // No Cancel is queued here, so the call gets as far as writing and returns false. That is how
    // a real failure differs from a declined confirmation.
    EXPECT_FALSE(w.window->GetEventlogs(100));
}

// ---- Schoolyear's logs ------------------------------------------------------------------

TEST(LogCollection, SchoolyearLogsOfTheLast120HoursAreZipped) {
    Collection w;
    const std::string logs = "C:\\Users\\jan\\AppData\\Roaming\\exams-client\\logs";
    w.window->LocalConfig.SchoolyearLogPath2 = logs;
    // One file on each side of the 120-hour limit. Only the one of 119 hours may be in the zip.
    w.MakeFile(logs + "\\exams-119h.log", 119h);
    w.MakeFile(logs + "\\exams-121h.log", 121h);
    w.Click("mnuSchoolyearLogs");

    // The prepared message is the only dialog: unlike the event logs, this collection does not ask
    // for confirmation first.
    EXPECT_EQ(w.DialogTexts(), std::vector<std::string>{kPrepared});
    EXPECT_TRUE(w.Checked("mnuSchoolyearLogs"));
    EXPECT_EQ(w.window->LocalConfig.SchoolyearLogZip, kZipFile);
    EXPECT_EQ(w.ZipEntries(kZipFile), std::vector<std::string>{"exams-119h.log"});
    EXPECT_EQ(w.form.ScreenCursor(), ui::Cursor::Default);

    w.SendReport();
    const auto names = w.FileNames(0);
    // As with the events file, the zip joins the four usual files and stands at index 3.
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[3], "PC-01_20240302-090507.zip");
}

TEST(LogCollection, AZipThatCannotBeWrittenIsAFailedCollection) {
    Collection w;
    const std::string logs = "C:\\Users\\jan\\AppData\\Roaming\\exams-client\\logs";
    w.window->LocalConfig.SchoolyearLogPath2 = logs;
    // Two hours old, so the log does qualify and the collection has something to zip. The missing
    // target folder is then what makes it fail.
    w.MakeFile(logs + "\\exams.log", 2h);
    fs::remove_all(w.laptop.Native(test::kProgramLogFolder));
    w.Click("mnuSchoolyearLogs");

    EXPECT_EQ(w.DialogTexts(), std::vector<std::string>{kPreparingFailed});
    EXPECT_EQ(w.dialogs.shown[0].type, ui::DlgType::Error);
    EXPECT_FALSE(w.Checked("mnuSchoolyearLogs"));
    EXPECT_EQ(w.form.ScreenCursor(), ui::Cursor::Default);
}

// ---- the WLAN report --------------------------------------------------------------------

TEST(LogCollection, TheWlanReportIsForAdministratorsOnly) {
    // The simulated netsh answers with these lines, the last of which holds the report's path. The
    // JSON doubles its backslashes, so it decodes to the same text as kWlanReport.
    const std::string netsh =
        R"("commands": [{"commandLine": "netsh wlan show wlanreport", "outputLines": [
             "Generating report ...", "",
             "Report written to: C:\\ProgramData\\Microsoft\\Windows\\WlanReport\\wlan-report-latest.html"]}])";
    struct Case {
        const char* name;
        // Either of the first two is enough for access. The third decides whether the laptop knows
        // the netsh command at all.
        bool admin, elevated, netshWritesReport;
        std::string message, logfile;
        bool checked;
    };
    // The standard user keeps the earlier logfile because nothing was tried. When an
    // administrator's attempt gives no report the name is cleared, unlike the events file, which
    // keeps its earlier value after a failure.
    const Case cases[] = {
        {"a standard user", false, false, true,
         "The extensive Wifi logfiles are only available when you are an administrator on this "
         "laptop.",
         "C:\\earlier.html", false},
        {"an administrator", true, false, true, "Wifi logfile is prepared for sending", kWlanReport,
         true},
        {"elevated", false, true, true, "Wifi logfile is prepared for sending", kWlanReport, true},
        {"no report written", true, false, false,
         "Preparing of the Wifi logfile failed. Please send in the logfile for diagnostics.", "",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Collection w(c.netshWritesReport ? Laptop(netsh) : std::string(test::kSmallProfile));
        w.window->DiagnoseResults.IsAdmin = c.admin;
        w.window->DiagnoseResults.IsElevated = c.elevated;
        // Set before the click so that kept, replaced and cleared can be told apart.
        w.window->DiagnoseResults.WifiLogfile = "C:\\earlier.html";
        w.Click("mnuWifiLogs");

        EXPECT_EQ(w.DialogTexts(), std::vector<std::string>{c.message});
        EXPECT_EQ(w.window->DiagnoseResults.WifiLogfile, c.logfile);
        EXPECT_EQ(w.Checked("mnuWifiLogs"), c.checked);
        // The line is logged whenever the rights are sufficient, even with an empty path when
        // there is no report. A standard user is turned away before that point.
        EXPECT_EQ(w.Logged("INFO;GetWifiLogs;Logfile: " + c.logfile), c.admin || c.elevated);
        EXPECT_EQ(w.form.ScreenCursor(), ui::Cursor::Default);
    }
}

}  // namespace
}  // namespace mv
