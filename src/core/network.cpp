#include "core/network.h"

#include <algorithm>
#include <array>

#include "core/commands.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utils.h"
#include "core/wmi.h"

namespace mv {

namespace {

// A description with one of these words, in capitals, names a VPN adapter.
constexpr std::array<std::string_view, 3> kVpnWords = {"VPN", "FORTINET", "KASPERSKY"};

// Windows' own virtual helpers (WiFi Direct, WAN miniports, Bluetooth PAN, VMware's
// bridge, a phone's tethering, the kernel debugger), no hardware a student can fix.
constexpr std::array<std::string_view, 6> kHiddenServices = {"vwifimp",      "NdisWan",  "BthPan",
                                                             "VMnetAdapter", "dlcdcncm", "kdnic"};

constexpr std::string_view kConnectionArguments =
    " -NoLogo -Command \"& {Get-NetRoute | ? DestinationPrefix -eq '0.0.0.0/0' | "
    "Get-NetIPInterface | Where ConnectionState -eq 'Connected'}\"";

// The columns of Get-NetIPInterface's table, left to right.
constexpr std::array<std::string_view, 8> kColumns = {
    "ifIndex",         "InterfaceAlias", "AddressFamily",   "NlMtu(Bytes)",
    "InterfaceMetric", "Dhcp",           "ConnectionState", "PolicyStore"};

// A column of the table and the one after it (empty: the column runs to the line's end).
struct ColumnPair {
    std::string_view strCol1;
    std::string_view strCol2;
};
constexpr ColumnPair kAlias = {"InterfaceAlias", "AddressFamily"};
// The elements of an entry, in their order.
constexpr std::array<ColumnPair, 7> kElements = {{{"ifIndex", "InterfaceAlias"},
                                                  {"AddressFamily", "NlMtu(Bytes)"},
                                                  {"NlMtu(Bytes)", "InterfaceMetric"},
                                                  {"InterfaceMetric", "Dhcp"},
                                                  {"Dhcp", "ConnectionState"},
                                                  {"ConnectionState", "PolicyStore"},
                                                  {"PolicyStore", ""}}};

bool IsVpnAdapter(platform::IWmiRow& row) {
    const std::string description = Upper(PropertyText(row, "Description"));
    return std::any_of(kVpnWords.begin(), kVpnWords.end(), [&](std::string_view word) {
        return description.find(word) != std::string::npos;
    });
}

bool IsHiddenAdapter(platform::IWmiRow& row) {
    if (PropertyText(row, "MACAddress").empty())
        return true;
    const std::string service = Trim(PropertyText(row, "ServiceName"));
    return service.empty() || std::find(kHiddenServices.begin(), kHiddenServices.end(), service) !=
                                  kHiddenServices.end();
}

// ---- the Get-NetIPInterface table ------------------------------------------------------

// The characters of `line` in the range a column takes in `header`, trimmed; a line
// shorter than the range gives what it has.
std::string Cut(std::string_view header, std::string_view line, ColumnPair columns) {
    const std::size_t from = header.find(columns.strCol1);
    const std::size_t to =
        columns.strCol2.empty() ? std::string_view::npos : header.find(columns.strCol2);
    if (from >= line.size())
        return {};
    return Trim(line.substr(from, to == std::string_view::npos ? to : to - from));
}

// The header's name of a column: the key.
std::string CopyField(std::string_view strLine, std::string_view strCol1,
                      std::string_view strCol2) {
    return Cut(strLine, strLine, {strCol1, strCol2});
}

// The same range, measured on the header `strLine1`, cut from the row `strLine2`: the value.
std::string CopyValue(std::string_view strLine1, std::string_view strLine2,
                      std::string_view strCol1, std::string_view strCol2) {
    return Cut(strLine1, strLine2, {strCol1, strCol2});
}

// True when every column name stands in the line, left to right; PowerShell may print an
// error text in place of the table.
bool IsTableHeader(std::string_view line) {
    std::size_t previous = 0;
    for (std::string_view column : kColumns) {
        const std::size_t at = line.find(column);
        if (at == std::string_view::npos || (column != kColumns.front() && at <= previous))
            return false;
        previous = at;
    }
    return true;
}

// Drops blank lines, the header's underline and the runner's closing "Done".
void RemoveNoise(TStringList& lines) {
    for (std::size_t i = lines.size(); i-- > 0;) {
        const std::string text = Trim(lines[i]);
        if (text.empty() || text.starts_with("----") || text == "Done")
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

std::string ConnectionEntry(const std::string& header, const std::string& row) {
    TStringList elements;
    for (const ColumnPair& pair : kElements) {
        elements.push_back(CopyField(header, pair.strCol1, pair.strCol2) + "=" +
                           CopyValue(header, row, pair.strCol1, pair.strCol2));
    }
    std::string entry = CopyValue(header, row, kAlias.strCol1, kAlias.strCol2) + "^";
    for (std::size_t i = 0; i < elements.size(); ++i)
        entry += (i > 0 ? "|" : "") + elements[i];
    return entry;
}

}  // namespace

std::string GetDriverVersion(std::string_view DriverDescription) {
    std::string result;
    const std::string wql =
        "Select * from Win32_PnPSignedDriver where deviceclass='net' and description='" +
        WqlString(DriverDescription) + "'";
    Guarded("GetDriverVersion", logInfo, [&] {
        ForEachWmiRow(kWmiCimv2, wql, [&](platform::IWmiRow& row) {
            result += PropertyText(row, "DriverVersion");
        });
    });
    return result;
}

std::string GetVPNName() {
    TStringList entries;
    Guarded("GetVPNName", logInfo, [&] {
        ForEachWmiRow(kWmiCimv2, "Select * from Win32_NetworkAdapterConfiguration",
                      [&](platform::IWmiRow& row) {
                          if (!IsVpnAdapter(row))
                              return;
                          const std::string description = PropertyText(row, "Description");
                          entries.push_back("Name=" + description);
                          entries.push_back("IPAddress=" + PropertyText(row, "IPAddress"));
                          entries.push_back("Version=" + GetDriverVersion(description));
                      });
    });
    return JoinEntries(entries);
}

bool IsVPNConnected() {
    bool connected = false;
    Guarded("IsVPNConnected", logInfo, [&] {
        ForEachWmiRow(kWmiCimv2, "Select * from Win32_NetworkAdapterConfiguration",
                      [&](platform::IWmiRow& row) {
                          if (IsVpnAdapter(row) && !PropertyText(row, "IPAddress").empty())
                              connected = true;
                      });
    });
    return connected;
}

std::string GetNetworkAdapters() {
    TStringList entries;
    Guarded("GetNetworkAdapters", logInfo, [&] {
        ForEachWmiRow(kWmiCimv2, "Select * from Win32_NetworkAdapter", [&](platform::IWmiRow& row) {
            if (IsHiddenAdapter(row))
                return;
            const std::string description = PropertyText(row, "Description");
            entries.push_back(description + "^MacAddress=" + PropertyText(row, "MACAddress") +
                              "|ServiceName=" + PropertyText(row, "ServiceName") +
                              "|Status=" + PropertyText(row, "NetConnectionStatus") +
                              "|DriverVersion=" + GetDriverVersion(description));
        });
    });
    return JoinEntries(entries);
}

std::string GetConnectionDetails(const TLConfig& LocalConfig) {
    if (LocalConfig.PowerShellExe.empty())
        return {};
    TStringList entries;
    Guarded("GetConnectionDetails", logInfo, [&] {
        TStringList lines;
        RunDosInMemo(LocalConfig.PowerShellExe + std::string(kConnectionArguments), lines);
        RemoveNoise(lines);
        if (lines.size() < 2)
            return;
        if (!IsTableHeader(lines.front()))
            return;
        for (std::size_t i = 1; i < lines.size(); ++i)
            entries.push_back(ConnectionEntry(lines.front(), lines[i]));
    });
    return JoinEntries(entries);
}

}  // namespace mv
