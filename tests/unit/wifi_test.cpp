// The WiFi probes on the simulated laptop, fed with netsh's and PowerShell's English
// output as Windows prints it.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/log.h"
#include "core/wifi.h"
#include "platform/errors.h"
#include "platform/platform.h"
#include "platform/probes.h"
#include "platform/sim/profile.h"
#include "sim_laptop.h"

namespace mv {
namespace {

// The date and time in front of each log line. The profile below fixes UTC at 08:05:07 with a bias
// of -60 minutes, and since local time is UTC minus the bias, the log shows 09:05:07.
constexpr const char* kLogPrefix = "2024-03-02;09:05:07;";
constexpr const char* kPowerShellExe =
    R"(C:\Windows\SysWOW64\WindowsPowerShell\v1.0\powershell.exe)";
// Joined to the program's path, this forms the command line under which the simulated laptop looks
// up its answer. It has to match what the probe runs, including the leading blank, so a change to
// the probe's arguments must be repeated here.
constexpr const char* kAdapterArguments =
    R"( -NoLogo -Command "& {Get-NetAdapterAdvancedProperty W*i}")";
constexpr const char* kIPv6Arguments =
    R"( -NoLogo -Command "& {(Get-NetAdapterBinding -Name "Wi-Fi" -ComponentID "ms_tcpip6").enabled}")";

std::string ConsoleFile(const std::string& name) {
    // Binary mode keeps the line ends exactly as they are in the recorded file.
    std::ifstream in(std::string(MV_TEST_DATA_DIR) + "/console/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that cannot be opened gives empty text, which one table below takes to mean a command
    // that cannot start. This check reports it by name.
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

// A laptop that answers the given console commands (command line -> output), its log view
// recording.
class WifiLaptop {
  public:
    explicit WifiLaptop(const std::vector<std::pair<std::string, std::string>>& commands)
        : laptop(Profile(commands)) {
        SetLogView(&view);
    }
    // Runs before the members are destroyed, so the logger never holds a pointer to a dead view.
    ~WifiLaptop() { SetLogView(nullptr); }
    // The logger holds the address of this object's own view. A copy would switch logging off when
    // it is destroyed, while the original is still in use.
    WifiLaptop(const WifiLaptop&) = delete;
    WifiLaptop& operator=(const WifiLaptop&) = delete;

    // Builds the laptop's profile with a fixed identity and clock, so log lines can be compared as
    // whole text. The commands pass through the JSON serializer because their quotes, backslashes
    // and line breaks need escaping, and an empty list remains a valid array.
    static std::string Profile(const std::vector<std::pair<std::string, std::string>>& commands) {
        json::Value list = json::Value::array();
        for (const auto& [commandLine, output] : commands)
            list.push(json::Value::object().add("commandLine", commandLine).add("output", output));
        return R"j({"identity": {"computerName": "PC-01", "userName": "jan"},
                    "clock": {"biasMinutes": -60, "fixedUtc": "2024-03-02T08:05:07Z"},
                    "commands": )j" +
               json::serialize(list) + "}";
    }

    std::vector<std::string> Lines() const { return view.Lines(); }

    test::SimLaptop laptop;
    TLogView view;
};

// The PowerShell probes take the program's path from the configuration, and a default TLConfig
// makes them return empty text.
TLConfig WithPowerShell() {
    TLConfig config;
    config.PowerShellExe = kPowerShellExe;
    return config;
}

// ---- netsh wlan show interfaces ----------------------------------------------------------

TEST(WifiInterfaces, SsidAndDetailsFromNetsh) {
    struct Case {
        const char* name;
        std::string output;
        const char* ssid;
        std::string details;
    };
    // In the details each line becomes a name and a value, cut at the first separator: "SSID : Lab
    // : 3rd floor" keeps "Lab : 3rd floor" as its value. A line without a separator, such as the
    // lone "Wi-Fi", adds nothing. The message about the stopped service is passed on as the
    // details, while the SSID stays empty.
    const Case cases[] = {
        {"one interface on eduroam", ConsoleFile("wlan-interfaces-one.txt"), "eduroam",
         "Name=Wi-Fi;Description=Intel(R) Wi-Fi 6 AX201 160MHz;"
         "GUID=3f6a2c1e-8b7d-4e5f-9a0b-1c2d3e4f5a6b;Physical=a4:c3:f0:85:12:7e;"
         "Interface=Primary;State=connected;SSID=eduroam;AP=70:3a:0e:4c:91:b2;Band=5 GHz;"
         "Channel=36;Network=Infrastructure;Radio=802.11ax;Authentication=WPA2-Enterprise;"
         "Cipher=CCMP;Connection=Auto Connect;Receive=866.7;Transmit=866.7;Signal=88%;"
         "Profile=eduroam;QoS=0;QoS=0;QoS=0;Hosted=Not available"},
        {"WLAN service stopped", ConsoleFile("wlan-interfaces-service-stopped.txt"), "",
         "The Wireless AutoConfig Service (wlansvc) is not running."},
        {"laptop without WiFi", ConsoleFile("wlan-interfaces-no-wifi.txt"), "", ""},
        {"a value holding the separator, quotes removed",
         "\r\nThere is 1 interface on the system:\r\n\r\n"
         "    SSID                   : Lab : 3rd floor\r\n"
         "    Profile                : \"Lab\" guest\r\n"
         "    Wi-Fi\r\n",
         "Lab : 3rd floor", "SSID=Lab : 3rd floor;Profile=Lab guest"},
        {"command cannot start", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empty output stands for a command the laptop does not know, so the list must be empty
        // rather than hold an empty answer. Both branches name the vector type because a bare
        // brace list has no type for the conditional operator.
        WifiLaptop laptop(c.output.empty() ? std::vector<std::pair<std::string, std::string>>{}
                                           : std::vector<std::pair<std::string, std::string>>{
                                                 {"netsh wlan show interfaces", c.output}});
        EXPECT_EQ(GetWifiConnectedSSID(), c.ssid);
        EXPECT_EQ(GetWifiDetails(), c.details);
        // A stopped service, a missing adapter and a command that cannot start are ordinary
        // results here and leave no line in the log.
        EXPECT_TRUE(laptop.Lines().empty());
    }
}

TEST(WifiInterfaces, TwoInterfacesListBothAndTheLastSsidWins) {
    WifiLaptop laptop({{"netsh wlan show interfaces", ConsoleFile("wlan-interfaces-two.txt")}});
    // Only one name is returned even when both interfaces are connected, so a caller that needs
    // both has to read the details.
    EXPECT_EQ(GetWifiConnectedSSID(), "KVX-Exam");
    const std::string details = GetWifiDetails();
    // The text starts directly with the first pair: "Name=Wi-Fi;" has 11 characters and "Descri"
    // another 6, which makes 17.
    EXPECT_EQ(details.substr(0, 17), "Name=Wi-Fi;Descri");
    EXPECT_NE(details.find("SSID=eduroam;AP=70:3a:0e:4c:91:b2;"), std::string::npos) << details;
    // The leading semicolon shows that the second interface is joined to the first in a single
    // text, with no other mark between them.
    EXPECT_NE(details.find(";Name=Wi-Fi 2;Description=TP-Link Wireless USB Adapter;"),
              std::string::npos)
        << details;
    EXPECT_NE(details.find("SSID=KVX-Exam;AP=70:3a:0e:4c:91:c4;"), std::string::npos) << details;
    EXPECT_EQ(details.find("There"), std::string::npos) << details;
}

// ---- netsh wlan show drivers -------------------------------------------------------------

TEST(WifiDriver, OnlyTheFourDriverFactsPerInterface) {
    const std::string one = ConsoleFile("wlan-drivers.txt");
    const std::string facts =
        "Driver=Intel(R) Wi-Fi 6 AX201 160MHz;Date=4-12-2023;Version=22.250.1.2;"
        "Radio types supported=802.11b 802.11g 802.11n 802.11a 802.11ac 802.11ax";
    struct Case {
        const char* name;
        std::string output;
        std::string result;
    };
    // The recorded output placed twice in a row imitates two adapters. Their facts are joined by
    // the same semicolon that parts the facts of one adapter, so a new interface can be recognised
    // only by its next Driver entry.
    const Case cases[] = {
        {"one interface", one, facts},
        {"two interfaces", one + one, facts + ";" + facts},
        {"service stopped", ConsoleFile("wlan-interfaces-service-stopped.txt"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WifiLaptop laptop({{"netsh wlan show drivers", c.output}});
        // For the stopped service this probe gives empty text, whereas GetWifiDetails passes the
        // message on.
        EXPECT_EQ(GetWifiDriverDetails(), c.result);
    }
}

// ---- netsh wlan show wlanreport ----------------------------------------------------------

TEST(WifiReport, PathOfTheWrittenReport) {
    struct Case {
        const char* name;
        std::string output;
        const char* path;
    };
    // An empty path is how a caller learns that no report was written, so it must be tested before
    // it is used as a file name.
    const Case cases[] = {
        {"written", ConsoleFile("wlan-report.txt"),
         R"(C:\ProgramData\Microsoft\Windows\WlanReport\wlan-report-latest.html)"},
        {"without administrator rights", ConsoleFile("wlan-report-not-elevated.txt"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WifiLaptop laptop({{"netsh wlan show wlanreport", c.output}});
        EXPECT_EQ(GetWifiLogs(), c.path);
    }
}

// ---- PowerShell: advanced properties and IPv6 ----------------------------------------------

TEST(WifiAdapter, AdvancedPropertiesFromTheTableColumns) {
    // The answer is tied to the full command line, so this also checks which program and arguments
    // the probe runs. With another command the laptop would have no answer to give.
    WifiLaptop laptop({{std::string(kPowerShellExe) + kAdapterArguments,
                        ConsoleFile("net-adapter-advanced-wifi.txt")}});
    // Names and values both contain blanks, as in "Transmit Power=5. Highest", so a row cannot
    // simply be split at blanks, and the table's columns have to show where each part ends.
    EXPECT_EQ(GetWiFiAdapterDetails(WithPowerShell()),
              "Sleep on WoWLAN Disconnect=Disabled;Packet Coalescing=Enabled;"
              "ARP offload for WoWLAN=Enabled;NS offload for WoWLAN=Enabled;"
              "GTK rekeying for WoWLAN=Enabled;Wake on Magic Packet=Enabled;"
              "Wake on Pattern Match=Enabled;Channel Width for 2.4GHz=Auto;"
              "Channel Width for 5GHz=Auto;Mixed Mode Protection=RTS/CTS Enabled;"
              "Fat Channel Intolerant=Disabled;Transmit Power=5. Highest;"
              "802.11n/ac/ax Wireless Mode=4. 802.11ax;MIMO Power Save Mode=No SMPS;"
              "Roaming Aggressiveness=3. Medium;Preferred Band=1. No Preference;"
              "Throughput Booster=Disabled;U-APSD support=Enabled;"
              "802.11a/b/g Wireless Mode=6. Dual Band 802.11a/b/g");
    EXPECT_EQ(GetWiFiAdapterDetails(TLConfig{}), "");  // no PowerShell: nothing is run
    EXPECT_TRUE(laptop.Lines().empty());
}

TEST(WifiAdapter, NoTableGivesNothing) {
    // PowerShell's error text arrives as ordinary output. Its lines contain colons, as in "At
    // line:1 char:4", yet without a table none of them may be turned into a property.
    WifiLaptop laptop({{std::string(kPowerShellExe) + kAdapterArguments,
                        "Get-NetAdapterAdvancedProperty : No MSFT_NetAdapterAdvancedPropertySetting"
                        "Data objects found with property 'Name' equal to 'W*i'.\r\n"
                        "At line:1 char:4\r\n"}});
    EXPECT_EQ(GetWiFiAdapterDetails(WithPowerShell()), "");
}

TEST(WifiIPv6, BindingStateOfTheWifiAdapter) {
    struct Case {
        const char* name;
        const char* output;
        const char* result;
    };
    // The answer is reduced to exactly "True" or "False" after ignoring outer blanks and letter
    // case. Other text, such as PowerShell's error, counts as "False", so that result does not
    // prove that an adapter was found.
    const Case cases[] = {
        {"True", "True\r\n", "True"},
        {"lower case", "true\r\n", "True"},
        {"capitals, padded", "  TRUE \r\n", "True"},
        {"False", "False\r\n", "False"},
        {"no adapter named Wi-Fi",
         "Get-NetAdapterBinding : No MSFT_NetAdapterBindingSettingData objects found\r\n", "False"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WifiLaptop laptop({{std::string(kPowerShellExe) + kIPv6Arguments, c.output}});
        EXPECT_EQ(GetWiFi_IPv6(WithPowerShell()), c.result);
        EXPECT_EQ(GetWiFi_IPv6(TLConfig{}), "");  // no PowerShell
    }
    WifiLaptop silent({});
    EXPECT_EQ(GetWiFi_IPv6(WithPowerShell()), "");  // cannot start: no line at all
}

// ---- failures --------------------------------------------------------------------------

TEST(WifiFailures, EachProbeLogsUnderItsLabelAndGivesNothing) {
    WifiLaptop laptop({});
    test::FailingProcesses processes;
    // Taken after the laptop is built, so the copy describes the simulated machine and only its
    // process runner is exchanged. The runner is passed by address and must live as long as the
    // probes are called.
    platform::Machine machine = platform::Current();
    machine.processes = &processes;
    platform::Install(machine);
    TLConfig config = WithPowerShell();
    config.LogLevel = logInfo;
    struct Case {
        const char* label;
        std::function<std::string()> probe;
    };
    // The labels are compared literally, including the open bracket at the end of the last two.
    // The first four probes take no configuration, so the log level set above concerns only the
    // PowerShell ones.
    const Case cases[] = {
        {"GetWifiConnectedSSID", [] { return GetWifiConnectedSSID(); }},
        {"GetWifiDriverDetails", [] { return GetWifiDriverDetails(); }},
        {"GetWifiDetails", [] { return GetWifiDetails(); }},
        {"GetWifiLogs", [] { return GetWifiLogs(); }},
        {"GetWiFiAdapterDetails(", [&] { return GetWiFiAdapterDetails(config); }},
        {"GetWiFi_IPv6 (", [&] { return GetWiFi_IPv6(config); }},
    };
    // Grows with the loop, so the comparison after it checks the order of the lines and that each
    // probe wrote exactly one.
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The error must end inside the probe. Its caller sees the same empty text as when nothing
        // was found, and only the log tells the two apart.
        EXPECT_EQ(c.probe(), "");
        expected.push_back(std::string(kLogPrefix) + "ERROR;" + c.label +
                           ";ConvertError; Text too long to convert");
    }
    EXPECT_EQ(laptop.Lines(), expected);

    // The PowerShell probes log at the caller's level: below ERROR nothing is recorded.
    config.LogLevel = logInit;
    EXPECT_EQ(GetWiFiAdapterDetails(config), "");
    EXPECT_EQ(GetWiFi_IPv6(config), "");
    // The list is the same as before, so the lower level drops the line but leaves the empty
    // result unchanged.
    EXPECT_EQ(laptop.Lines(), expected);
}

// ---- the exam laptop -----------------------------------------------------------------------

TEST(WifiOnExamLaptop, DefaultProfileIsConnectedToEduroam) {
    // The answers come from the built-in profile instead of a list made for the test, so this
    // fails when the profile's command lines no longer fit those the probes run.
    test::SimLaptop laptop(std::string(sim::DefaultProfileText()));
    TLogView view;
    SetLogView(&view);
    const TLConfig config = WithPowerShell();
    EXPECT_EQ(GetWifiConnectedSSID(), "eduroam");
    EXPECT_NE(GetWifiDetails().find("State=connected;SSID=eduroam;"), std::string::npos);
    EXPECT_EQ(GetWifiDriverDetails(),
              "Driver=Intel(R) Wi-Fi 6 AX201 160MHz;Date=12-4-2023;Version=22.250.1.2;"
              "Radio types supported=802.11b 802.11g 802.11n 802.11a 802.11ac 802.11ax");
    // The first entry has 36 characters and the second 26, together 62, both counted with their
    // semicolons.
    EXPECT_EQ(GetWiFiAdapterDetails(config).substr(0, 62),
              "Sleep on WoWLAN Disconnect=Disabled;Packet Coalescing=Enabled;");
    EXPECT_EQ(GetWiFi_IPv6(config), "True");
    EXPECT_EQ(GetWifiLogs(),
              R"(C:\ProgramData\Microsoft\Windows\WlanReport\wlan-report-latest.html)");
    EXPECT_TRUE(view.Lines().empty());
    // The view is a local object, so the logger must drop it before the test returns. EXPECT
    // continues after a failed check, so a failure above does not skip this line.
    SetLogView(nullptr);
}

}  // namespace
}  // namespace mv
