/*
 * Runs fixed WQL queries and turns their rows into one text or a list of lines. ForEachWmiRow
 * walks the rows and PropertyText reads their columns inside a call to Guarded, while the result
 * is declared outside that call, so what was gathered before a failure can still be returned.
 * Three probes share CollectItems and differ in the query and the items they take from a row;
 * GetOSVersion and GetEventlogMessages run their own walk because they build other results. For
 * virus scanners, a decimal state passes through DecimalToHex before GetProductState picks digits
 * out of it.
 */
#include "core/wmi_probes.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "core/wmi.h"
#include "platform/errors.h"
#include "platform/platform.h"

namespace mv {

namespace {

// The version without its build number: "10.0.19045" with build 19045 gives "10.0".
std::string VersionWithoutBuild(const std::string& version, const std::string& build) {
    // An empty build must count as not found, because find("") answers 0 and the version would
    // then be cut to nothing.
    const std::size_t at = build.empty() ? std::string::npos : version.find(build);
    if (at == std::string::npos)
        return version;
    // Besides the build, the character before it goes too: in "10.0.19045" the build is at 5, so
    // four characters stay, "10.0". At 0 there is no such character, and 0 - 1 would wrap round
    // and keep the whole text.
    return version.substr(0, at == 0 ? 0 : at - 1);
}

// Runs one query and gathers one or more items per row; failures end the walk and are
// logged under the probe's name, keeping the items gathered so far.
std::string CollectItems(
    std::string_view probe, std::string_view moniker, std::string_view wql,
    const std::function<void(platform::IWmiRow&, std::vector<std::string>&)>& itemsOf) {
    // Lives outside the guarded call, so items pushed before a failure are still joined. That
    // includes the items of a row that failed half way, when `itemsOf` pushes more than one.
    std::vector<std::string> items;
    Guarded(probe, logInfo, [&] {
        ForEachWmiRow(moniker, wql, [&](platform::IWmiRow& row) { itemsOf(row, items); });
    });
    return JoinEntries(items);
}

// A decimal integer as at least eight upper-case hex digits; ConvertError otherwise.
std::string DecimalToHex(const std::string& decimal) {
    // Signed and 64 bits wide, so it takes a state written as a negative number as well as an
    // unsigned 32-bit one.
    std::int64_t number = 0;
    const char* end = decimal.data() + decimal.size();
    // from_chars stops at the first character it cannot use without reporting an error, so `next`
    // must have reached the end: "12x" is refused. Leading spaces and a plus sign are refused as
    // well.
    const auto [next, ec] = std::from_chars(decimal.data(), end, number);
    if (decimal.empty() || ec != std::errc() || next != end)
        throw ConvertError("'" + decimal + "' is not a valid integer value");
    // A negative state is the same 32 bits read as signed.
    const std::uint64_t bits =
        number < 0 ? static_cast<std::uint32_t>(number) : static_cast<std::uint64_t>(number);
    // Room for the 16 digits of a 64-bit value and the terminating zero. 397568 gives "00061100"
    // and -1 gives "FFFFFFFF".
    char text[24];
    std::snprintf(text, sizeof text, "%08" PRIX64, bits);
    return text;
}

}  // namespace

std::string GetOSVersion() {
    // Set before the query, so this text stays the answer when the query fails or yields no row.
    std::string result = platform::Current().systemInfo->OsDescription();
    Guarded("GetOSVersion", logInfo, [&] {
        ForEachWmiRow(kWmiCimv2,
                      "SELECT Caption, CSDVersion, Version, BuildNumber, OSArchitecture FROM "
                      "Win32_OperatingSystem",
                      [&](platform::IWmiRow& row) {
                          // The properties are read into locals and `result` is assigned once at
                          // the end, so a missing property cannot leave a half-built text in place
                          // of the fallback.
                          const std::string build = PropertyText(row, "BuildNumber");
                          const std::string version =
                              VersionWithoutBuild(PropertyText(row, "Version"), build);
                          const std::string caption = PropertyText(row, "Caption");
                          const std::string architecture = PropertyText(row, "OSArchitecture");
                          result = caption + " (Version " + version + ", Build " + build + ", " +
                                   architecture + ")";
                      });
    });
    return result;
}

TStringList GetEventlogMessages(std::string_view log, std::string_view keyword,
                                std::string_view startdate) {
    // Filled across rows, so a walk that fails later still returns the events already added.
    TStringList lines;
    const std::string wql =
        "SELECT EventCode,Message,TimeGenerated FROM Win32_NTLogEvent Where Logfile='" +
        WqlString(log) + "' and Message like '%" + WqlString(keyword) + "%' and TimeGenerated > " +
        std::string(startdate);
    Guarded("GetEventlogMessages", logInfo, [&] {
        ForEachWmiRow(kWmiCimv2, wql, [&](platform::IWmiRow& row) {
            // A row is added whole or not at all.
            TStringList event = {"Eventlog: " + std::string(log),
                                 "EventCode: " + PropertyText(row, "EventCode"),
                                 "TimeGenerated: " + PropertyText(row, "TimeGenerated"),
                                 "Message: " + PropertyText(row, "Message"), std::string(70, '-')};
            lines.insert(lines.end(), event.begin(), event.end());
        });
    });
    return lines;
}

std::string GetComputerInformation() {
    return CollectItems(
        "GetComputerInformation", kWmiRootWmi, "SELECT * FROM MS_SystemInformation",
        [](platform::IWmiRow& row, std::vector<std::string>& items) {
            // Each property is its own item: if SystemSKU cannot be read, the manufacturer and
            // family are kept.
            items.push_back("SystemManufacturer=" + PropertyText(row, "SystemManufacturer"));
            items.push_back("SystemFamily=" + PropertyText(row, "SystemFamily"));
            items.push_back("SystemSKU=" + PropertyText(row, "SystemSKU"));
        });
}

std::string GetGraphicsCardInformation() {
    return CollectItems("GetGraphicsCardInformation", kWmiCimv2,
                        "SELECT * FROM Win32_VideoController",
                        [](platform::IWmiRow& row, std::vector<std::string>& items) {
                            // Both properties go into one item, so a controller without a readable
                            // DriverVersion adds nothing and ends the walk.
                            items.push_back(PropertyText(row, "Caption") +
                                            "^DriverVersion=" + PropertyText(row, "DriverVersion"));
                        });
}

std::string GetVirusScanner() {
    return CollectItems(
        "GetVirusScanner", kWmiSecurityCenter2, "SELECT * FROM AntiVirusProduct",
        [](platform::IWmiRow& row, std::vector<std::string>& items) {
            // The state is converted before anything is pushed. One that is not an integer throws
            // here, which ends the walk with the earlier products kept.
            const std::string hex = DecimalToHex(PropertyText(row, "productState"));
            items.push_back(PropertyText(row, "displayName") + " ^" + GetProductState(hex));
        });
}

std::string GetProductState(std::string_view hexstate) {
    std::string enabled = "disabled";
    std::string state;
    // The cuts below need this length. A shorter text skips them and gives "disabled|".
    if (hexstate.size() >= 6) {
        // For "00061100" the owner digits are "06", the scanner digits "11" and the signature
        // digits "00", which gives "enabled=true|up-to-date=true".
        const std::string_view scanner = hexstate.substr(hexstate.size() - 4, 2);
        const std::string_view owner = hexstate.substr(2, 2);
        const std::string_view signatures = hexstate.substr(hexstate.size() - 2);
        if (scanner == "10" || scanner == "11")
            enabled = "enabled=true";
        // A product the security centre does not own as the active one is not enabled,
        // whatever its scanner says.
        if (owner == "00" || owner == "01")
            enabled = "enabled=false";
        // Other signature digits leave the state empty, so the result then ends in the bar.
        if (signatures == "00")
            state = "up-to-date=true";
        if (signatures == "10")
            state = "up-to-date=false";
    }
    return enabled + "|" + state;
}

}  // namespace mv
