#include "core/system_probes.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>

#include "core/log.h"
#include "core/smbios.h"
#include "core/text.h"
#include "core/utils.h"
#include "platform/platform.h"
#include "platform/probes.h"

namespace mv {

namespace {

constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";

// Runs a probe; a failure is logged under the probe's name and `fallback` returned.
template <typename T, typename Probe>
T Guarded(std::string_view name, T fallback, Probe probe) {
    try {
        return probe();
    } catch (const std::exception& e) {
        LogToFile("", logError, 7, name, FailureText(e));
        return fallback;
    }
}

// Bytes as GiB rounded half up to hundredths, in whole numbers so that no
// floating-point error moves a value across a rounding edge.
std::uint64_t HundredthsOfGiB(std::uint64_t bytes) {
    constexpr unsigned kShift = 30;
    const std::uint64_t whole = bytes >> kShift;
    const std::uint64_t rest = bytes & ((std::uint64_t{1} << kShift) - 1);
    return whole * 100 + ((rest * 100 + (std::uint64_t{1} << (kShift - 1))) >> kShift);
}

// "0.##": the integer part, then one or two decimals only when they are not zero.
std::string FormatHundredths(std::uint64_t hundredths, char separator) {
    std::string text = std::to_string(hundredths / 100);
    const unsigned fraction = static_cast<unsigned>(hundredths % 100);
    if (fraction != 0) {
        text += separator;
        text += static_cast<char>('0' + fraction / 10);
        if (fraction % 10 != 0)
            text += static_cast<char>('0' + fraction % 10);
    }
    return text;
}

}  // namespace

bool IsAdmin() {
    return Guarded("IsAdmin", false, [] {
        const auto sids = platform::Current().security->TokenGroupSids();
        return sids && std::any_of(sids->begin(), sids->end(), [](const std::string& sid) {
                   return SameText(sid, kAdministratorsSid);
               });
    });
}

bool IsElevated() {
    return Guarded("IsElevated", false, [] {
        // Before Vista there is no elevation: an administrator has all rights.
        if (platform::Current().systemInfo->OsMajorVersion() < 6)
            return IsAdmin();
        return platform::Current().security->TokenElevated().value_or(false);
    });
}

std::string GetSystemLanguage() {
    return Guarded("GetSystemLanguage", std::string(),
                   [] { return platform::Current().systemInfo->LanguageEnglishName(); });
}

std::string_view ServiceStateText(int state) {
    for (const auto& entry : kServiceStates) {
        if (entry.state == state)
            return entry.name;
    }
    return kServiceStates[0].name;
}

int ServiceGetStatus(std::string_view sMachine, std::string_view sService) {
    return Guarded("ServiceGetStatus", 0, [&] {
        const int state = platform::Current().services->ServiceState(sMachine, sService);
        return state >= 0 && state < static_cast<int>(kServiceStates.size()) ? state : 0;
    });
}

std::string GetSystemMem() {
    return Guarded("GetSystemMem", std::string(), [] {
        auto& machine = platform::Current();
        const auto bytes = machine.systemInfo->TotalPhysicalMemory();
        if (!bytes)
            return std::string();
        return FormatHundredths(HundredthsOfGiB(*bytes), machine.locale->DecimalSeparator()) +
               " GB";
    });
}

std::string GetProcessorInfo() {
    const auto table = platform::Current().systemInfo->SmbiosTable();
    if (!table)
        return {};
    const auto versions = SmbiosProcessorVersions(*table);
    std::string joined;
    for (std::size_t i = 0; i < versions.size(); ++i)
        joined += (i == 0 ? "" : "\r\n") + versions[i];
    return Trim(joined);
}

}  // namespace mv
