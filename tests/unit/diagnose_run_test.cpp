// The main window's diagnose run on the simulated laptop: the step protocol and its
// registry values, the order of the steps, the failed step of an earlier run, older
// Windows, a failure that escapes a step; and the file analysis of the Analyse page.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/diagnose_document.h"
#include "core/diagnostics.h"
#include "core/evaluation.h"
#include "core/files.h"
#include "core/json.h"
#include "core/registry.h"
#include "log_lines.h"
#include "platform/sim/sim_machine.h"
#include "window_fixture.h"

namespace mv {
namespace {

using test::WindowHarness;

// The default exam laptop with some facts changed.
std::string ExamLaptop(const std::function<void(json::Value&)>& change = {}) {
    // The default profile is parsed anew on each call, so a change made for one test cannot reach
    // the laptop of another.
    json::Value profile = json::parse(sim::DefaultProfileText());
    if (change)
        change(profile);
    return json::serialize(profile);
}

// Follows the path one key at a time and throws with the first missing key, so a test whose
// profile lacks an expected member fails with its name instead of using a null pointer. The result
// refers into the given object: assigning to it or pushing onto it changes the profile itself.
json::Value& Member(json::Value& object, std::initializer_list<std::string_view> path) {
    json::Value* at = &object;
    for (std::string_view key : path) {
        at = at->find(key);
        if (at == nullptr)
            throw std::runtime_error("no member " + std::string(key));
    }
    return *at;
}

// The server's configuration: this program's version and the installed Schoolyear's
// are the current ones, and the log level is INFO.
constexpr const char* kServerConfig =
    "[diagnose]\r\nVersion=1.0.21.3\r\nLogLevel=7\r\nAutoUpdate=0\r\n"
    "[Schoolyear]\r\nVersion=3.9.4.0\r\nAutoUpdate=0\r\n";

// The exam laptop with the location registered under the program's key and its parent
// (empty: no value).
std::string WithLocation(const std::string& own, const std::string& parent) {
    // The own location goes into a key the default profile must already have; if no key matches,
    // nothing is added. The parent key is pushed only after the loop, because growing the array
    // while iterating over it could invalidate the iteration.
    return ExamLaptop([&](json::Value& p) {
        json::Value& registry = Member(p, {"registry"});
        for (json::Value& key : registry.items()) {
            if (key.find("key")->asString() == "SOFTWARE\\KVX_Proctane\\Diagnostics" &&
                key.find("root")->asString() == "HKEY_LOCAL_MACHINE" && !own.empty())
                Member(key, {"values"}).add("Location", own);
        }
        if (!parent.empty())
            registry.push(json::Value::object()
                              .add("root", "HKEY_LOCAL_MACHINE")
                              .add("key", "SOFTWARE\\KVX_Proctane")
                              .add("values", json::Value::object().add("Location", parent)));
    });
}

// A window on a laptop, created in normal mode, and set up so that nothing leaves the
// machine: no time service, Schoolyear's port closed.
class Window : public WindowHarness {
  public:
    explicit Window(const std::string& profile = ExamLaptop())
        : WindowHarness(profile, test::WithPageTexts(test::VersionedOptions())) {
        // Set before Create(), so that the configuration is already in place for whatever the
        // creation reads from it.
        remoteConfig = kServerConfig;
        EXPECT_TRUE(Create());
        window->LocalConfig.RemoteTimeURL.clear();
        window->LocalConfig.SchoolyearWebsocket = "ws://127.0.0.1:1";
        // Dialogs shown during creation are dropped, since the tests count from here, for example
        // exactly one dialog after a failed run.
        dialogs.shown.clear();
    }

    std::string Value(std::string_view name) {
        return ReadRegistryKey(RegRoot::CurrentUser, window->LocalConfig.RegistryKey, name);
    }
    void SetValue(std::string_view name, std::string_view value) {
        WriteRegistryKey(RegRoot::CurrentUser, window->LocalConfig.RegistryKey, name, value);
    }

    // Runs a handler the way the form runs an event: a failure becomes an error dialog.
    bool Run(void (app::TfrmMain::*handler)()) {
        // The result is false when the handler failed. A test of a failure therefore checks both
        // this result and the recorded dialog.
        return ui::Form::Dispatch([&] { (window.get()->*handler)(); });
    }
    bool AnalyzeAll() { return Run(&app::TfrmMain::btnAnalyzeAllClick); }

    // The log lines from `from` on, without their date and time.
    std::vector<std::string> Lines(std::size_t from = 0) const {
        // `from` is an index into the log view. Tests take LogLines().size() just before the
        // action, so that lines of the creation and setup stay out of the comparison.
        return test::WithoutTimes(LogLines(), from);
    }
    // The labels of the steps the protocol accepted, from log line `from` on.
    std::vector<std::string> AcceptedSteps(std::size_t from = 0) const {
        // An accepted step is recognised by its INFO prefix together with " (step ". Refused steps
        // start with ERROR, and the closing "Finished" line has no " (step ", so neither is
        // collected.
        std::vector<std::string> labels;
        for (const std::string& line : Lines(from)) {
            const std::size_t at = line.find(" (step ");
            // 14 is the length of "INFO;Diagnose;". For "INFO;Diagnose;Getting OS information
            // (step 1 of 18; 5%)" the marker is found at 36, so the label is the 22 characters
            // from 14 on.
            if (line.starts_with("INFO;Diagnose;") && at != std::string::npos)
                labels.push_back(line.substr(14, at - 14));
        }
        return labels;
    }
    // Page and text live in two parallel lists, paired here by index. A row without a page of its
    // own has an empty first member.
    std::vector<std::pair<std::string, std::string>> Rows() const {
        std::vector<std::pair<std::string, std::string>> rows;
        for (std::size_t i = 0; i < window->lstResultsText.size(); ++i)
            rows.emplace_back(window->lstResultsPage[i], window->lstResultsText[i]);
        return rows;
    }
};

// ---- the step protocol --------------------------------------------------------------------

TEST(StepProtocol, AcceptsCountsAndRefusesOnlyTheFailedStep) {
    // `position` and `maxValue` are the gauge before the call. `positionAfter` and `line` are what
    // the call must leave behind, whether the step is accepted or refused.
    struct Case {
        const char* name;
        std::string failedStep, label;
        int position, maxValue;
        bool accepted;
        int positionAfter;
        std::string line;
    };
    // The percentage is cut off, not rounded: 12 of 18 is 66.7 and gives 66%, 3 of 18 is 16.7 and
    // gives 16%. A refused step logs the gauge where it stands, so 11 stays 11, while an accepted
    // one logs the position after the increment. A maximum of 0 must give 0% and not a division by
    // zero.
    const Case cases[] = {
        {"first use", "", "Getting OS information", 0, 18, true, 1,
         "INFO;Diagnose;Getting OS information (step 1 of 18; 5%)"},
        {"the failed step", "Getting WiFi details", "Getting WiFi details", 11, 18, false, 11,
         "ERROR;Diagnose;FAILED; Step:Getting WiFi details (step 11 of 18; 61%)"},
        {"another step", "Getting WiFi details", "Getting WiFi driver details", 11, 18, true, 12,
         "INFO;Diagnose;Getting WiFi driver details (step 12 of 18; 66%)"},
        {"labels are compared with their case", "getting wifi details", "Getting WiFi details", 0,
         18, true, 1, "INFO;Diagnose;Getting WiFi details (step 1 of 18; 5%)"},
        {"an empty label is always accepted", "Getting WiFi details", "", 2, 18, true, 3,
         "INFO;Diagnose; (step 3 of 18; 16%)"},
        {"the gauge stops at its maximum", "", "Checking if VPN is connected", 18, 18, true, 18,
         "INFO;Diagnose;Checking if VPN is connected (step 18 of 18; 100%)"},
        {"a gauge without maximum", "", "Step", 0, 0, true, 0,
         "INFO;Diagnose;Step (step 0 of 0; 0%)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        // AddProgress compares the label with FailedStep, so writing that value directly is enough
        // to provoke a refusal without an earlier run.
        w.SetValue("FailedStep", c.failedStep);
        // The marker "earlier" tells the two outcomes apart: an accepted step overwrites LastStep,
        // even with an empty label, and a refused one must leave it alone.
        w.SetValue("LastStep", "earlier");
        w.form.SetGauge("Gauge", c.position, c.maxValue);
        const std::size_t from = w.LogLines().size();
        EXPECT_EQ(w.window->AddProgress("Diagnose", c.label), c.accepted);
        EXPECT_EQ(w.Get("Gauge").position, c.positionAfter);
        EXPECT_EQ(w.Value("LastStep"), c.accepted ? c.label : "earlier");
        // Comparing the whole vector also proves that each call writes exactly one line.
        EXPECT_EQ(w.Lines(from), std::vector<std::string>{c.line});
    }
}

// More steps than the gauge has room for are not an error. Step 19 is accepted and logged under
// its own label, but its number stays at 18 and its percentage at 100.
TEST(StepProtocol, NineteenStepsWithMaximumEighteen) {
    Window w;
    w.form.SetGauge("Gauge", 0, 18);
    const std::size_t from = w.LogLines().size();
    for (int i = 1; i <= 19; ++i)
        EXPECT_TRUE(w.window->AddProgress("Diagnose", "Step " + std::to_string(i)));
    const auto lines = w.Lines(from);
    ASSERT_EQ(lines.size(), 19u);
    // Index 16 is the seventeenth line: 17 of 18 is 94.4 and is cut to 94%.
    EXPECT_EQ(lines[16], "INFO;Diagnose;Step 17 (step 17 of 18; 94%)");
    EXPECT_EQ(lines[17], "INFO;Diagnose;Step 18 (step 18 of 18; 100%)");
    EXPECT_EQ(lines[18], "INFO;Diagnose;Step 19 (step 18 of 18; 100%)");
}

TEST(StepProtocol, ClearAndResetEmptyTheirValues) {
    Window w;
    for (const char* name : {"FailedStep", "FailedLog", "LastStep", "LastLog"})
        w.SetValue(name, std::string("old ") + name);
    // ClearProgress only ends the current step. FailedStep and LastLog must survive it, because
    // they carry information about an earlier run.
    w.window->ClearProgress();
    EXPECT_EQ(w.Value("LastStep"), "");
    EXPECT_EQ(w.Value("FailedStep"), "old FailedStep");
    EXPECT_EQ(w.Value("LastLog"), "old LastLog");

    w.window->AddResult("", "a row");
    // Counted after AddResult, so that a line written by adding the row is not taken for one of
    // the reset.
    const std::size_t lines = w.LogLines().size();
    w.window->mnuResetFailedStatusClick();
    for (const char* name : {"FailedStep", "FailedLog", "LastStep", "LastLog"})
        EXPECT_EQ(w.Value(name), "") << name;
    EXPECT_EQ(w.LogLines().size(), lines) << "no log line";
    EXPECT_EQ(w.window->lstResultsText.size(), 1u) << "the result list stays";
}

// ---- the run ------------------------------------------------------------------------------

// A standard user's run outside spares mode has 20 steps; the gauge stops at 18.
TEST(DiagnoseRun, StepsInTheirOrderAndTheEndOfARun) {
    Window w(test::kSmallProfile);
    // An empty LastStep means that no earlier run broke off, so no step of this run may be
    // refused.
    w.SetValue("LastStep", "");
    // Gives the cursor a known state before the run, so that the check at the end does not depend
    // on what the creation left behind.
    w.form.SetScreenCursor(ui::Cursor::Default);
    const std::size_t from = w.LogLines().size();
    EXPECT_TRUE(w.AnalyzeAll());

    // kRunSteps does not contain the elevated status, which this profile's run adds directly after
    // the admin status. kAdminStatus must be in the list, as the insertion point is one past the
    // place where it is found.
    std::vector<std::string> expected(kRunSteps.begin(), kRunSteps.end());
    expected.insert(std::ranges::find(expected, steps::kAdminStatus) + 1,
                    std::string(steps::kElevatedStatus));
    // The vectors are compared in order, so swapping two steps fails the test just as a missing
    // one does.
    EXPECT_EQ(w.AcceptedSteps(from), expected);
    // The closing line reports the gauge's position and not the number of accepted steps: 20 steps
    // were announced, but the gauge ended at 18.
    EXPECT_TRUE(w.Logged("INFO;Diagnose;Finished, only 18 steps of 18 needed."));

    EXPECT_EQ(w.ActivePage(), "tabResult");
    EXPECT_EQ(w.form.ScreenCursor(), ui::Cursor::Default);
    EXPECT_FALSE(w.Visible("Gauge"));
    EXPECT_TRUE(w.Visible("btnAnalyzeAll"));
    EXPECT_TRUE(w.Visible("btnNextDiagnose"));
    for (const char* menu :
         {"mnuDiagnose", "mnuResults", "mnuSchoolyear", "mnuVirusscanner", "mnuMail"})
        EXPECT_TRUE(w.Visible(menu)) << menu;
    for (const char* entry : {"mnuSchoolyearLogs", "mnuMailEventsLong", "mnuMailEventsShort",
                              "mnuWifiLogs", "mnuSaveReport"})
        EXPECT_TRUE(w.Get(entry).enabled) << entry;
    EXPECT_FALSE(w.Get("mnuIntunelogfiles").enabled);

    const TLConfig& c = w.window->LocalConfig;
    // A run that reaches its end empties LastStep and LastLog. That is how the next run tells a
    // completed run from one that broke off.
    EXPECT_EQ(w.Value("LastStep"), "");
    EXPECT_EQ(w.Value("LastLog"), "");
    EXPECT_EQ(w.Value("FailedStep"), "");
    EXPECT_TRUE(FileExists(c.DiagnoseFile));
    // The log file holds the whole view, up to the closing line.
    const auto log = ReadFileBytes(c.LogFile);
    ASSERT_TRUE(log.has_value());
    EXPECT_NE(log->find("Finished, only 18 steps of 18 needed."), std::string::npos);
    EXPECT_TRUE(w.dialogs.shown.empty());
}

TEST(DiagnoseRun, HealthyLaptopEndsWithTheOneNoIssuesRow) {
    Window w;
    // A LastLog that is still filled stands for an earlier run that did not finish. The run must
    // move it to FailedLog before it records its own log.
    w.SetValue("LastLog", "C:\\old.log");
    EXPECT_TRUE(w.AnalyzeAll());
    EXPECT_EQ(w.Rows(), (std::vector<std::pair<std::string, std::string>>{
                            {"", "No known issues found in the analysis."}}));
    EXPECT_EQ(w.Value("FailedLog"), "C:\\old.log") << "the earlier run's log";
    EXPECT_EQ(w.Get("grdResults").rowCount, 1);
    const json::Value document = ReadDiagnoseDocument(w.window->LocalConfig.DiagnoseFile);
    EXPECT_EQ(document.find("SSID")->asString(), "eduroam");
    // The member is left out altogether here, not written as an empty string. The spares run below
    // expects it to be present.
    EXPECT_EQ(document.find("Location"), nullptr);
}

// An earlier run ended inside "Getting WiFi details": this run refuses that step only,
// keeps its field, adds the "failedstep" row last and completes; the next one is clean.
TEST(DiagnoseRun, StepOfACrashedRunIsRefusedOnceAndReported) {
    Window w;
    // Stands in for the crash: a run that ended normally would have emptied this value. The run
    // takes it over into FailedStep at its start and refuses the step of that name.
    w.SetValue("LastStep", std::string(steps::kWifiDetails));
    // A marker that no probe would produce, so finding it after the run shows that the step's work
    // was skipped and not merely repeated.
    w.window->DiagnoseResults.WifiDetails = "from before";
    w.window->AddResult("", "row of an earlier run");
    std::size_t from = w.LogLines().size();
    EXPECT_TRUE(w.AnalyzeAll());

    // The number is 12 because twelve steps were accepted before this one. The refusal itself does
    // not move the gauge.
    EXPECT_TRUE(w.Logged("ERROR;Diagnose;FAILED; Step:Getting WiFi details (step 12 of 18; 66%)"));
    EXPECT_EQ(std::ranges::count(w.AcceptedSteps(from), std::string(steps::kWifiDetails)), 0);
    EXPECT_EQ(w.window->DiagnoseResults.WifiDetails, "from before");
    EXPECT_EQ(w.window->DiagnoseResults.SSID, "eduroam") << "the other steps ran";
    EXPECT_EQ(w.Rows().back(),
              (std::pair<std::string, std::string>{
                  "failedstep",
                  "One of the steps failed in a previous analysis. Please send in the report."}));
    // Counting by the text alone, through the projection to `second`, shows that the run cleared
    // the old rows whatever page they belong to.
    EXPECT_EQ(std::ranges::count(w.Rows(), std::string("row of an earlier run"),
                                 &std::pair<std::string, std::string>::second),
              0);
    EXPECT_TRUE(w.Logged("INFO;Diagnose;Finished, only 18 steps of 18 needed."));
    // FailedStep stays filled after the run has finished. It is replaced only when the next run
    // starts and takes over LastStep.
    EXPECT_EQ(w.Value("FailedStep"), steps::kWifiDetails);

    // The first run emptied LastStep at its end, so the second takes over an empty value. Nothing
    // is refused any more, and the WiFi step fills its field again.
    from = w.LogLines().size();
    EXPECT_TRUE(w.AnalyzeAll());
    EXPECT_EQ(w.Value("FailedStep"), "");
    EXPECT_EQ(w.Rows().back().first, "") << "no failedstep row";
    EXPECT_NE(w.window->DiagnoseResults.WifiDetails, "from before");
}

// Resetting empties LastStep as well as FailedStep. Without the reset the second run would take
// LastStep over and refuse the WiFi step once more, as in the test above.
TEST(DiagnoseRun, ResetFailedStatusBeforeTheNextRun) {
    Window w;
    w.SetValue("LastStep", std::string(steps::kWifiDetails));
    EXPECT_TRUE(w.AnalyzeAll());
    w.SetValue("LastStep", std::string(steps::kWifiDetails));  // it ended there again
    w.window->mnuResetFailedStatusClick();
    const std::size_t from = w.LogLines().size();
    EXPECT_TRUE(w.AnalyzeAll());
    for (const std::string& line : w.Lines(from))
        EXPECT_EQ(line.find("FAILED"), std::string::npos) << line;
    EXPECT_NE(w.Rows().back().first, "failedstep");
}

TEST(DiagnoseRun, SparesRunHasSixteenStepsAndTheLocation) {
    Window w(WithLocation("Library", ""));
    w.window->LocalConfig.IsSparesUpdater = true;
    // Called before the log mark, so that the lines of this check do not count among the sixteen
    // steps of the run.
    w.window->CheckLocation();
    const std::size_t from = w.LogLines().size();
    EXPECT_TRUE(w.AnalyzeAll());
    EXPECT_EQ(w.AcceptedSteps(from).size(), 16u);
    // With fewer steps than the maximum the gauge never reaches its stop, so here the reported
    // number equals the number of accepted steps.
    EXPECT_TRUE(w.Logged("INFO;Diagnose;Finished, only 16 steps of 18 needed."));
    const json::Value document = ReadDiagnoseDocument(w.window->LocalConfig.DiagnoseFile);
    ASSERT_NE(document.find("Location"), nullptr);
    // The position is part of the document's format: Location must be its third member, not just
    // present somewhere.
    EXPECT_EQ(document.members()[2].first, "Location");
    EXPECT_EQ(document.find("Location")->asString(), "Library");
}

// Windows 8.1: a message, the Close page, no document; the step stays recorded, so the
// next run refuses it and, the version still below 10, ends the same way.
TEST(DiagnoseRun, OlderWindowsStopsWithAMessageAndTheClosePage) {
    // The system facts and the registry are changed together, so that the laptop describes the
    // same Windows wherever the program looks. The message is expected to show the name set as
    // ProductName.
    Window w(ExamLaptop([](json::Value& p) {
        Member(p, {"system", "osVersion"}) = "6.3.9600";
        Member(p, {"system", "osCaption"}) = "Microsoft Windows 8.1 Pro";
        for (json::Value& key : Member(p, {"registry"}).items()) {
            if (key.find("key")->asString() == "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion")
                *Member(key, {"values"}).find("ProductName") = "Windows 8.1 Pro";
        }
    }));
    // The same window is used for both runs, so the second starts from the registry values and
    // findings that the first left behind.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        w.dialogs.shown.clear();
        w.form.SetScreenCursor(ui::Cursor::Default);
        EXPECT_TRUE(w.AnalyzeAll());
        ASSERT_EQ(w.dialogs.shown.size(), 1u);
        EXPECT_EQ(w.dialogs.shown[0].text,
                  "You currently have: Windows 8.1 Pro\rYou need at least Windows 10.\r\r"
                  "Please upgrade to Windows 10 (Education).");
        EXPECT_EQ(w.dialogs.shown[0].type, ui::DlgType::Error);
        EXPECT_EQ(w.ActivePage(), "tabClose");
        EXPECT_FALSE(w.Get("btnPrevMail").enabled);
        EXPECT_FALSE(FileExists(w.window->LocalConfig.DiagnoseFile));
        // Stopping here does not bring the window back to its start state: the gauge stays and the
        // button stays hidden. The second pass still works because AnalyzeAll calls the handler
        // directly and does not need the button.
        EXPECT_TRUE(w.Visible("Gauge"));
        EXPECT_FALSE(w.Visible("btnAnalyzeAll"));
        EXPECT_FALSE(w.Visible("mnuResults"));
        EXPECT_EQ(w.form.ScreenCursor(), ui::Cursor::Default);
        EXPECT_TRUE(w.Rows().empty());
        // The run did not reach its end, so LastLog still names its log file.
        EXPECT_EQ(w.Value("LastLog"), w.window->LocalConfig.LogFile);
        // Only the major version of "6.3.9600" is kept. In the second run the OS step is refused,
        // so the 6 found by the first run is still there and stops that run too.
        EXPECT_EQ(w.window->DiagnoseResults.OSVersion, 6);
        // The last accepted step stays: the OS step, then (refused) the version check.
        EXPECT_EQ(w.Value("LastStep"), run == 1 ? steps::kOSInformation : steps::kToolVersion);
    }
    EXPECT_TRUE(w.Logged("ERROR;Diagnose;FAILED; Step:Getting OS information (step 1 of 18; 5%)"));
}

// A damaged firmware table makes the processor probe fail out of the run. The error is
// shown, the window can start a run again, and that run refuses the step.
TEST(DiagnoseRun, FailureThatEscapesAStepLeavesTheStepForTheNextRun) {
    Window w(ExamLaptop([](json::Value& p) {
        json::Value table = json::Value::array();
        for (int byte :
             {4, 17, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 65, 66, 0, 0, 127, 4, 0, 0, 0, 0})
            table.push(byte);
        Member(p, {"system"}).add("smbiosTable", table);
    }));
    // The failure leaves the handler, so Run returns false and the closing part that would empty
    // LastStep is not reached.
    EXPECT_FALSE(w.AnalyzeAll());
    ASSERT_EQ(w.dialogs.shown.size(), 1u);
    EXPECT_EQ(w.dialogs.shown[0].type, ui::DlgType::Error);
    EXPECT_EQ(w.Value("LastStep"), steps::kProcessorDetails);
    // Unlike the stop on an older Windows, an escaped failure must bring back the button and the
    // menus and hide the gauge, or the user could not start another run.
    EXPECT_TRUE(w.Visible("btnAnalyzeAll"));
    EXPECT_FALSE(w.Visible("Gauge"));
    EXPECT_TRUE(w.Visible("mnuResults"));
    EXPECT_EQ(w.form.ScreenCursor(), ui::Cursor::Default);

    // The table is still damaged. This run succeeds only because the step that reads it is
    // refused.
    EXPECT_TRUE(w.AnalyzeAll());
    EXPECT_TRUE(
        w.Logged("ERROR;Diagnose;FAILED; Step:Getting processor details (step 5 of 18; 27%)"));
    EXPECT_EQ(w.ActivePage(), "tabResult");
    // The refused step still has to reach the user as a row, although the run itself completed.
    EXPECT_EQ(w.Rows().back().first, "failedstep");
    EXPECT_EQ(w.Value("LastStep"), "");
}

TEST(DiagnoseRun, VpnStepsAndTheirLines) {
    Window w(ExamLaptop([](json::Value& p) {
        json::Value& configs =
            Member(p, {"wmi", "root\\cimv2", "Win32_NetworkAdapterConfiguration"});
        // The adapter is enabled and has an address, so the check must report both a VPN and a
        // connection, not just an installed product.
        configs.push(json::Value::object()
                         .add("Description", "Kaspersky VPN")
                         .add("IPEnabled", true)
                         .add("IPAddress", json::Value::array().push("10.8.0.2"))
                         .add("MACAddress", "00:FF:11:22:33:44"));
    }));
    const std::size_t from = w.LogLines().size();
    w.window->CheckVPN();
    const auto& r = w.window->DiagnoseResults;
    EXPECT_NE(r.VPNName.find("Kaspersky VPN"), std::string::npos);
    EXPECT_TRUE(r.IsVPNConnected);
    const auto lines = w.Lines(from);
    ASSERT_EQ(lines.size(), 4u);
    // The line is built from the field itself, because the test above only requires the name to
    // contain "Kaspersky VPN".
    EXPECT_EQ(lines[2], "INFO;Diagnose;Found VPN: " + r.VPNName);
    EXPECT_EQ(lines[3], "INFO;Diagnose;VPN is connected");

    // Refused first step: the second is not announced.
    w.window->DiagnoseResults.VPNName = "before";
    // Both fields now differ from what this laptop would yield, a Kaspersky name and true, so
    // unchanged values prove that neither step did its work.
    w.window->DiagnoseResults.IsVPNConnected = false;
    w.SetValue("FailedStep", std::string(steps::kVPNDetails));
    const std::size_t again = w.LogLines().size();
    w.window->CheckVPN();
    EXPECT_EQ(w.window->DiagnoseResults.VPNName, "before");
    EXPECT_FALSE(w.window->DiagnoseResults.IsVPNConnected);
    // The single line is the refusal. Neither the second step nor a finding may add another.
    EXPECT_EQ(w.Lines(again).size(), 1u);
}

TEST(DiagnoseRun, LocationFromTheProgramsKeyThenItsParent) {
    struct Case {
        const char* name;
        const char* own;
        const char* parent;
        const char* location;
    };
    // The program's own key wins when both keys hold a location. The parent counts only when the
    // own value is missing.
    const Case cases[] = {
        {"both", "Library", "Hall 2", "Library"},
        {"parent only", "", "Hall 2", "Hall 2"},
        {"none", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w(WithLocation(c.own, c.parent));
        const std::size_t from = w.LogLines().size();
        w.window->CheckLocation();
        EXPECT_EQ(w.window->DiagnoseResults.Location, c.location);
        EXPECT_EQ(w.Get("edSparesLocation").text, c.location);
        EXPECT_EQ(w.Value("LastStep"), "") << "cleared after the check";
        const auto lines = w.Lines(from);
        // The finding is logged even when there is none: in the last case the line simply ends
        // after "Found location: ".
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], std::string("INFO;Diagnose;Found location: ") + c.location);
    }
}

// ---- the file analysis ---------------------------------------------------------------------

class Analysis : public ::testing::Test {
  protected:
    // The member `w` is constructed before this body runs, so the window and its simulated laptop
    // exist when the files are written. The names cover an extension in capitals and a file that
    // the JSON filter must hide.
    Analysis() {
        ForceDirectories("C:\\Reports\\older");
        WriteFileBytes("C:\\Reports\\a.json", "{}");
        WriteFileBytes("C:\\Reports\\B.JSON", "{}");
        WriteFileBytes("C:\\Reports\\notes.txt", "notes");
    }
    // SetFolder changes only the control. The lists are filled by the change handler, which has to
    // be called afterwards as the form would do.
    void Open(const std::string& folder) {
        w.form.SetFolder("DirectoryListBox", folder);
        w.window->AnalysePageChange("DirectoryListBox");
    }
    // Looks the file up by name, because its index depends on the folder and the filter. The
    // ASSERT leaves only this helper when the name is missing, so the calling test goes on.
    void Select(const std::string& name) {
        const auto& items = w.Get("FileListBox").items;
        const auto at = std::ranges::find(items, name);
        ASSERT_NE(at, items.end()) << name;
        w.form.SetItemIndex("FileListBox", static_cast<int>(at - items.begin()));
    }
    bool Analyze() { return w.Run(&app::TfrmMain::btnAnalyzeFileClick); }

    Window w;
};

TEST_F(Analysis, ListsFollowTheFolderTheFilterAndTheDrive) {
    Open("C:\\Reports");
    // The filter ignores case, so "B.JSON" passes "*.json".
    EXPECT_EQ(w.Get("FileListBox").items, (std::vector<std::string>{"a.json", "B.JSON"}));
    EXPECT_EQ(w.Get("DirectoryListBox").items, std::vector<std::string>{"older"});

    w.form.SetItemIndex("FilterComboBox", 1);
    w.window->AnalysePageChange("FilterComboBox");
    EXPECT_EQ(w.Get("FileListBox").mask, "*.*");
    EXPECT_EQ(w.Get("FileListBox").items,
              (std::vector<std::string>{"a.json", "B.JSON", "notes.txt"}));
    w.form.SetItemIndex("FilterComboBox", 0);
    w.window->AnalysePageChange("FilterComboBox");
    EXPECT_EQ(w.Get("FileListBox").mask, "*.json");
    EXPECT_EQ(w.Get("FileListBox").items.size(), 2u);

    // Changing the drive moves the folder list to the root of that drive, and the files of the old
    // folder must disappear with it.
    w.form.SetText("DriveComboBox", "D");
    w.window->AnalysePageChange("DriveComboBox");
    EXPECT_EQ(w.Get("DirectoryListBox").folder, "D:\\");
    EXPECT_TRUE(w.Get("FileListBox").items.empty());
}

TEST_F(Analysis, NoSelectionOrAnotherKindOfFileReadsNothing) {
    Open("C:\\Reports");
    // A copy, not a reference: comparing the live results with themselves would always succeed.
    const TDiagnoseResults before = w.window->DiagnoseResults;
    EXPECT_TRUE(Analyze());
    EXPECT_EQ(w.window->DiagnoseResults, before);
    EXPECT_EQ(w.Value("AnalyzeFolder"), "") << "nothing selected: nothing remembered";

    w.form.SetItemIndex("FilterComboBox", 1);
    w.window->AnalysePageChange("FilterComboBox");
    Select("notes.txt");
    const std::string page = w.ActivePage();
    EXPECT_TRUE(Analyze());
    // With a file selected, its name and folder are remembered even if it is not read. The page
    // stays as it was and no error is shown.
    EXPECT_EQ(w.window->DiagnoseResults.FileName, "C:\\Reports\\notes.txt");
    EXPECT_EQ(w.Value("AnalyzeFolder"), "C:\\Reports");
    EXPECT_EQ(w.ActivePage(), page);
    EXPECT_TRUE(w.dialogs.shown.empty());
}

// A document written by a run of this program, read back: the fields of the key table,
// the JSON page, the rules of the analysis and the Results page.
TEST_F(Analysis, ReadsADocumentOfAnEarlierRun) {
    TDiagnoseResults earlier;
    earlier.SysDetails = "SystemManufacturer=LENOVO;SystemFamily=ThinkPad;SystemSKU=";
    earlier.TimeZone = "GMT Standard Time";
    earlier.IsAdmin = true;
    earlier.IsElevated = true;
    earlier.SchoolyearStatus = "running";
    earlier.VirusScanner = "Kaspersky Endpoint Security ^enabled=true|up-to-date=true";
    earlier.SSID = "eduroam";
    // The configuration is copied, so that only the writing of this document uses the other file
    // name and the window keeps its own.
    TLConfig writer = w.window->LocalConfig;
    writer.DiagnoseFile = "C:\\Reports\\older\\PC-17_20241001.json";
    ASSERT_TRUE(SaveDiagnoseAsJSON(writer, earlier));

    w.window->AddResult("", "row of an earlier run");
    Open("C:\\Reports\\older");
    Select("PC-17_20241001.json");
    EXPECT_TRUE(Analyze());
    EXPECT_TRUE(w.dialogs.shown.empty());

    const TDiagnoseResults& r = w.window->DiagnoseResults;
    EXPECT_EQ(r.FileName, "C:\\Reports\\older\\PC-17_20241001.json");
    // The details are written as name=value pairs with semicolons but come back in braces with
    // colons and commas. The empty SystemSKU keeps its name.
    EXPECT_EQ(r.SysDetails, "{SystemManufacturer:LENOVO,SystemFamily:ThinkPad,SystemSKU:}");
    EXPECT_EQ(r.TimeZone, "GMT Standard Time");
    EXPECT_TRUE(r.IsElevated);
    EXPECT_EQ(w.Value("AnalyzeFolder"), "C:\\Reports\\older");
    // The page shows the formatted document and not the raw bytes of the file, so the expected
    // text goes through the same formatter.
    EXPECT_EQ(
        w.Get("memJSON").text,
        FormatDiagnoseDocument(ReadDiagnoseDocument("C:\\Reports\\older\\PC-17_20241001.json")));
    EXPECT_TRUE(w.Get("memJSON").text.starts_with("{\r\n    \"Morvane\": \""));
    EXPECT_EQ(w.ActivePage(), "tabResult");
    EXPECT_EQ(w.form.ScreenCursor(), ui::Cursor::Default);
    // The old rows are gone; the Kaspersky advice of the document came; no time-zone row.
    const auto rows = w.Rows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].first, "virusscanner");
    for (const auto& [page, text] : rows)
        EXPECT_NE(page, "timezone") << text;
}

// A file that is no JSON object: an error naming the file, and nothing changes.
TEST_F(Analysis, BrokenDocumentsShowAnErrorAndChangeNothing) {
    // The first file is cut off before its closing brace. The second is valid JSON, but an array,
    // and must be refused just the same.
    WriteFileBytes("C:\\Reports\\broken.json", "{\"System\": \"HP\"");
    WriteFileBytes("C:\\Reports\\list.json", "[1, 2]");
    // Each place that a successful read would change gets a recognisable value first: the
    // findings, the rows, the JSON text and the page.
    w.window->DiagnoseResults.SSID = "eduroam";
    w.window->AddResult("schoolyear", "row of an earlier run");
    w.form.SetText("memJSON", "earlier document");
    w.window->ShowPage("tabAnalyze");
    Open("C:\\Reports");
    for (const char* name : {"broken.json", "list.json"}) {
        SCOPED_TRACE(name);
        w.dialogs.shown.clear();
        const TDiagnoseResults before = w.window->DiagnoseResults;
        Select(name);
        EXPECT_FALSE(Analyze());
        ASSERT_EQ(w.dialogs.shown.size(), 1u);
        EXPECT_EQ(w.dialogs.shown[0].type, ui::DlgType::Error);
        EXPECT_NE(w.dialogs.shown[0].text.find(std::string("C:\\Reports\\") + name),
                  std::string::npos)
            << w.dialogs.shown[0].text;
        EXPECT_EQ(w.window->DiagnoseResults, before);
        EXPECT_EQ(w.Rows().size(), 1u);
        EXPECT_EQ(w.Get("memJSON").text, "earlier document");
        EXPECT_EQ(w.ActivePage(), "tabAnalyze");
        EXPECT_EQ(w.form.ScreenCursor(), ui::Cursor::Default);
    }
}

// The window shows exactly the rows the core rules decide for the findings of its run
// (besides the rows of the version check and of an earlier failed step).
TEST(RunResults, AreTheRowsOfTheCoreRules) {
    Window w;
    w.window->LocalConfig.TimeZone = "Pacific Standard Time";
    ASSERT_TRUE(w.AnalyzeAll());
    std::vector<rules::ResultRow> shown;
    for (std::size_t i = 0; i < w.window->lstResultsText.size(); ++i) {
        const std::string& page = w.window->lstResultsPage[i];
        // Rows on these two pages are added by the run itself and not by the rules, so leaving
        // them in would make the lists differ.
        if (page != "tools" && page != "failedstep")
            shown.push_back({page, w.window->lstResultsText[i]});
    }
    // Evaluated after the run, from the same findings and facts the window holds. Mode::Run
    // matters, as the rows have to be those of a run.
    const auto decided =
        rules::Evaluate(w.window->DiagnoseResults, w.window->RuleFacts(), rules::Mode::Run).Rows();
    // The comparison covers the order and number of the rows as well as their texts.
    EXPECT_EQ(shown, decided);
    EXPECT_FALSE(decided.empty()) << "the expected time zone was changed: at least that row";
}

}  // namespace
}  // namespace mv
