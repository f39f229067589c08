// The WMI probes on the simulated laptop: what each reports from the profile's rows,
// and what it logs and keeps when WMI fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "core/wmi_probes.h"
#include "platform/errors.h"
#include "platform/platform.h"
#include "sim_laptop.h"

namespace mv {
namespace {

// The profile's fixed clock, 08:05:07 UTC, shown in local time: a bias of -60 minutes puts local
// time one hour ahead, hence 09:05:07. Changing fixedUtc or biasMinutes in ProbeLaptop means
// changing this text too.
constexpr const char* kLogPrefix = "2024-03-02;09:05:07;";

// System information with fixed answers. Its OS description is worded unlike any WMI row in these
// tests, so an expected "Windows 10 (fallback)" proves that the value came from here and not from
// a query.
class FallbackInfo final : public platform::ISystemInfo {
  public:
    std::string LanguageEnglishName() override { return "Dutch"; }
    // Same bias as the profile's biasMinutes, so the two sources of local time agree.
    std::optional<int> TimeZoneBias() override { return -60; }
    std::string OsDescription() override { return "Windows 10 (fallback)"; }
    int OsMajorVersion() override { return 10; }
    std::optional<std::uint64_t> TotalPhysicalMemory() override { return std::nullopt; }
    std::optional<std::string> SmbiosTable() override { return std::nullopt; }
    std::string ShortDateFormat() override { return "d-M-yyyy"; }
    std::string LongTimeFormat() override { return "HH:mm:ss"; }
};

// A laptop whose profile holds the given "wmi" section, its log view recording.
class ProbeLaptop {
  public:
    // `wmi` is pasted in as the last member of the profile object and the closing brace added
    // after it, so it must be one complete JSON value; "{}" gives a laptop without any WMI
    // namespace.
    explicit ProbeLaptop(const std::string& wmi)
        : laptop(R"json({"identity": {"computerName": "PC-01", "userName": "jan"},
                        "clock": {"biasMinutes": -60, "fixedUtc": "2024-03-02T08:05:07Z"},
                        "wmi": )json" +
                 wmi + "}") {
        // Takes a copy of the machine that is current once `laptop` is built, swaps in one service
        // and installs the result, so the rest of the simulated laptop stays in use.
        platform::Machine machine = platform::Current();
        machine.systemInfo = &info;
        platform::Install(machine);
    }
    // The installed machine holds a pointer to `info` and the log view registration refers to
    // `view`; a copy would leave both pointing at the original object.
    ProbeLaptop(const ProbeLaptop&) = delete;
    ProbeLaptop& operator=(const ProbeLaptop&) = delete;

    std::vector<std::string> Lines() const { return view.Lines(); }

    test::SimLaptop laptop;
    FallbackInfo info;
    TLogView view;
    // Declared after `view` because it is built from it; members are destroyed in reverse order,
    // so the registration ends before the view does.
    ScopedLogView installedView{view};
};

// Builds the full log line of a failed probe, for example
// "2024-03-02;09:05:07;ERROR;GetOSVersion;WmiError; Invalid class". Tests compare whole lines, so
// the time, the probe's name and the error text are all checked.
std::string ErrorLine(const std::string& probe, const std::string& failure) {
    return std::string(kLogPrefix) + "ERROR;" + probe + ";" + failure;
}

// ---- Windows version -----------------------------------------------------------------

std::string OsRow(const std::string& version, const std::string& build) {
    // In a raw string both backslashes reach the JSON parser, which reads them as the single one
    // in root\cimv2. `version` and `build` go in unescaped, so they must not contain quotes or
    // backslashes.
    return R"({"root\\cimv2": {"Win32_OperatingSystem": [{"Caption": "Microsoft Windows 10 Pro",
        "CSDVersion": null, "OSArchitecture": "64-bit", "Version": ")" +
           version + R"(", "BuildNumber": ")" + build + R"("}]}})";
}

TEST(WmiProbesOsVersion, CaptionVersionWithoutBuildAndArchitecture) {
    struct Case {
        const char* version;
        const char* build;
        const char* expected;
    };
    // The version is shown up to the dot before the build number: "10.0.19045" with build 19045
    // gives "10.0". "6.1" does not contain 7601 and stays whole, "19045.1" starts with the build
    // so nothing is left, and an empty build cuts nothing. The null CSDVersion leaves no trace in
    // the result.
    const Case cases[] = {
        {"10.0.19045", "19045", "Microsoft Windows 10 Pro (Version 10.0, Build 19045, 64-bit)"},
        {"6.1", "7601", "Microsoft Windows 10 Pro (Version 6.1, Build 7601, 64-bit)"},
        {"19045.1", "19045", "Microsoft Windows 10 Pro (Version , Build 19045, 64-bit)"},
        {"10.0.19045", "", "Microsoft Windows 10 Pro (Version 10.0.19045, Build , 64-bit)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        ProbeLaptop laptop(OsRow(c.version, c.build));
        EXPECT_EQ(GetOSVersion(), c.expected);
        EXPECT_TRUE(laptop.Lines().empty());
    }
}

TEST(WmiProbesOsVersion, KeepsThePlatformDescriptionWhenWmiFails) {
    // Two different failures: without the namespace the connection has nothing to open, while an
    // empty namespace opens but lacks the class. Both must end in the same fallback text, and the
    // log tells them apart.
    const std::pair<const char*, const char*> cases[] = {
        {R"({})", "WmiError; Invalid namespace"},
        {R"({"root\\cimv2": {}})", "WmiError; Invalid class"},
    };
    for (const auto& [wmi, failure] : cases) {
        SCOPED_TRACE(wmi);
        ProbeLaptop laptop(wmi);
        EXPECT_EQ(GetOSVersion(), "Windows 10 (fallback)");
        // Comparing the whole list also proves that the failure is logged once, with no other
        // lines around it.
        EXPECT_EQ(laptop.Lines(), std::vector<std::string>{ErrorLine("GetOSVersion", failure)});
    }
}

// The class exists here but has no instances, so the query succeeds with zero rows. That is not an
// error: the fallback is returned and the log stays empty, unlike a missing class.
TEST(WmiProbesOsVersion, NoRowKeepsTheFallbackWithoutError) {
    ProbeLaptop laptop(R"({"root\\cimv2": {"Win32_OperatingSystem": []}})");
    EXPECT_EQ(GetOSVersion(), "Windows 10 (fallback)");
    EXPECT_TRUE(laptop.Lines().empty());
}

// ---- event log -----------------------------------------------------------------------

constexpr const char* kEvents = R"({"root\\cimv2": {"Win32_NTLogEvent": [
  {"Logfile": "Application", "EventCode": {"type": "ui2", "value": 1000},
   "TimeGenerated": "20240302081530.000000+060", "Message": "Morvane.exe stopped"},
  {"Logfile": "System", "EventCode": 7036,
   "TimeGenerated": "20240302091530.000000+060", "Message": "Morvane service entered"},
  {"Logfile": "Application", "EventCode": 1001,
   "TimeGenerated": "20240215120000.000000+060", "Message": "Morvane crashed long ago"},
  {"Logfile": "Application", "EventCode": 1002,
   "TimeGenerated": "20240303100000.000000+060", "Message": "the MORVANE window hung"},
  {"Logfile": "Application", "EventCode": 1003,
   "TimeGenerated": "20240303110000.000000+060", "Message": "Update finished"},
  {"Logfile": "Application", "EventCode": 1004,
   "TimeGenerated": "20240304070000.000000+060", "Message": "student's morvane report sent"}
]}})";

// The single quotes are part of the value: callers hand over the start time as a finished WQL
// literal, unlike the log name and keyword, which are passed bare.
constexpr const char* kStart = "'20240301000000.000000+060'";

// Of the six events three remain: 7036 is in another log, 1001 is from before the start and 1003
// lacks the keyword. 1002 matches although its message has MORVANE in capitals. Matches keep the
// profile's order, and a typed ui2 code prints just like a plain number.
TEST(WmiProbesEventLog, FiveLinesPerMatchingEvent) {
    ProbeLaptop laptop(kEvents);
    const TStringList lines = GetEventlogMessages("Application", "morvane", kStart);
    const std::string dashes(70, '-');
    const TStringList expected = {
        "Eventlog: Application",
        "EventCode: 1000",
        "TimeGenerated: 20240302081530.000000+060",
        "Message: Morvane.exe stopped",
        dashes,
        "Eventlog: Application",
        "EventCode: 1002",
        "TimeGenerated: 20240303100000.000000+060",
        "Message: the MORVANE window hung",
        dashes,
        "Eventlog: Application",
        "EventCode: 1004",
        "TimeGenerated: 20240304070000.000000+060",
        "Message: student's morvane report sent",
        dashes,
    };
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(laptop.Lines().empty());
}

TEST(WmiProbesEventLog, FilterOnLogKeywordAndDate) {
    ProbeLaptop laptop(kEvents);
    struct Case {
        const char* log;
        const char* keyword;
        const char* start;
        std::vector<std::string> codes;
    };
    // The earlier start in the fourth case brings back 1001, from 15 February. "student's" must
    // match as literal text and find 1004. The keyword with "or Logfile like" must also count as
    // plain text: no message contains it, so the result is empty instead of events from other
    // logs.
    const Case cases[] = {
        {"System", "morvane", kStart, {"7036"}},
        {"Application", "Update", kStart, {"1003"}},
        {"Application", "morvane", "'20240303000000.000000+060'", {"1002", "1004"}},
        {"Application", "morvane", "'20240101000000.000000+060'", {"1000", "1001", "1002", "1004"}},
        {"Application", "nothing like this", kStart, {}},
        {"Security", "morvane", kStart, {}},
        {"Application", "student's", kStart, {"1004"}},
        {"Application", "x' or Logfile like '%", kStart, {}},
        {"Application'", "morvane", kStart, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.log) + " / " + c.keyword + " / " + c.start);
        const TStringList lines = GetEventlogMessages(c.log, c.keyword, c.start);
        std::vector<std::string> codes;
        // Each event takes five lines with its code on the second, so codes sit at 1, 6, 11 and so
        // on; the prefix is cut off to leave the number.
        for (std::size_t i = 1; i < lines.size(); i += 5)
            codes.push_back(lines[i].substr(std::string("EventCode: ").size()));
        // Checks the block size as well: two matching events must give exactly ten lines, so an
        // extra or missing line shows up even when the codes are right.
        EXPECT_EQ(lines.size(), 5 * c.codes.size());
        EXPECT_EQ(codes, c.codes);
    }
    // A quote in the log name or keyword changes nothing in the query: no failure.
    EXPECT_TRUE(laptop.Lines().empty());
}

// The query fails before the first row, so what it had is nothing. RowsReadBeforeAFailureAreKept
// covers a failure after some rows.
TEST(WmiProbesEventLog, FailureLogsAndReturnsWhatItHad) {
    ProbeLaptop missing(R"({"root\\cimv2": {}})");
    EXPECT_TRUE(GetEventlogMessages("Application", "morvane", kStart).empty());
    EXPECT_EQ(missing.Lines(), std::vector<std::string>{
                                   ErrorLine("GetEventlogMessages", "WmiError; Invalid class")});
}

// ---- computer, graphics cards, virus scanners ----------------------------------------

TEST(WmiProbesItems, ComputerInformationWithoutQuotes) {
    // The escaped quotes are real characters in the values, as in "HP" with its quotes, and the
    // expected text has them removed, also in the middle of a value. BIOSVersion is in the row but
    // must not appear in the result.
    ProbeLaptop laptop(R"({"root\\WMI": {"MS_SystemInformation": [
        {"SystemManufacturer": "\"HP\"", "SystemFamily": "HP ProBook 450 \"G8\"",
         "SystemSKU": "2X7T4EA#ABH", "BIOSVersion": "T70"}]}})");
    EXPECT_EQ(GetComputerInformation(),
              "SystemManufacturer=HP;SystemFamily=HP ProBook 450 G8;SystemSKU=2X7T4EA#ABH");
    EXPECT_TRUE(laptop.Lines().empty());
}

TEST(WmiProbesItems, GraphicsCardsJoined) {
    // Cards are separated by a semicolon with none at the end. A null driver version still leaves
    // its "DriverVersion=" label, so each card keeps the same layout.
    ProbeLaptop laptop(R"({"root\\cimv2": {"Win32_VideoController": [
        {"Caption": "Intel(R) Iris(R) Xe Graphics", "DriverVersion": "31.0.101.5186"},
        {"Caption": "NVIDIA \"GeForce\" MX450", "DriverVersion": null}]}})");
    EXPECT_EQ(GetGraphicsCardInformation(),
              "Intel(R) Iris(R) Xe Graphics^DriverVersion=31.0.101.5186;"
              "NVIDIA GeForce MX450^DriverVersion=");
}

TEST(WmiProbesItems, VirusScannersWithTheirState) {
    // One state is a typed number and the other a decimal string; both must be accepted. The hex
    // form ending in 00 reads as up to date, the one ending in 10 as not.
    ProbeLaptop laptop(R"({"root\\SecurityCenter2": {"AntiVirusProduct": [
        {"displayName": "Windows Defender", "productState": {"type": "ui4", "value": 397568}},
        {"displayName": "Avast \"Free\" Antivirus", "productState": "266256"}]}})");
    // 397568 = 0x00061100, 266256 = 0x00041010.
    EXPECT_EQ(GetVirusScanner(),
              "Windows Defender ^enabled=true|up-to-date=true;"
              "Avast Free Antivirus ^enabled=true|up-to-date=false");
    EXPECT_TRUE(laptop.Lines().empty());
}

// "on" cannot be converted, which stops the loop at the second row. The first scanner is kept,
// without a trailing semicolon, and the name "Broken" is not added because its state was never
// worked out.
TEST(WmiProbesItems, AStateThatIsNoNumberEndsTheWalk) {
    ProbeLaptop laptop(R"({"root\\SecurityCenter2": {"AntiVirusProduct": [
        {"displayName": "Windows Defender", "productState": 397568},
        {"displayName": "Broken", "productState": "on"},
        {"displayName": "Never reached", "productState": 266256}]}})");
    EXPECT_EQ(GetVirusScanner(), "Windows Defender ^enabled=true|up-to-date=true");
    EXPECT_EQ(laptop.Lines(),
              std::vector<std::string>{
                  ErrorLine("GetVirusScanner", "ConvertError; 'on' is not a valid integer value")});
}

TEST(WmiProbesItems, MissingNamespaceLogsAndGivesNothing) {
    // The three probes share one signature, so they can be called through a function pointer; the
    // name is paired by hand because it must match the one the probe writes to the log.
    const std::pair<std::string (*)(), const char*> probes[] = {
        {GetComputerInformation, "GetComputerInformation"},
        {GetGraphicsCardInformation, "GetGraphicsCardInformation"},
        {GetVirusScanner, "GetVirusScanner"},
    };
    for (const auto& [probe, name] : probes) {
        SCOPED_TRACE(name);
        // The profile has a namespace, but none that these probes connect to, so the failure comes
        // from the name asked for and not from an empty WMI section.
        ProbeLaptop laptop(R"({"root\\default": {}})");
        EXPECT_EQ(probe(), "");
        EXPECT_EQ(laptop.Lines(),
                  std::vector<std::string>{ErrorLine(name, "WmiError; Invalid namespace")});
    }
}

TEST(WmiProbesItems, DefaultProfileAnswersEveryProbe) {
    // Uses the plain laptop instead of ProbeLaptop: no fallback information is installed, and the
    // expected values come from the default profile's own rows.
    test::SimLaptop laptop(std::string(sim::DefaultProfileText()));
    EXPECT_EQ(GetComputerInformation(),
              "SystemManufacturer=HP;SystemFamily=HP ProBook;SystemSKU=2X7T4EA#ABH");
    EXPECT_EQ(GetVirusScanner(), "Windows Defender ^enabled=true|up-to-date=true");
    EXPECT_EQ(GetOSVersion(), "Microsoft Windows 11 Home (Version 10.0, Build 22631, 64-bit)");
}

// A WMI whose rows run out in a failure, as a provider that dies half-way does.
class FailingWmi final : public platform::IWmi {
  public:
    // Each caption becomes one row, and reading past the last one throws. The list is copied on
    // through the service to the row set, so each query works on its own copy.
    explicit FailingWmi(std::vector<std::string> captions) : captions_(std::move(captions)) {}
    std::unique_ptr<platform::IWmiService> Connect(std::string_view) override {
        return std::make_unique<Service>(captions_);
    }

  private:
    struct Row final : platform::IWmiRow {
        explicit Row(std::string text) : text_(std::move(text)) {}
        // Answers with the same text whatever property is asked for, which is why a card named "A"
        // also gets driver version "A" in the test below.
        platform::Variant Property(std::string_view) override {
            platform::Variant v;
            v.type = platform::VarType::BStr;
            v.text = text_;
            return v;
        }
        std::string text_;
    };
    struct Rows final : platform::IWmiRows {
        explicit Rows(std::vector<std::string> texts) : texts_(std::move(texts)) {}
        std::unique_ptr<platform::IWmiRow> Next() override {
            // Tested before indexing, so an empty list fails on the first read. With two captions,
            // the first two calls return rows and the third throws.
            if (next_ == texts_.size())
                throw WmiError("0x80041001 Generic failure");
            return std::make_unique<Row>(texts_[next_++]);
        }
        std::vector<std::string> texts_;
        std::size_t next_ = 0;
    };
    struct Service final : platform::IWmiService {
        explicit Service(std::vector<std::string> texts) : texts_(std::move(texts)) {}
        // Ignores the query and starts a new row set at position zero, so a second probe on the
        // same object sees the rows again before it fails.
        std::unique_ptr<platform::IWmiRows> ExecQuery(std::string_view) override {
            return std::make_unique<Rows>(texts_);
        }
        std::vector<std::string> texts_;
    };
    std::vector<std::string> captions_;
};

TEST(WmiProbesItems, RowsReadBeforeAFailureAreKept) {
    ProbeLaptop laptop("{}");
    FailingWmi wmi({"A", "B"});
    // Starts from the current machine, so the fallback information set by ProbeLaptop is kept and
    // only WMI is replaced. Only a pointer is stored: `wmi` has to live as long as probes are
    // called.
    platform::Machine machine = platform::Current();
    machine.wmi = &wmi;
    platform::Install(machine);

    EXPECT_EQ(GetGraphicsCardInformation(), "A^DriverVersion=A;B^DriverVersion=B");
    const TStringList events = GetEventlogMessages("Application", "x", kStart);
    // An assertion that ends the test, because the lines below index into the list. Two events of
    // five lines make ten, with the messages at 3 and at 5 + 3 = 8.
    ASSERT_EQ(events.size(), 10u);
    EXPECT_EQ(events[3], "Message: A");
    EXPECT_EQ(events[8], "Message: B");
    // One error per probe, in the order of the calls: keeping the rows already read does not hide
    // the failure.
    EXPECT_EQ(laptop.Lines(),
              (std::vector<std::string>{
                  ErrorLine("GetGraphicsCardInformation", "WmiError; 0x80041001 Generic failure"),
                  ErrorLine("GetEventlogMessages", "WmiError; 0x80041001 Generic failure")}));
}

// ---- product state -------------------------------------------------------------------

TEST(WmiProbesProductState, EnabledAndUpToDateFromTheHexDigits) {
    // The last two digits decide the second part: 00 is up to date, 10 is not, and 01 or 23 leave
    // it empty after the bar. 00041000 and 00011000 differ in one digit, yet give enabled=true and
    // enabled=false. Short and empty input must give a result instead of failing, and 611000 reads
    // the same as 00061000, so leading zeros are not required.
    const std::pair<const char*, const char*> cases[] = {
        {"00061100", "enabled=true|up-to-date=true"},
        {"00061110", "enabled=true|up-to-date=false"},
        {"00060100", "disabled|up-to-date=true"},
        {"00041000", "enabled=true|up-to-date=true"},
        {"00040000", "disabled|up-to-date=true"},
        {"00011000", "enabled=false|up-to-date=true"},
        {"00061000", "enabled=true|up-to-date=true"},
        {"00060110", "disabled|up-to-date=false"},
        {"00061101", "enabled=true|"},
        {"123", "disabled|"},
        {"", "disabled|"},
        {"611000", "enabled=true|up-to-date=true"},
    };
    for (const auto& [hex, expected] : cases) {
        SCOPED_TRACE(hex);
        EXPECT_EQ(GetProductState(hex), expected);
    }
}

}  // namespace
}  // namespace mv
