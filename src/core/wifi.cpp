#include "core/wifi.h"

#include <algorithm>
#include <array>

#include "core/commands.h"
#include "core/log.h"
#include "core/network.h"
#include "core/text.h"
#include "core/utils.h"

namespace mv {

namespace {

constexpr std::string_view kInterfacesCommand = "netsh wlan show interfaces";
constexpr std::string_view kDriversCommand = "netsh wlan show drivers";
constexpr std::string_view kReportCommand = "netsh wlan show wlanreport";

constexpr std::string_view kAdapterArguments =
    " -NoLogo -Command \"& {Get-NetAdapterAdvancedProperty W*i}\"";
constexpr std::string_view kIPv6Arguments =
    " -NoLogo -Command \"& {(Get-NetAdapterBinding -Name \"Wi-Fi\" -ComponentID "
    "\"ms_tcpip6\").enabled}\"";

// The driver facts support asks for; the rest of netsh's list is noise.
constexpr std::array<std::string_view, 4> kDriverKeys = {"Driver", "Date", "Version",
                                                         "Radio types supported"};

// Netsh prints this line alone when the WLAN service is stopped; it is kept whole.
constexpr std::string_view kAutoConfig = "The Wireless AutoConfig";
// The first word of netsh's introductory line ("There is 1 interface on the system").
constexpr std::string_view kIntroduction = "There";

// The text before the first `divider`, trimmed; empty when the line has none.
std::string KeyBefore(std::string_view line, char divider) {
    const std::size_t at = line.find(divider);
    return at == std::string_view::npos ? std::string() : Trim(line.substr(0, at));
}

// The text after the first `separator`, trimmed; empty when the line has none.
std::string TextAfter(std::string_view line, std::string_view separator) {
    const std::size_t at = line.find(separator);
    return at == std::string_view::npos ? std::string() : Trim(line.substr(at + separator.size()));
}

// The value of a netsh line: everything after the first " : ", so a value holding
// " : " itself stays whole.
std::string ValueOf(std::string_view line) {
    return TextAfter(line, " : ");
}

// The trimmed output lines of a command.
TStringList TrimmedLines(std::string_view command) {
    TStringList lines;
    RunDosInMemo(command, lines);
    for (std::string& line : lines)
        line = Trim(line);
    return lines;
}

bool IsDriverKey(std::string_view key) {
    return std::find(kDriverKeys.begin(), kDriverKeys.end(), key) != kDriverKeys.end();
}

// A line of "netsh wlan show interfaces" as an entry; empty for lines that carry none.
std::string DetailsEntry(const std::string& line) {
    if (line.find(kAutoConfig) != std::string::npos)
        return line;
    const std::string key = KeyBefore(line, ' ');
    if (key.empty() || key == kIntroduction)
        return {};
    return key + "=" + ValueOf(line);
}

// Where the columns of Get-NetAdapterAdvancedProperty's table begin, taken from its
// header; all 0 until a header was seen.
struct AdvancedColumns {
    std::size_t displayName = 0;
    std::size_t displayValue = 0;
    std::size_t registryKeyword = 0;
};

// The characters from one column's start to just before the next one's, trimmed; a
// column missing from the header (npos) runs to the end of the line.
std::string Between(std::string_view line, std::size_t from, std::size_t to) {
    if (from >= line.size() || to < from)
        return {};
    return Trim(line.substr(from, to == std::string_view::npos ? to : to - from));
}

constexpr std::string_view kDisplayNameUnderline = "-----------";

// Reads one line of the table: a header moves the columns, a row adds its entry.
void AdvancedPropertyLine(const std::string& line, AdvancedColumns& columns, TStringList& entries) {
    if (line.find("DisplayName") != std::string::npos) {
        columns = {line.find("DisplayName"), line.find("DisplayValue"),
                   line.find("RegistryKeyword")};
        return;
    }
    const std::string key = Between(line, columns.displayName, columns.displayValue);
    if (key.empty() || key == kDisplayNameUnderline)
        return;
    entries.push_back(key + "=" + Between(line, columns.displayValue, columns.registryKeyword));
}

}  // namespace

std::string GetWifiConnectedSSID() {
    std::string result;
    Guarded("GetWifiConnectedSSID", logInfo, [&] {
        for (const std::string& line : TrimmedLines(kInterfacesCommand)) {
            if (KeyBefore(line, ' ') == "SSID")
                result = ValueOf(line);
        }
    });
    return result;
}

std::string GetWifiDriverDetails() {
    TStringList entries;
    Guarded("GetWifiDriverDetails", logInfo, [&] {
        for (const std::string& line : TrimmedLines(kDriversCommand)) {
            const std::string key = KeyBefore(line, ':');
            if (IsDriverKey(key))
                entries.push_back(key + "=" + ValueOf(line));
        }
    });
    return JoinEntries(entries);
}

std::string GetWifiDetails() {
    TStringList entries;
    Guarded("GetWifiDetails", logInfo, [&] {
        for (const std::string& line : TrimmedLines(kInterfacesCommand)) {
            if (std::string entry = DetailsEntry(line); !entry.empty())
                entries.push_back(std::move(entry));
        }
    });
    return JoinEntries(entries);
}

std::string GetWiFiAdapterDetails(const TLConfig& LocalConfig) {
    if (LocalConfig.PowerShellExe.empty())
        return {};
    TStringList entries;
    Guarded("GetWiFiAdapterDetails(", LocalConfig.LogLevel, [&] {
        AdvancedColumns columns;
        for (const std::string& line :
             TrimmedLines(LocalConfig.PowerShellExe + std::string(kAdapterArguments))) {
            if (!line.empty())
                AdvancedPropertyLine(line, columns, entries);
        }
    });
    return JoinEntries(entries);
}

std::string GetWifiLogs() {
    std::string result;
    Guarded("GetWifiLogs", logInfo, [&] {
        for (const std::string& line : TrimmedLines(kReportCommand)) {
            // The drive's colon comes after ": ", so the whole path is taken.
            if (KeyBefore(line, ':') == "Report written to")
                result = TextAfter(line, ": ");
        }
    });
    return result;
}

std::string GetWiFi_IPv6(const TLConfig& LocalConfig) {
    if (LocalConfig.PowerShellExe.empty())
        return {};
    std::string result;
    Guarded("GetWiFi_IPv6 (", LocalConfig.LogLevel, [&] {
        const TStringList lines =
            TrimmedLines(LocalConfig.PowerShellExe + std::string(kIPv6Arguments));
        if (!lines.empty())
            result = SameText(lines.front(), "TRUE") ? "True" : "False";
    });
    return result;
}

}  // namespace mv
