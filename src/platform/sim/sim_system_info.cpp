/*
 * Answers for the simulated laptop's rights, services and system facts out of its profile, not
 * from the real machine. The factory functions at the end hand out the implementations behind the
 * platform interfaces. The security object looks at the profile afresh on each call, while the
 * system facts come from a copy taken at construction. The SMBIOS table is put together at that
 * point too, as BIOS, system, one structure per processor and an end marker, unless the profile
 * brings its own table.
 */
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/system_probes.h"
#include "core/text.h"
#include "platform/sim/sim_probes.h"

namespace mv::sim {

namespace {

class SimSecurity final : public platform::ISecurity {
  public:
    explicit SimSecurity(const Profile& p) : p_(p) {}
    std::optional<std::vector<std::string>> TokenGroupSids() override {
        return p_.tokenReadable ? std::optional(p_.groupSids) : std::nullopt;
    }
    std::optional<bool> TokenElevated() override {
        return p_.tokenReadable ? std::optional(p_.elevated) : std::nullopt;
    }

  private:
    // Held by reference, so a change of rights in the profile shows in the next call; the profile
    // must stay alive and in place while this object is used.
    const Profile& p_;
};

class SimServices final : public platform::IServices {
  public:
    explicit SimServices(const Profile& p) : computerName_(p.computerName), services_(p.services) {}

    // Returns 0 for a foreign machine, for a service the profile does not list and for a state
    // word that kServiceStates lacks; a caller cannot tell these apart. If two entries share a
    // name, the first one answers.
    int ServiceState(std::string_view machine, std::string_view service) override {
        if (!IsThisMachine(machine))
            return 0;  // no other machine answers on the simulated network
        for (const ServiceSpec& spec : services_) {
            if (SameText(spec.name, service))
                return StateNumber(spec.state);
        }
        return 0;
    }

  private:
    bool IsThisMachine(std::string_view machine) const {
        if (machine.starts_with("\\\\"))
            machine.remove_prefix(2);
        return machine.empty() || machine == "." || SameText(machine, "localhost") ||
               SameText(machine, computerName_);
    }
    static int StateNumber(std::string_view state) {
        for (const auto& entry : kServiceStates) {
            if (entry.name == state)
                return entry.state;
        }
        return 0;
    }

    std::string computerName_;
    const std::vector<ServiceSpec>& services_;
};

// ---- the SMBIOS table the simulated firmware publishes ------------------------------

// One structure: the header, the formatted bytes after it, then the string set.
std::string Structure(std::uint8_t type, std::uint16_t handle, std::vector<std::uint8_t> body,
                      const std::vector<std::string>& strings) {
    std::string bytes;
    bytes += static_cast<char>(type);
    // The length covers the four header bytes and the body but not the strings, and must fit in
    // one byte, so a body may hold at most 251. SystemInformation's 23 bytes give 27, or 0x1B.
    bytes += static_cast<char>(4 + body.size());
    bytes += static_cast<char>(handle & 0xFF);
    bytes += static_cast<char>(handle >> 8);
    bytes.append(body.begin(), body.end());
    for (const std::string& s : strings)
        bytes += s + '\0';
    // Each string has brought its own NUL and one more closes the set. Without strings two NULs
    // are still due, because a reader finds the next structure by looking for that pair.
    bytes += strings.empty() ? std::string(2, '\0') : std::string(1, '\0');
    return bytes;
}

std::string BiosInformation() {
    // Offsets count from the start of the structure, hence the minus 4 for the header that
    // Structure adds. The values 1, 2 and 3 are string numbers, counted from 1 in the order of the
    // list below; a field left at 0 has no string.
    std::vector<std::uint8_t> body(0x18 - 4, 0);
    body[0x04 - 4] = 1;  // vendor
    body[0x05 - 4] = 2;  // version
    body[0x08 - 4] = 3;  // release date
    return Structure(0, 0x0000, std::move(body), {"Morvane", "Simulated 1.0", "01/01/2024"});
}

std::string SystemInformation(const Profile& p) {
    std::vector<std::uint8_t> body(0x1B - 4, 0);
    body[0x04 - 4] = 1;  // manufacturer
    body[0x05 - 4] = 2;  // product name
    body[0x07 - 4] = 3;  // serial number
    return Structure(1, 0x0001, std::move(body), {"Morvane", "Simulated laptop", p.computerName});
}

// Processor Information as SMBIOS 2.6 lays it out; the version is string 2 when given.
std::string ProcessorInformation(std::uint16_t handle, const std::string& version) {
    std::vector<std::uint8_t> body(0x2A - 4, 0);
    // Handles count up from 0x0400 in BuildSmbiosTable, so handle 0x0401 is named CPU1.
    std::vector<std::string> strings = {"CPU" + std::to_string(handle - 0x0400)};
    body[0x04 - 4] = 1;     // socket designation
    body[0x05 - 4] = 3;     // central processor
    body[0x18 - 4] = 0x41;  // socket populated, processor enabled
    if (!version.empty()) {
        strings.push_back(version);
        body[0x10 - 4] = 2;
    }
    return Structure(4, handle, std::move(body), strings);
}

std::string BuildSmbiosTable(const Profile& p) {
    std::string table = BiosInformation() + SystemInformation(p);
    std::uint16_t handle = 0x0400;
    for (const std::string& version : p.processorVersions)
        table += ProcessorInformation(handle++, version);
    // The end marker has neither body nor strings: its six bytes are 7F 04 FF FE 00 00.
    return table + Structure(127, 0xFEFF, {}, {});
}

// ---- system facts -------------------------------------------------------------------

class SimSystemInfo final : public platform::ISystemInfo {
  public:
    explicit SimSystemInfo(const Profile& p)
        : p_(p), smbios_(p.smbiosTable ? *p.smbiosTable : BuildSmbiosTable(p)) {}

    std::string LanguageEnglishName() override { return p_.englishLanguage; }
    std::optional<int> TimeZoneBias() override { return p_.biasMinutes; }
    std::string OsDescription() override {
        // A version that parses to 10, 0 and 19045 gives "10.0 (Build 19045)" after the caption;
        // one that does not parse gives zeros, not an error.
        const auto v = ParseVersionText(p_.osVersion).value_or(platform::FileVersion{});
        return p_.osCaption + " " + std::to_string(v[0]) + "." + std::to_string(v[1]) + " (Build " +
               std::to_string(v[2]) + ") " + (p_.os64Bit ? "64-bit" : "32-bit");
    }
    int OsMajorVersion() override {
        return ParseVersionText(p_.osVersion).value_or(platform::FileVersion{})[0];
    }
    std::array<int, 3> OsVersionNumbers() override {
        const auto v = ParseVersionText(p_.osVersion).value_or(platform::FileVersion{});
        return {v[0], v[1], v[2]};
    }
    std::optional<std::uint64_t> TotalPhysicalMemory() override {
        return p_.totalMemory == 0 ? std::nullopt : std::optional(p_.totalMemory);
    }
    // An empty table given in the profile stands for firmware that publishes none.
    std::optional<std::string> SmbiosTable() override {
        return smbios_.empty() ? std::nullopt : std::optional(smbios_);
    }
    std::string ShortDateFormat() override { return p_.shortDateFormat; }
    std::string LongTimeFormat() override { return p_.longTimeFormat; }

  private:
    Profile p_;  // a copy: the services may outlive a moved profile
    std::string smbios_;
};

}  // namespace

std::unique_ptr<platform::ISecurity> MakeSimSecurity(const Profile& profile) {
    return std::make_unique<SimSecurity>(profile);
}
std::unique_ptr<platform::IServices> MakeSimServices(const Profile& profile) {
    return std::make_unique<SimServices>(profile);
}
std::unique_ptr<platform::ISystemInfo> MakeSimSystemInfo(const Profile& profile) {
    return std::make_unique<SimSystemInfo>(profile);
}

}  // namespace mv::sim
