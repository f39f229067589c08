/*
 * Answers questions about the user and the machine through the interfaces of platform::Current().
 * Most probes set a fallback first and read inside Guarded, so the fallback is what they return
 * when a value is missing. GetProcessorInfo reads outside Guarded and lets SmbiosError reach its
 * caller. GetSystemMem chains HundredthsOfGiB and FormatHundredths, which pass the amount on as
 * whole hundredths.
 */
#include "core/system_probes.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "core/log.h"
#include "core/smbios.h"
#include "core/text.h"
#include "core/utils.h"
#include "platform/platform.h"
#include "platform/probes.h"

namespace mv {

namespace {

// Compared by SID because Windows translates the group's name, while this identifier is the same
// on every installation.
constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";

// Bytes as GiB rounded half up to hundredths, in whole numbers so that no
// floating-point error moves a value across a rounding edge.
std::uint64_t HundredthsOfGiB(std::uint64_t bytes) {
    constexpr unsigned kShift = 30;
    const std::uint64_t whole = bytes >> kShift;
    const std::uint64_t rest = bytes & ((std::uint64_t{1} << kShift) - 1);
    // 1.5 GiB gives whole 1 and rest 2^29, so 100 + 50 = 150. Adding half of 2^30 before the shift
    // rounds half up; rest is below 2^30, so rest * 100 cannot overflow.
    return whole * 100 + ((rest * 100 + (std::uint64_t{1} << (kShift - 1))) >> kShift);
}

// "0.##": the integer part, then one or two decimals only when they are not zero.
std::string FormatHundredths(std::uint64_t hundredths, char separator) {
    std::string text = std::to_string(hundredths / 100);
    const unsigned fraction = static_cast<unsigned>(hundredths % 100);
    if (fraction != 0) {
        text += separator;
        // The tens digit is written even when it is 0, or 705 would read as 7.5: 705 gives "7.05",
        // 750 gives "7.5".
        text += static_cast<char>('0' + fraction / 10);
        if (fraction % 10 != 0)
            text += static_cast<char>('0' + fraction % 10);
    }
    return text;
}

}  // namespace

bool IsAdmin() {
    bool admin = false;
    Guarded("IsAdmin", logInfo, [&] {
        const auto sids = platform::Current().security->TokenGroupSids();
        admin = sids && std::ranges::any_of(*sids, [](const std::string& sid) {
                    return SameText(sid, kAdministratorsSid);
                });
    });
    return admin;
}

bool IsElevated() {
    bool elevated = false;
    Guarded("IsElevated", logInfo, [&] {
        // Before Vista there is no elevation: an administrator has all rights.
        elevated = platform::Current().systemInfo->OsMajorVersion() < 6
                       ? IsAdmin()
                       : platform::Current().security->TokenElevated().value_or(false);
    });
    return elevated;
}

std::string GetSystemLanguage() {
    std::string language;
    Guarded("GetSystemLanguage", logInfo,
            [&] { language = platform::Current().systemInfo->LanguageEnglishName(); });
    return language;
}

std::string_view ServiceStateText(int state) {
    for (const auto& entry : kServiceStates) {
        if (entry.state == state)
            return entry.name;
    }
    return kServiceStates[0].name;
}

int ServiceGetStatus(std::string_view sMachine, std::string_view sService) {
    int state = 0;
    Guarded("ServiceGetStatus", logInfo, [&] {
        const int read = platform::Current().services->ServiceState(sMachine, sService);
        // Keeps the result within the table ServiceStateText searches: with eight states, -1 and 8
        // both become 0.
        state = read >= 0 && read < static_cast<int>(kServiceStates.size()) ? read : 0;
    });
    return state;
}

std::string GetSystemMem() {
    std::string memory;
    Guarded("GetSystemMem", logInfo, [&] {
        auto& machine = platform::Current();
        if (const auto bytes = machine.systemInfo->TotalPhysicalMemory()) {
            memory = FormatHundredths(HundredthsOfGiB(*bytes), machine.locale->DecimalSeparator()) +
                     " GB";
        }
    });
    return memory;
}

std::string GetProcessorInfo() {
    const auto table = platform::Current().systemInfo->SmbiosTable();
    if (!table)
        return {};
    const auto versions = SmbiosProcessorVersions(*table);
    std::string joined;
    for (std::size_t i = 0; i < versions.size(); ++i)
        joined += (i == 0 ? "" : "\r\n") + versions[i];
    // Trim counts CR and LF as blanks, so an empty version at either end leaves no stray line
    // break; one in the middle keeps its empty line.
    return Trim(joined);
}

}  // namespace mv
