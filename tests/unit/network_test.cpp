// The network probes on the simulated laptop: adapters and their drivers from WMI, the
// VPN adapters among them, and the default-route interfaces from PowerShell's table.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/log.h"
#include "core/network.h"
#include "platform/errors.h"
#include "platform/platform.h"
#include "platform/probes.h"
#include "platform/sim/profile.h"
#include "sim_laptop.h"

namespace mv {
namespace {

// Checks the exact text the network probes make of WMI rows and of PowerShell's table, and the
// lines they log when a query fails. The probes are not handed a laptop; they work on the one
// currently installed, so a NetLaptop has to be built before the first probe call and kept until
// the last check. Its view records the log lines, which the failure tests compare in order, so the
// order of the probe calls matters there. The time in this prefix is the profile's fixed 08:05:07
// UTC with a bias of -60 minutes, 09:05:07.
constexpr const char* kLogPrefix = "2024-03-02;09:05:07;";
constexpr const char* kPowerShellExe =
    R"(C:\Windows\SysWOW64\WindowsPowerShell\v1.0\powershell.exe)";
// The leading space matters: the text is joined directly to the executable's path, and the result
// must equal the command line the probe starts, or the simulated laptop has no answer for it.
constexpr const char* kConnectionCommand =
    R"j( -NoLogo -Command "& {Get-NetRoute | ? DestinationPrefix -eq '0.0.0.0/0' | )j"
    R"j(Get-NetIPInterface | Where ConnectionState -eq 'Connected'}")j";

// Binary mode keeps the recorded line ends. An empty or missing file fails the test here, because
// a case that expects an empty result would otherwise pass without any input.
std::string ConsoleFile(const std::string& name) {
    std::ifstream in(std::string(MV_TEST_DATA_DIR) + "/console/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

// The failure text carries its own "; " between kind and message, so a full line reads
// 2024-03-02;09:05:07;ERROR;GetDriverVersion;WmiError; Invalid class.
std::string ErrorLine(const std::string& label, const std::string& failure) {
    return std::string(kLogPrefix) + "ERROR;" + label + ";" + failure;
}

// A laptop with the given "wmi" section (JSON text) and console commands, its log view
// recording.
class NetLaptop {
  public:
    explicit NetLaptop(const std::string& wmi, const json::Value& commands = json::Value::array())
        : laptop(Profile(wmi, commands)) {}
    NetLaptop(const NetLaptop&) = delete;
    NetLaptop& operator=(const NetLaptop&) = delete;

    // Static because it runs in the initialiser list, before any member exists. The wmi text is
    // pasted in unchecked and must be a complete JSON value, "{}" for none, while the commands are
    // serialized from a Value.
    static std::string Profile(const std::string& wmi, const json::Value& commands) {
        return R"j({"identity": {"computerName": "PC-01", "userName": "jan"},
                    "clock": {"biasMinutes": -60, "fixedUtc": "2024-03-02T08:05:07Z"},
                    "commands": )j" +
               json::serialize(commands) + R"j(, "wmi": )j" + wmi + "}";
    }

    std::vector<std::string> Lines() const { return view.Lines(); }

    test::SimLaptop laptop;
    TLogView view;
    // Must stay the last member. Members are built in this order and destroyed in reverse, so the
    // view exists before it is installed, and the installer goes while view and laptop are still
    // there.
    ScopedLogView installedView{view};
};

json::Value Command(const std::string& commandLine, const std::string& output) {
    return json::Value::object().add("commandLine", commandLine).add("output", output);
}

// ---- adapters and drivers ----------------------------------------------------------------

constexpr const char* kAdapters = R"j({"root\\cimv2": {
  "Win32_NetworkAdapter": [
    {"Description": "Intel(R) Wi-Fi 6 AX201 160MHz", "MACAddress": "A4:C3:F0:85:12:7E",
     "ServiceName": "Netwtw10", "NetConnectionStatus": {"type": "ui2", "value": 2}},
    {"Description": "Microsoft Kernel Debug Network Adapter", "MACAddress": "00:00:00:00:00:01",
     "ServiceName": " kdnic ", "NetConnectionStatus": null},
    {"Description": "Kernel debugger, capitals", "MACAddress": "00:00:00:00:00:02",
     "ServiceName": "KDNIC", "NetConnectionStatus": 0},
    {"Description": "Realtek \"Gaming\" 2.5GbE Family Controller", "MACAddress": "C8:7F:54:0A:1B:2C",
     "ServiceName": " rt640x64", "NetConnectionStatus": 7},
    {"Description": "Microsoft Wi-Fi Direct Virtual Adapter", "MACAddress": "A6:C3:F0:85:12:7E",
     "ServiceName": "vwifimp", "NetConnectionStatus": 7},
    {"Description": "WAN Miniport (IP)", "MACAddress": "B0:52:20:41:53:54",
     "ServiceName": "NdisWan", "NetConnectionStatus": null},
    {"Description": "Bluetooth Device (Personal Area Network)", "MACAddress": "A4:C3:F0:85:12:82",
     "ServiceName": "BthPan", "NetConnectionStatus": 7},
    {"Description": "VMware Virtual Ethernet Adapter for VMnet8", "MACAddress": "00:50:56:C0:00:08",
     "ServiceName": "VMnetAdapter", "NetConnectionStatus": 2},
    {"Description": "Remote NDIS Compatible Device", "MACAddress": "2A:D5:2E:31:7C:01",
     "ServiceName": "dlcdcncm", "NetConnectionStatus": 2},
    {"Description": "No MAC address", "MACAddress": null, "ServiceName": "e1dexpress",
     "NetConnectionStatus": 0},
    {"Description": "Empty MAC address", "MACAddress": "", "ServiceName": "e1dexpress",
     "NetConnectionStatus": 0},
    {"Description": "No service", "MACAddress": "00:00:00:00:00:03", "ServiceName": "   ",
     "NetConnectionStatus": 0}
  ],
  "Win32_PnPSignedDriver": [
    {"DeviceClass": "NET", "Description": "Intel(R) Wi-Fi 6 AX201 160MHz", "DriverVersion": "22.250.1.2"},
    {"DeviceClass": "DISPLAY", "Description": "Intel(R) Wi-Fi 6 AX201 160MHz", "DriverVersion": "9.9"},
    {"DeviceClass": "net", "Description": "Realtek \"Gaming\" 2.5GbE Family Controller", "DriverVersion": "10.68"},
    {"DeviceClass": "net", "Description": "Realtek \"Gaming\" 2.5GbE Family Controller", "DriverVersion": ".1114.2023"},
    {"DeviceClass": "NET", "Description": "O'Brien VPN Adapter", "DriverVersion": "3.1"}
  ]
}})j";

// Three of the twelve rows remain. Rows with a null or empty MAC address or a blank service name
// go, and so do those with service names such as kdnic, NdisWan or BthPan. The status does not
// decide: the Realtek with 7 stays, while vwifimp with 7 goes. An adapter without a driver row
// keeps an empty DriverVersion.
TEST(NetworkAdapters, KeepsRealAdaptersWithTheirDrivers) {
    NetLaptop laptop(kAdapters);
    // Service names are compared trimmed and case-sensitively but shown as WMI gives them;
    // the Realtek's two drivers run together and its description loses its quotes.
    EXPECT_EQ(GetNetworkAdapters(),
              "Intel(R) Wi-Fi 6 AX201 160MHz^MacAddress=A4:C3:F0:85:12:7E|ServiceName=Netwtw10|"
              "Status=2|DriverVersion=22.250.1.2;"
              "Kernel debugger, capitals^MacAddress=00:00:00:00:00:02|ServiceName=KDNIC|"
              "Status=0|DriverVersion=;"
              "Realtek Gaming 2.5GbE Family Controller^MacAddress=C8:7F:54:0A:1B:2C|"
              "ServiceName= rt640x64|Status=7|DriverVersion=10.68.1114.2023");
    // Leaving out a row, or finding no driver for one, is a normal result and logs nothing.
    EXPECT_TRUE(laptop.Lines().empty());
}

TEST(NetworkAdapters, DriverVersionOfNetworkDriversOnly) {
    NetLaptop laptop(kAdapters);
    struct Case {
        const char* description;
        const char* version;
    };
    // The device class matches as "NET" and as "net". In the fourth case, a quote that ended the
    // literal early would leave a condition matching any description; the empty answer shows that
    // the whole text was compared as one name.
    const Case cases[] = {
        {"Intel(R) Wi-Fi 6 AX201 160MHz", "22.250.1.2"},  // the DISPLAY driver is left out
        {"Realtek \"Gaming\" 2.5GbE Family Controller", "10.68.1114.2023"},
        {"O'Brien VPN Adapter", "3.1"},  // the quote stays inside the WQL literal
        {"Intel(R) Wi-Fi 6 AX201 160MHz' or description like '%", ""},
        {"Unknown adapter", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(GetDriverVersion(c.description), c.version);
    }
    EXPECT_TRUE(laptop.Lines().empty());
}

// The second row lacks the ServiceName member altogether, which is an error, unlike the null
// values above, which are read without one. The loop ends there, so the intact third row is not
// reported either.
TEST(NetworkAdapters, AFailingRowKeepsTheEntriesBeforeIt) {
    NetLaptop laptop(R"j({"root\\cimv2": {"Win32_NetworkAdapter": [
        {"Description": "Wi-Fi", "MACAddress": "A4:C3:F0:85:12:7E", "ServiceName": "Netwtw10",
         "NetConnectionStatus": 2},
        {"Description": "Broken", "MACAddress": "A4:C3:F0:85:12:7F"},
        {"Description": "After", "MACAddress": "A4:C3:F0:85:12:80", "ServiceName": "Netwtw10",
         "NetConnectionStatus": 2}]}})j");
    // No Win32_PnPSignedDriver class: each driver query fails on its own.
    EXPECT_EQ(GetNetworkAdapters(),
              "Wi-Fi^MacAddress=A4:C3:F0:85:12:7E|ServiceName=Netwtw10|Status=2|DriverVersion=");
    // One GetDriverVersion line, from the first adapter: its failure is caught inside that probe
    // and leaves only an empty version. The second row fails before its driver is looked up, and
    // the third is not reached.
    EXPECT_EQ(laptop.Lines(),
              (std::vector<std::string>{ErrorLine("GetDriverVersion", "WmiError; Invalid class"),
                                        ErrorLine("GetNetworkAdapters", "WmiError; Not found")}));
}

// ---- VPN -----------------------------------------------------------------------------

std::string Configurations(const std::string& rows) {
    // The rows go in as JSON text, already joined by commas. The driver list is fixed and knows
    // two of the VPN adapters, so the Cisco one below gets an empty Version without a log line.
    return R"j({"root\\cimv2": {"Win32_NetworkAdapterConfiguration": [)j" + rows +
           R"j(], "Win32_PnPSignedDriver": [
        {"DeviceClass": "NET", "Description": "Fortinet Virtual Ethernet Adapter (NDIS 6.30)",
         "DriverVersion": "7.2.3.0788"},
        {"DeviceClass": "NET", "Description": "Kaspersky Security Data Escort Adapter",
         "DriverVersion": "21.3.10.391"}]}})j";
}

// Has an address but is no VPN adapter, so it must not make IsVPNConnected true.
constexpr const char* kWifiConfiguration =
    R"j({"Description": "Intel(R) Wi-Fi 6 AX201 160MHz", "IPAddress": ["145.94.183.27"]})j";
constexpr const char* kTapConfiguration =
    R"j({"Description": "TAP-Windows Adapter V9", "IPAddress": ["10.8.0.6"]})j";
// The description contains a parenthesis followed by a quote, which would end a raw string without
// a delimiter; hence the j.
constexpr const char* kFortinetConnected =
    R"j({"Description": "Fortinet Virtual Ethernet Adapter (NDIS 6.30)",
         "IPAddress": ["10.212.134.200"]})j";
// A null address is a value that can be read: the entry shows IPAddress= and nothing is logged.
// Only a missing member fails.
constexpr const char* kFortinetIdle =
    R"j({"Description": "Fortinet Virtual Ethernet Adapter (NDIS 6.30)", "IPAddress": null})j";
constexpr const char* kKasperskyIdle =
    R"j({"Description": "Kaspersky Security Data Escort Adapter", "IPAddress": null})j";
// Written in lower case to show that "vpn" counts as well as the "VPN" of a later test.
constexpr const char* kVpnLowerCase =
    R"j({"Description": "Cisco AnyConnect Virtual Miniport Adapter (vpn)",
         "IPAddress": ["192.168.10.4"]})j";

TEST(Vpn, AdaptersByDescriptionAndConnectedByAddress) {
    struct Case {
        const char* name;
        std::string rows;
        const char* vpnName;
        bool connected;
    };
    // The name lists VPN adapters in row order, connected or not; the flag needs one of them to
    // have an address. In the last case that is the second of three, so a probe that looked only
    // at the first or the last row would get it wrong.
    const Case cases[] = {
        {"no VPN adapter; TAP is none", std::string(kWifiConfiguration) + "," + kTapConfiguration,
         "", false},
        {"Fortinet with an address", std::string(kWifiConfiguration) + "," + kFortinetConnected,
         "Name=Fortinet Virtual Ethernet Adapter (NDIS 6.30);IPAddress=[10.212.134.200];"
         "Version=7.2.3.0788",
         true},
        {"VPN adapter without an address", kFortinetIdle,
         "Name=Fortinet Virtual Ethernet Adapter (NDIS 6.30);IPAddress=;Version=7.2.3.0788", false},
        {"idle VPN adapters beside a connected one",
         std::string(kFortinetIdle) + "," + kVpnLowerCase + "," + kKasperskyIdle,
         "Name=Fortinet Virtual Ethernet Adapter (NDIS 6.30);IPAddress=;Version=7.2.3.0788;"
         "Name=Cisco AnyConnect Virtual Miniport Adapter (vpn);IPAddress=[192.168.10.4];Version=;"
         "Name=Kaspersky Security Data Escort Adapter;IPAddress=;Version=21.3.10.391",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew in each round, so neither the rows nor the log lines of one case reach the
        // next.
        NetLaptop laptop(Configurations(c.rows));
        EXPECT_EQ(GetVPNName(), c.vpnName);
        EXPECT_EQ(IsVPNConnected(), c.connected);
        EXPECT_TRUE(laptop.Lines().empty());
    }
}

TEST(Vpn, MissingNamespaceLogsEachProbeAndGivesNothing) {
    // Only root\WMI exists here, so queries to root\cimv2 fail on the namespace, before any class
    // or row is looked at.
    NetLaptop laptop(R"j({"root\\WMI": {}})j");
    EXPECT_EQ(GetVPNName(), "");
    EXPECT_FALSE(IsVPNConnected());
    EXPECT_EQ(GetNetworkAdapters(), "");
    EXPECT_EQ(GetDriverVersion("Intel(R) Wi-Fi 6 AX201 160MHz"), "");
    const std::string failure = "WmiError; Invalid namespace";
    // The lines follow the order of the calls above. GetNetworkAdapters adds only its own line,
    // since it fails before it has an adapter to look up a driver for.
    EXPECT_EQ(laptop.Lines(), (std::vector<std::string>{ErrorLine("GetVPNName", failure),
                                                        ErrorLine("IsVPNConnected", failure),
                                                        ErrorLine("GetNetworkAdapters", failure),
                                                        ErrorLine("GetDriverVersion", failure)}));
}

TEST(Vpn, WhatWasFoundBeforeAFailureStands) {
    NetLaptop laptop(
        Configurations(std::string(kFortinetConnected) + R"j(, {"Description": "Broken VPN"})j"));
    // The first row has already settled the answer as true. The line logged for this probe shows
    // that it still reads on to the broken row, and that the failure there does not take the
    // answer back.
    EXPECT_TRUE(IsVPNConnected());
    // Entries are added one by one: the broken row's name came before its failure.
    EXPECT_EQ(GetVPNName(),
              "Name=Fortinet Virtual Ethernet Adapter (NDIS 6.30);IPAddress=[10.212.134.200];"
              "Version=7.2.3.0788;Name=Broken VPN");
    // IsVPNConnected was called first, so its line comes first.
    EXPECT_EQ(laptop.Lines(),
              (std::vector<std::string>{ErrorLine("IsVPNConnected", "WmiError; Not found"),
                                        ErrorLine("GetVPNName", "WmiError; Not found")}));
}

// ---- default-route connections -----------------------------------------------------------

constexpr const char* kWifiEntry =
    "Wi-Fi^ifIndex=12|AddressFamily=IPv4|NlMtu(Bytes)=1500|InterfaceMetric=45|Dhcp=Enabled|"
    "ConnectionState=Connected|PolicyStore=ActiveStore";

TEST(ConnectionDetails, SlicesPowerShellsTableByItsHeader) {
    struct Case {
        const char* name;
        std::string output;
        std::string result;
    };
    // Splitting at blanks would not do: an alias may hold spaces, as in the third case, where it
    // starts at offset 8, under its heading. Numbers stand at the right of their column and are
    // trimmed. That row stops after Connected, so PolicyStore comes out empty. The alias leads the
    // entry although ifIndex is the first column, and its quotes are dropped.
    const Case cases[] = {
        {"one interface", ConsoleFile("net-ip-interface-one.txt"), kWifiEntry},
        {"two interfaces in PowerShell's order", ConsoleFile("net-ip-interface-two.txt"),
         "Ethernet 3^ifIndex=18|AddressFamily=IPv4|NlMtu(Bytes)=1500|InterfaceMetric=25|"
         "Dhcp=Enabled|ConnectionState=Connected|PolicyStore=ActiveStore;" +
             std::string(kWifiEntry)},
        {"narrower alias column, short last row",
         "ifIndex InterfaceAlias             AddressFamily NlMtu(Bytes) InterfaceMetric Dhcp     "
         "ConnectionState PolicyStore\r\n"
         "------- --------------             ------------- ------------ --------------- ----     "
         "--------------- -----------\r\n"
         "27      vEthernet (\"Default\") Sw   IPv4                  1500              15 "
         "Disabled Connected\r\n",
         "vEthernet (Default) Sw^ifIndex=27|AddressFamily=IPv4|NlMtu(Bytes)=1500|"
         "InterfaceMetric=15|Dhcp=Disabled|ConnectionState=Connected|PolicyStore="},
        {"no default route: only Done", "", ""},
        {"header without rows",
         "\r\nifIndex InterfaceAlias AddressFamily NlMtu(Bytes) InterfaceMetric Dhcp "
         "ConnectionState PolicyStore\r\n------- -------------- -------------\r\n",
         ""},
        {"an error text instead of the table", ConsoleFile("net-ip-interface-error.txt"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The command line is registered with the same path that the config gets below; only then
        // does the probe receive this case's output.
        NetLaptop laptop("{}", json::Value::array().push(Command(
                                   std::string(kPowerShellExe) + kConnectionCommand, c.output)));
        TLConfig config;
        config.PowerShellExe = kPowerShellExe;
        EXPECT_EQ(GetConnectionDetails(config), c.result);
        EXPECT_TRUE(laptop.Lines().empty());
    }
}

// Having no path and having a program that cannot start are both quiet outcomes: an empty result
// and no log line. A failure of the runner itself, in the next test, is logged.
TEST(ConnectionDetails, NothingWithoutPowerShellOrWhenItCannotStart) {
    NetLaptop laptop(
        "{}", json::Value::array().push(Command(std::string(kPowerShellExe) + kConnectionCommand,
                                                ConsoleFile("net-ip-interface-one.txt"))));
    TLConfig config;
    EXPECT_EQ(GetConnectionDetails(config), "");  // the command above would answer
    // The registered command has the SysWOW64 path, so this System32 path matches nothing.
    config.PowerShellExe = R"(C:\Windows\System32\WindowsPowerShell\v1.0\powershell.exe)";
    EXPECT_EQ(GetConnectionDetails(config), "");  // not in the profile: cannot start
    EXPECT_TRUE(laptop.Lines().empty());
}

TEST(ConnectionDetails, RunnerFailureIsLogged) {
    NetLaptop laptop("{}");
    test::FailingProcesses processes;
    // Taking the current machine and changing only its process runner keeps the rest of the
    // laptop, so the logged line still has the fixed time. The machine holds just a pointer to the
    // runner, which must therefore outlive the probe call.
    platform::Machine machine = platform::Current();
    machine.processes = &processes;
    platform::Install(machine);
    TLConfig config;
    config.PowerShellExe = kPowerShellExe;
    EXPECT_EQ(GetConnectionDetails(config), "");
    EXPECT_EQ(laptop.Lines(),
              (std::vector<std::string>{
                  ErrorLine("GetConnectionDetails", "ConvertError; Text too long to convert")}));
}

// ---- the exam laptop -----------------------------------------------------------------------

TEST(NetworkOnExamLaptop, DefaultProfileIsAHealthyLaptopOnEduroam) {
    // NetLaptop would wrap its own profile around a wmi section, so the default profile goes to
    // SimLaptop directly. View and installer follow in the same order as the members of NetLaptop,
    // for the same reason.
    test::SimLaptop laptop(std::string(sim::DefaultProfileText()));
    TLogView view;
    ScopedLogView installed(view);
    TLConfig config;
    config.PowerShellExe = kPowerShellExe;
    EXPECT_EQ(GetNetworkAdapters(),
              "Intel(R) Wi-Fi 6 AX201 160MHz^MacAddress=A4:C3:F0:85:12:7E|ServiceName=Netwtw10|"
              "Status=2|DriverVersion=22.250.1.2");
    // The same entry as from the recorded one-interface table, so the default profile has to
    // answer the very command line the probe builds from this path.
    EXPECT_EQ(GetConnectionDetails(config), kWifiEntry);
    EXPECT_EQ(GetVPNName(), "");
    EXPECT_FALSE(IsVPNConnected());
    // The other checks would not notice a failure that only cost an empty value, such as a VPN
    // query that failed; the empty log rules that out.
    EXPECT_TRUE(view.Lines().empty());
}

}  // namespace
}  // namespace mv
