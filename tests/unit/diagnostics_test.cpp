// The checks of a diagnose run on the simulated exam laptop: what each stores in the
// results record, what it logs, which steps it announces, and what a refused step
// leaves alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/diagnostics.h"
#include "core/json.h"
#include "core/log.h"
#include "log_lines.h"
#include "platform/sim/sim_machine.h"
#include "sim_laptop.h"
#include "test_server.h"

namespace mv {
namespace {

using Results = TDiagnoseResults;

// The default exam laptop with some facts changed.
std::string ExamLaptop(const std::function<void(json::Value&)>& change = {}) {
    // The text is parsed afresh on each call, so a change made for one laptop cannot reach the
    // next one.
    json::Value profile = json::parse(sim::DefaultProfileText());
    // A default-constructed std::function tests false, and calling it would throw
    // std::bad_function_call.
    if (change)
        change(profile);
    return json::serialize(profile);
}

// Declared ahead of its definition because the lambda in StandardUser already calls it.
json::Value& Member(json::Value& object, std::string_view path);

// The exam laptop with a user outside the Administrators group.
std::string StandardUser(bool elevated) {
    // Group membership and elevation are separate facts: a user outside the Administrators group
    // can still run elevated, and CheckAdminStatus reports the two in separate lines.
    return ExamLaptop([&](json::Value& p) {
        Member(p, "rights.administrator") = false;
        Member(p, "rights.elevated") = elevated;
        Member(p, "rights.groups") = json::Value::array().push("Users");
    });
}

// Walks the tree one dotted part at a time and returns a reference into it, so an assignment to
// the result changes the profile itself. "wmi.root\WMI.MS_SystemInformation" is looked up as
// "wmi", then "root\WMI", then "MS_SystemInformation"; a member whose own name holds a dot cannot
// be reached. A part that is not there throws, so a misspelt path fails the test instead of
// leaving the laptop unchanged.
json::Value& Member(json::Value& object, std::string_view path) {
    json::Value* at = &object;
    for (std::size_t start = 0; start <= path.size();) {
        // The last part has no dot after it, so npos is cut down to the length. In
        // "rights.elevated" (15 characters) the first part is 0 to 6 and the second 7 to 15.
        const std::size_t dot = std::min(path.find('.', start), path.size());
        at = at->find(path.substr(start, dot - start));
        if (at == nullptr)
            throw std::runtime_error("no member " + std::string(path));
        // After the last part this gives one more than the length, which ends the loop; 16 for the
        // 15 characters of "rights.elevated".
        start = dot + 1;
    }
    return *at;
}

// gtest builds a new fixture for each TEST_F, so results and asked start fresh there. A test that
// loops over cases in one body shares them between its cases and has to reset them itself.
class DiagnosticsTest : public ::testing::Test {
  protected:
    DiagnosticsTest() : laptop(std::make_unique<test::SimLaptop>(ExamLaptop())) {
        // The log gets a pointer to a member, which is valid here because the members are complete
        // before the constructor body runs.
        SetLogView(&view);
        Configure();
    }
    // The destructor body runs before the members are destroyed, so the log lets go of view while
    // it still exists.
    ~DiagnosticsTest() override { SetLogView(nullptr); }

    // Another laptop in place of this one (the old one goes first: each restores the
    // machine it found).
    void Restart(const std::string& profile) {
        // Assigning the new laptop directly would build it before destroying the old one, and the
        // old one's restore would then take away the machine just put in place.
        laptop.reset();
        laptop = std::make_unique<test::SimLaptop>(profile);
        // Only the log lines are dropped. results and asked keep their contents, so callers that
        // compare them set or clear them first.
        view.Clear();
        Configure();
    }

    void Configure() {
        config = GetLocalConfig();
        config.LogFile.clear();  // the log view only
        // Without an address the time step leaves the part after "Remote=" empty. The test of the
        // time service sets one after this has run.
        config.RemoteTimeURL.clear();
        // The tests look for INFO lines, which a level of logError would hold back.
        config.LogLevel = logInfo;
    }

    // A gate that accepts every step but `refused`, recording what it was asked.
    StepGate Gate(std::string_view refused = {}) {
        // The refused label is copied into a string because the gate outlives the argument the
        // view points to. With the default argument no step's label matches, so nothing is
        // refused.
        return [this, refused = std::string(refused)](std::string_view chapter,
                                                      std::string_view label) {
            EXPECT_EQ(chapter, "Diagnose");
            // Recorded before the decision, so asked also holds the refused step, in the order in
            // which the steps were announced.
            asked.emplace_back(label);
            return label != refused;
        };
    }

    // The order of the calls matters: the first test compares the labels asked for here with the
    // order in kRunSteps, so swapping two checks fails it.
    void RunAll(const StepGate& gate) {
        CheckOSVersion(config, results, gate);
        CheckComputerDetails(config, results, gate);
        CheckWindowsUpdates(config, results, gate);
        CheckAdminStatus(config, results, gate);
        CheckNetwork(config, results, gate);
        CheckIPv6(config, results, gate);
        CheckVirusscanner(config, results, gate);
    }

    // The log lines without their date and time: "TAG;label;text".
    std::vector<std::string> Lines() const { return test::WithoutTimes(view.Lines()); }
    // Matches a whole line. Lines() returns a new vector each time, so the iterator and end() have
    // to come from the one copy held here.
    bool Logged(const std::string& line) const {
        const auto lines = Lines();
        return std::ranges::find(lines, line) != lines.end();
    }
    // For lines whose end is not known, or to show that no line of a kind was written at all.
    bool LoggedStart(const std::string& start) const {
        return std::ranges::any_of(Lines(),
                                   [&](const std::string& l) { return l.starts_with(start); });
    }

    std::unique_ptr<test::SimLaptop> laptop;
    TLogView view;
    TLConfig config;
    Results results;
    std::vector<std::string> asked;
};

// Runs with nothing refused and covers three things at once: the record, the order of the steps
// and the log lines.
TEST_F(DiagnosticsTest, ExamLaptopFillsTheRecordAndLogsEachFinding) {
    RunAll(Gate());

    EXPECT_EQ(results.OSDetails,
              "Microsoft Windows 11 Home (Version 10.0, Build 22631, 64-bit) [10.0.22631]");
    // Windows 11 still reports version 10.0, so the number is 10 although the caption says 11.
    EXPECT_EQ(results.OSVersion, 10);
    EXPECT_EQ(results.SysLanguage, "Dutch");
    EXPECT_EQ(results.TimeZone, "W. Europe Standard Time");
    // The bias is in minutes and is added to local time to get UTC, so a zone one hour ahead of
    // UTC has -60.
    EXPECT_EQ(results.TimeBias, "-60");
    EXPECT_EQ(results.SysDetails,
              "SystemManufacturer=HP;SystemFamily=HP ProBook;SystemSKU=2X7T4EA#ABH");
    EXPECT_FALSE(results.IsVirtual);
    EXPECT_EQ(results.Processor, "11th Gen Intel(R) Core(TM) i5-1135G7 @ 2.40GHz");
    // The amount is not pinned to a text here; the log line further down must repeat whatever was
    // stored.
    EXPECT_FALSE(results.AvailableMemory.empty());
    // Cards are separated by ";" and a card's name from its details by "^".
    EXPECT_EQ(results.GraphicsCard,
              "Intel(R) Iris(R) Xe Graphics^DriverVersion=31.0.101.5186;"
              "Microsoft Remote Display Adapter^DriverVersion=10.0.22621.1");
    EXPECT_EQ(results.UpdatesSearched, "202612140712");
    EXPECT_EQ(results.UpdatesInstalled, "202612100305");
    EXPECT_TRUE(results.IsAdmin);
    // For an administrator the check does not look at elevation, so this is the value the record
    // started with.
    EXPECT_FALSE(results.IsElevated);
    EXPECT_EQ(results.SSID, "eduroam");
    EXPECT_NE(results.NetworkAdapters.find("Intel(R) Wi-Fi 6 AX201 160MHz^"), std::string::npos);
    EXPECT_NE(results.ConnectionDetails.find("Wi-Fi^ifIndex=12"), std::string::npos);
    EXPECT_NE(results.WifiDetails.find("SSID=eduroam"), std::string::npos);
    EXPECT_NE(results.WifiDriver.find("Version=22.250.1.2"), std::string::npos);
    EXPECT_NE(results.WifiAdapterDetails.find("Packet Coalescing=Enabled"), std::string::npos);
    // A text, not a bool; the log line "MS IPv6: True" carries the same word.
    EXPECT_EQ(results.WifiIPv6, "True");
    EXPECT_EQ(results.VirusScanner, "Windows Defender ^enabled=true|up-to-date=true");
    EXPECT_TRUE(results.VirusScannerActive);
    // The clock is not set in this test, so only the fixed parts around the local time can be
    // compared.
    EXPECT_EQ(results.CurrentTime.substr(0, 6), "Local=");
    EXPECT_TRUE(results.CurrentTime.ends_with(";Remote="));

    // Positions 1 to 16 of the run, so 16 labels. The Schoolyear step is among them but belongs to
    // none of the checks in RunAll; without it 15 remain, which must be asked for in this order.
    const std::vector<std::string> expectedSteps(kRunSteps.begin() + 1, kRunSteps.begin() + 17);
    std::vector<std::string> withoutSchoolyear = expectedSteps;
    std::erase(withoutSchoolyear, std::string(steps::kSchoolyear));
    EXPECT_EQ(asked, withoutSchoolyear);

    // Many lines are built from the record, so the log has to show the same text that was stored.
    // The plain literals are wrapped in std::string because a braced list in a range-for needs a
    // single element type.
    for (const std::string& line : {
             "INFO;Diagnose;OS: " + results.OSDetails,
             std::string("INFO;Diagnose;OS (from registry): Windows 10 Home version 2009 build "),
             std::string("INFO;Diagnose;Language: Dutch"),
             std::string("INFO;Diagnose;Time zone: W. Europe Standard Time; Bias: -60"),
             "INFO;Diagnose;Current time " + results.CurrentTime,
             "INFO;Diagnose;Computer: " + results.SysDetails,
             std::string("INFO;Diagnose;Computer name: LAPTOP-7QK2M4"),
             std::string("INFO;Diagnose;Computer domain: WORKGROUP"),
             "INFO;Diagnose;Computer processor: " + results.Processor,
             "INFO;Diagnose;Computer usable memory: " + results.AvailableMemory,
             "INFO;Diagnose;Graphics card: " + results.GraphicsCard,
             std::string("INFO;UpdateStatus;Last checked for updates: 202612140712"),
             std::string("INFO;UpdateStatus;Last time updates were installed: 202612100305"),
             std::string("INFO;Diagnose;Current user (s2318845) is administrator on LAPTOP-7QK2M4"),
             "INFO;Diagnose;Found network adapters: " + results.NetworkAdapters,
             "INFO;ConnectionDetails;ConnectionDetails: " + results.ConnectionDetails,
             "INFO;WifiDetails;" + results.WifiDetails,
             "INFO;WifiDriver;" + results.WifiDriver,
             "INFO;WifiAdapterDetails;WifiAdapterDetails: " + results.WifiAdapterDetails,
             std::string("INFO;Diagnose;MS IPv6: True"),
             "INFO;Diagnose;Found virusscanner: " + results.VirusScanner,
         }) {
        EXPECT_TRUE(Logged(line)) << line;
    }
    EXPECT_FALSE(LoggedStart("ERROR;")) << "a healthy laptop logs no error";
}

TEST_F(DiagnosticsTest, TimeStepAsksTheTimeServiceAfterTakingTheLocalTime) {
    // 08:05:07 UTC with a bias of -60 minutes becomes 09:05:07 local time. The service below
    // answers with a moment two seconds later, so the two halves of the result cannot be mistaken
    // for each other.
    laptop->machine->SetUtc(std::chrono::sys_days{std::chrono::year{2024} / 3 / 2} +
                            std::chrono::hours{8} + std::chrono::minutes{5} +
                            std::chrono::seconds{7});
    test::TestServer server([](const test::ServedRequest&) {
        return test::Answer(200, "OK", R"({"datetime":"2024-03-02T09:05:09.123456+01:00"})");
    });
    config.RemoteTimeURL = server.Url("/api/timezone/Europe/Amsterdam");
    CheckComputerDetails(config, results, Gate());
    // The service's time is stored without its fraction, with a blank for the "T" and a blank
    // before the offset.
    EXPECT_EQ(results.CurrentTime, "Local=2024-03-02 09:05:07;Remote=2024-03-02 09:05:09 +01:00");
    EXPECT_TRUE(Logged(
        "INFO;Diagnose;Current time Local=2024-03-02 09:05:07;Remote=2024-03-02 09:05:09 +01:00"));
}

// Each step, refused, leaves exactly its own fields as they were; every other step
// still runs.
TEST_F(DiagnosticsTest, RefusedStepKeepsItsFieldsAndTheOthersRun) {
    using Field = std::string Results::*;
    // Pointers to members let one loop fill and compare all the text fields. A step may own
    // several, such as the adapter step, which keeps both SSID and WifiAdapterDetails. The
    // administrator step has no text field and is tested on its own below.
    struct Case {
        std::string_view label;
        std::vector<Field> kept;
    };
    const Case cases[] = {
        {steps::kOSInformation, {&Results::OSDetails}},
        {steps::kSystemLanguage, {&Results::SysLanguage}},
        {steps::kTimeInformation, {&Results::TimeZone, &Results::TimeBias, &Results::CurrentTime}},
        {steps::kComputerDetails, {&Results::SysDetails}},
        {steps::kProcessorDetails, {&Results::Processor, &Results::AvailableMemory}},
        {steps::kGraphicsCard, {&Results::GraphicsCard}},
        {steps::kWindowsUpdates, {&Results::UpdatesSearched, &Results::UpdatesInstalled}},
        {steps::kNetworkAdapters, {&Results::NetworkAdapters}},
        {steps::kConnectionDetails, {&Results::ConnectionDetails}},
        {steps::kWifiDetails, {&Results::WifiDetails}},
        {steps::kWifiDriver, {&Results::WifiDriver}},
        {steps::kWifiAdapter, {&Results::SSID, &Results::WifiAdapterDetails}},
        {steps::kIPv6, {&Results::WifiIPv6}},
        {steps::kVirusscanner, {&Results::VirusScanner}},
    };
    // A new text field that one of these checks fills has to be added here as well as to its case,
    // or nothing compares it.
    const std::vector<Field> all = {
        &Results::OSDetails,          &Results::SysLanguage,
        &Results::TimeZone,           &Results::TimeBias,
        &Results::CurrentTime,        &Results::SysDetails,
        &Results::Processor,          &Results::AvailableMemory,
        &Results::GraphicsCard,       &Results::UpdatesSearched,
        &Results::UpdatesInstalled,   &Results::NetworkAdapters,
        &Results::ConnectionDetails,  &Results::WifiDetails,
        &Results::WifiDriver,         &Results::SSID,
        &Results::WifiAdapterDetails, &Results::WifiIPv6,
        &Results::VirusScanner,
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label));
        results = Results{};
        // The marker is a text that none of the checks writes, so finding it later means the field
        // was not touched.
        for (Field f : all)
            results.*f = "earlier";
        // These are not texts and need their own earlier values, each different from what this
        // laptop gives: 10, false and true.
        results.OSVersion = 7;
        results.IsVirtual = true;
        results.VirusScannerActive = false;
        asked.clear();
        RunAll(Gate(c.label));

        for (Field f : all) {
            // Tested in both directions: the refused step's fields must still hold the marker, and
            // the others must have lost it. A step that wrongly skips a neighbour's field fails
            // just like one that overwrites its own.
            const bool kept = std::ranges::find(c.kept, f) != c.kept.end();
            EXPECT_EQ(results.*f == "earlier", kept);
        }
        EXPECT_EQ(results.OSVersion, c.label == steps::kOSInformation ? 7 : 10);
        // This laptop is not virtual, so true can only survive when the step that would clear it
        // was refused.
        EXPECT_EQ(results.IsVirtual, c.label == steps::kComputerDetails);
        EXPECT_EQ(results.VirusScannerActive, c.label != steps::kVirusscanner);
        EXPECT_EQ(std::ranges::count(asked, std::string(c.label)), 1) << "asked once";
    }
}

TEST_F(DiagnosticsTest, RefusedAdminStepSkipsTheElevatedStepToo) {
    // A standard user without elevation would turn both flags to false, so finding them still true
    // below proves that nothing was written.
    Restart(StandardUser(false));
    results.IsAdmin = true;
    results.IsElevated = true;
    CheckAdminStatus(config, results, Gate(steps::kAdminStatus));
    EXPECT_EQ(asked, std::vector<std::string>{std::string(steps::kAdminStatus)});
    EXPECT_TRUE(results.IsAdmin);
    EXPECT_TRUE(results.IsElevated);
    // The check itself writes no line about the refusal.
    EXPECT_TRUE(view.Lines().empty());
}

// An administrator has one step and IsElevated is not looked at; a standard user has a
// second step and an error line for each "NOT".
TEST_F(DiagnosticsTest, AdministratorAndStandardUsers) {
    // The elevated flag has no effect in the administrator's case, because the loop then uses the
    // unchanged exam laptop.
    struct Case {
        const char* name;
        bool admin, elevated;
        // For the standard users this is the opposite of the expected result, so the check must
        // write the flag. For the administrator it is true before and after, which shows the flag
        // was left alone.
        bool earlierElevated;
        std::vector<std::string_view> steps;
        std::vector<std::string> lines;
        bool isElevated;
    };
    const std::string who = ";Diagnose;Current user (s2318845) is ";
    const std::string where = " on LAPTOP-7QK2M4";
    const Case cases[] = {
        {"administrator",
         true,
         false,
         true,
         {steps::kAdminStatus},
         {"INFO" + who + "administrator" + where},
         true},
        {"standard user",
         false,
         false,
         true,
         {steps::kAdminStatus, steps::kElevatedStatus},
         {"ERROR" + who + "NOT administrator" + where,
          "ERROR" + who + "NOT running elevated" + where},
         false},
        {"standard user, elevated",
         false,
         true,
         false,
         {steps::kAdminStatus, steps::kElevatedStatus},
         {"ERROR" + who + "NOT administrator" + where, "INFO" + who + "running elevated" + where},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restart empties the log view, so the lines compared below belong to this case only;
        // asked and results are reset by hand.
        Restart(c.admin ? ExamLaptop() : StandardUser(c.elevated));
        asked.clear();
        results = Results{};
        results.IsElevated = c.earlierElevated;
        config.LogLevel = logInfo;
        CheckAdminStatus(config, results, Gate());
        EXPECT_EQ(asked, std::vector<std::string>(c.steps.begin(), c.steps.end()));
        EXPECT_EQ(results.IsAdmin, c.admin);
        EXPECT_EQ(results.IsElevated, c.isElevated);
        // The whole list is compared, so an extra line fails as well as a missing one.
        EXPECT_EQ(Lines(), c.lines);
    }
}

TEST_F(DiagnosticsTest, WithoutWifiTheAdapterDetailsKeepTheirEarlierValue) {
    Restart(ExamLaptop([](json::Value& p) {
        for (json::Value& command : Member(p, "commands").items()) {
            // The matching command is replaced as a whole by one whose output reports a
            // disconnected interface and has no SSID line. The other network commands keep their
            // answers.
            if (command.find("commandLine")->asString() == "netsh wlan show interfaces") {
                command = json::Value::object()
                              .add("commandLine", "netsh wlan show interfaces")
                              .add("output",
                                   "\r\nThere is 1 interface on the system:\r\n\r\n"
                                   "    Name                   : Wi-Fi\r\n"
                                   "    State                  : disconnected\r\n");
            }
        }
    }));
    results.SSID = "eduroam";
    results.WifiAdapterDetails = "from an earlier run";
    CheckNetwork(config, results, Gate());
    // The two fields of this step part ways: the SSID is overwritten with the empty name, while
    // the adapter details are neither read nor logged and keep their old text.
    EXPECT_EQ(results.SSID, "");
    EXPECT_EQ(results.WifiAdapterDetails, "from an earlier run");
    EXPECT_FALSE(LoggedStart("INFO;WifiAdapterDetails;"));
    EXPECT_EQ(asked.back(), steps::kWifiAdapter) << "the step is still announced";
}

TEST_F(DiagnosticsTest, VmwareInAnyCaseMakesAVirtualComputer) {
    // The manufacturer may hold "vmware" anywhere and in any case, but unbroken: "VM ware" with a
    // blank does not count.
    const std::pair<const char*, bool> cases[] = {
        {"VMware, Inc.", true}, {"vmware", true},   {"Some VMWARE host", true},
        {"HP", false},          {"VM ware", false},
    };
    for (const auto& [manufacturer, isVirtual] : cases) {
        SCOPED_TRACE(manufacturer);
        Restart(ExamLaptop([&](json::Value& p) {
            *Member(p, "wmi.root\\WMI.MS_SystemInformation").items()[0].find("SystemManufacturer") =
                manufacturer;
        }));
        // Starts at the opposite of the expected value, so a check that writes nothing fails too.
        results.IsVirtual = !isVirtual;
        CheckComputerDetails(config, results, Gate());
        EXPECT_EQ(results.IsVirtual, isVirtual);
    }
}

TEST_F(DiagnosticsTest, AnyEnabledTextMakesTheVirusscannerActive) {
    // Activity is decided on the finished text, which counts as active when "enabled" occurs in
    // it. That makes "enabled=false" active, while "disabled" does not contain the word.
    struct Case {
        std::int64_t productState;
        const char* text;
        bool active;
    };
    const Case cases[] = {
        {0x061100, "Avast ^enabled=true|up-to-date=true", true},
        {0x001100, "Avast ^enabled=false|up-to-date=true", true},  // "enabled" is in the text
        {0x060100, "Avast ^disabled|up-to-date=true", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Restart(ExamLaptop([&](json::Value& p) {
            // The whole product list is replaced, so Avast is the only scanner in the text and in
            // the single log line.
            Member(p, "wmi.root\\SecurityCenter2.AntiVirusProduct") = json::Value::array().push(
                json::Value::object()
                    .add("displayName", "Avast")
                    .add("productState",
                         json::Value::object().add("type", "i4").add("value", c.productState)));
        }));
        CheckVirusscanner(config, results, Gate());
        EXPECT_EQ(results.VirusScanner, c.text);
        EXPECT_EQ(results.VirusScannerActive, c.active);
        EXPECT_EQ(Lines(), std::vector<std::string>{"INFO;Diagnose;Found virusscanner: " +
                                                    std::string(c.text)});
    }
}

TEST_F(DiagnosticsTest, OlderWindowsGivesItsMajorVersion) {
    // The WMI list is emptied along with the new caption and version, so the details come from the
    // system facts and take another form than on the exam laptop: "6.3 (Build 9600)" instead of
    // "(Version 10.0, Build 22631, ...)".
    Restart(ExamLaptop([](json::Value& p) {
        Member(p, "system.osCaption") = "Microsoft Windows 8.1 Pro";
        Member(p, "system.osVersion") = "6.3.9600";
        Member(p, "wmi.root\\cimv2.Win32_OperatingSystem") = json::Value::array();
    }));
    CheckOSVersion(config, results, Gate());
    // The part of "6.3.9600" before the first dot.
    EXPECT_EQ(results.OSVersion, 6);
    EXPECT_EQ(results.OSDetails, "Microsoft Windows 8.1 Pro 6.3 (Build 9600) 64-bit [6.3.9600]");
}

// An ERROR line that reaches the log file raises the level to INFO; the check keeps
// the raised level, so its next INFO line is written.
TEST_F(DiagnosticsTest, EveryLineStoresTheLogLevelBack) {
    Restart(StandardUser(true));
    // Configure cleared the file name, but the level only rises for an ERROR line that reaches the
    // file, so the name is put back here.
    config.LogFile = GetLocalConfig().LogFile;
    // At this level an INFO line is normally dropped. The second line below appears only because
    // the first one, an ERROR, raised the level within the same check.
    config.LogLevel = logError;
    CheckAdminStatus(config, results, Gate());
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{
                  "ERROR;Diagnose;Current user (s2318845) is NOT administrator on LAPTOP-7QK2M4",
                  "INFO;Diagnose;Current user (s2318845) is running elevated on LAPTOP-7QK2M4",
              }));
    // The raised level ends up in the caller's config, so checks run with it afterwards log at
    // INFO as well.
    EXPECT_EQ(config.LogLevel, logInfo);
}

}  // namespace
}  // namespace mv
