// The probes of rights, language, services, memory and processor, run on simulated
// laptops whose profiles hold (or lack) each fact.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/system_probes.h"
#include "platform/errors.h"
#include "platform/sim/profile.h"
#include "sim_laptop.h"

namespace mv {
namespace {

using test::SimLaptop;

// Splices `sections` as raw JSON after the identity. The comma goes in only when there is
// something to add, because a trailing one would make the JSON invalid. The computer name PC-01
// counts in the services test, where a machine name is compared with it.
std::string Profile(const std::string& sections) {
    return R"({"identity": {"computerName": "PC-01", "userName": "jan"})" +
           (sections.empty() ? "" : ", " + sections) + "}";
}

// ---- rights -------------------------------------------------------------------------

std::string ManyGroupsThenAdministrators() {
    std::string groups;
    // Makes 300 account SIDs, ending in 1100 to 1399. Each brings its own comma, so the name after
    // the loop can be appended as it is. That name, the only one that decides, stands at place
    // 301: a search that stops short of the end reports false.
    for (int i = 0; i < 300; ++i)
        groups += "\"S-1-5-21-3623811015-3361044348-30300820-" + std::to_string(1100 + i) + "\", ";
    return "[" + groups + "\"Administrators\"]";
}

// `rights` is a whole JSON object and goes into the profile unquoted, while `osVersion` is bare
// text that the loop puts between quotes.
struct RightsCase {
    const char* name;
    std::string rights;
    std::string osVersion;
    bool admin;
    bool elevated;
};

// The probes take no arguments and answer for the SimLaptop that is alive, so each case builds its
// own before asking. An unreadable token gives false for both answers, even when the profile says
// administrator and elevated.
TEST(SystemProbesRights, AdministratorAndElevationFromTheToken) {
    const RightsCase cases[] = {
        {"standard user", R"({"groups": ["Users", "Everyone", "Authenticated Users"]})",
         "10.0.22631", false, false},
        {"administrator, not elevated", R"({"administrator": true, "groups": ["Users"]})",
         "10.0.22631", true, false},
        {"administrator, elevated", R"({"administrator": true, "elevated": true})", "10.0.22631",
         true, true},
        {"administrators by SID", R"({"groups": ["S-1-5-32-544"]})", "10.0.22631", true, false},
        {"token unreadable", R"({"administrator": true, "elevated": true, "tokenReadable": false})",
         "10.0.22631", false, false},
        {"300 groups, Administrators last", R"({"groups": )" + ManyGroupsThenAdministrators() + "}",
         "10.0.22631", true, false},
        // Before Vista the token's elevation is not asked: being an administrator is all.
        {"Windows XP administrator", R"({"administrator": true, "elevated": false})", "5.1.2600",
         true, true},
        {"Windows XP user with an elevated token", R"({"elevated": true, "groups": ["Users"]})",
         "5.1.2600", false, false},
    };
    for (const RightsCase& c : cases) {
        SimLaptop laptop(Profile(R"("rights": )" + c.rights + R"(, "system": {"osVersion": ")" +
                                 c.osVersion + "\"}"));
        EXPECT_EQ(IsAdmin(), c.admin) << c.name;
        EXPECT_EQ(IsElevated(), c.elevated) << c.name;
    }
}

// The vectors are compared whole, so order counts: the profile's groups come first in their own
// order, with names turned into SIDs and a SID passed on unchanged. The administrator flag adds
// S-1-5-32-544 at the end, although the list of groups does not name it.
TEST(SystemProbesRights, TokenGroupsAreTheProfilesGroupsAsSids) {
    SimLaptop laptop(Profile(
        R"("rights": {"administrator": true, "groups": ["Everyone", "Remote Desktop Users", "S-1-5-21-1-2-3-1001", "Users"]})"));
    EXPECT_EQ(platform::Current().security->TokenGroupSids(),
              (std::vector<std::string>{"S-1-1-0", "S-1-5-32-555", "S-1-5-21-1-2-3-1001",
                                        "S-1-5-32-545", "S-1-5-32-544"}));
}

TEST(SystemProbesRights, ProfileRejectsUnknownGroupsAndBadMembers) {
    // `place` is the path of the bad member, with list positions counted from 0:
    // `rights.groups[1]` is the second group.
    struct Case {
        std::string sections;
        const char* place;
        const char* problem;
    };
    const Case cases[] = {
        {R"("rights": {"groups": ["Users", "Administrator"]})", "rights.groups[1]",
         "unknown group \"Administrator\""},
        {R"("rights": {"groups": ["S-1-5-32-"]})", "rights.groups[0]", "unknown group"},
        {R"("rights": {"groups": ["s-1-5-32-544"]})", "rights.groups[0]", "unknown group"},
        {R"("rights": {"tokenReadable": 0})", "rights.tokenReadable", "expected true or false"},
        {R"("locale": {"englishLanguage": 5})", "locale.englishLanguage", "expected a string"},
        {R"("system": {"osVersion": "ten"})", "system.osVersion", "expected a version"},
        {R"("system": {"osArchitecture": "x64"})", "system.osArchitecture",
         "expected \"64-bit\" or \"32-bit\""},
        {R"("system": {"smbiosTable": [4, 256]})", "system.smbiosTable[1]",
         "expected a byte (0 to 255)"},
        {R"("system": {"smbiosTable": "BBoA"})", "system.smbiosTable", "expected an array"},
    };
    for (const Case& c : cases) {
        try {
            sim::ParseProfile(Profile(c.sections), "p.json");
            // Reached only when the profile was accepted. Without this line such a case would pass
            // unnoticed, since the checks stand in the catch block.
            ADD_FAILURE() << "accepted: " << c.sections;
        } catch (const ProfileError& e) {
            const std::string message = e.what();
            // The added colon and space fix where the place ends: `system.smbiosTable` does not
            // match a message about `system.smbiosTable[1]`. The rest of the message is left open.
            EXPECT_NE(message.find(std::string(c.place) + ": "), std::string::npos) << message;
            EXPECT_NE(message.find(c.problem), std::string::npos) << message;
        }
    }
}

// ---- language and system facts ------------------------------------------------------

TEST(SystemProbesFacts, DefaultLaptopIsADutchWindows11) {
    SimLaptop laptop(std::string(sim::DefaultProfileText()));
    EXPECT_EQ(GetSystemLanguage(), "Dutch");
    auto& info = *platform::Current().systemInfo;
    EXPECT_EQ(info.OsDescription(), "Microsoft Windows 11 Home 10.0 (Build 22631) 64-bit");
    EXPECT_EQ(info.OsMajorVersion(), 10);
    // Windows counts the bias in minutes so that UTC is local time plus bias: -60 is one hour
    // ahead of UTC, and the 300 of the older laptop is five hours behind.
    EXPECT_EQ(info.TimeZoneBias(), -60);
    EXPECT_EQ(info.ShortDateFormat(), "d-M-yyyy");
    EXPECT_EQ(info.LongTimeFormat(), "HH:mm:ss");
    EXPECT_EQ(GetProcessorInfo(), "11th Gen Intel(R) Core(TM) i5-1135G7 @ 2.40GHz");
    // The comma is the laptop's decimal separator, not a fixed part of the text; the memory cases
    // below set it either way.
    EXPECT_EQ(GetSystemMem(), "15,73 GB");
}

TEST(SystemProbesFacts, LanguageAndWindowsOfAnOlderLaptop) {
    SimLaptop laptop(Profile(R"("clock": {"biasMinutes": 300},
        "system": {"osCaption": "Microsoft Windows 7 Professional", "osVersion": "6.1.7601",
                   "osArchitecture": "32-bit"})"));
    // The profile has no locale section, so this is the language a laptop has when none is given.
    EXPECT_EQ(GetSystemLanguage(), "English");
    auto& info = *platform::Current().systemInfo;
    // The version 6.1.7601 is split: the first two numbers stay together and the third becomes the
    // build. The major version checked next is the 6 alone.
    EXPECT_EQ(info.OsDescription(), "Microsoft Windows 7 Professional 6.1 (Build 7601) 32-bit");
    EXPECT_EQ(info.OsMajorVersion(), 6);
    EXPECT_EQ(info.TimeZoneBias(), 300);
}

// ---- services -----------------------------------------------------------------------

TEST(SystemProbesServices, StateByMachineAndServiceName) {
    std::string services;
    for (const auto& [state, name] : kServiceStates) {
        // State 0 is the answer for a service that is not found, so no service can be given it.
        // The others get one service each, named after the number: state 4 becomes Svc4.
        if (state != 0)
            services += std::string(services.empty() ? "" : ", ") + R"({"name": "Svc)" +
                        std::to_string(state) + R"(", "state": ")" + std::string(name) + "\"}";
    }
    SimLaptop laptop(Profile(R"("services": [)" + services + "]"));
    for (const auto& [state, name] : kServiceStates) {
        if (state != 0) {
            EXPECT_EQ(ServiceGetStatus("", "Svc" + std::to_string(state)), state) << name;
        }
    }
    struct Case {
        const char* machine;
        const char* service;
        int state;
    };
    // An empty name, a dot, localhost and the laptop's own name in any letter case, with or
    // without leading backslashes, all mean this laptop. Another machine gives 0, and so does the
    // own name with a domain behind it. Service names ignore letter case too: svc4 finds Svc4.
    const Case cases[] = {
        {".", "svc4", 4},
        {"localhost", "SVC7", 7},
        {"LocalHost", "Svc1", 1},
        {"pc-01", "Svc4", 4},
        {"\\\\PC-01", "Svc2", 2},
        {"", "NoSuchService", 0},
        {"", "", 0},
        {"PC-02", "Svc4", 0},
        {"\\\\SERVER", "Svc4", 0},
        {"PC-01.local", "Svc4", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ServiceGetStatus(c.machine, c.service), c.state) << c.machine << " " << c.service;
}

TEST(SystemProbesServices, StateNamesForTheLog) {
    EXPECT_EQ(ServiceStateText(0), "none");
    EXPECT_EQ(ServiceStateText(4), "running");
    EXPECT_EQ(ServiceStateText(7), "paused");
    // Numbers outside the known states, above or below, get the text of state 0 instead of an
    // error.
    EXPECT_EQ(ServiceStateText(8), "none");
    EXPECT_EQ(ServiceStateText(-1), "none");
}

// ---- memory -------------------------------------------------------------------------

TEST(SystemProbesMemory, GibibytesWithAtMostTwoDecimals) {
    struct Case {
        std::uint64_t bytes;
        char separator;
        const char* text;
    };
    // The 64-bit type matters for the products below: 16 * GiB is already 2 to the power 34 and
    // would overflow a 32-bit int.
    constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
    // The text is bytes / 2^30, rounded to two decimals, without trailing zeros. For example,
    // 8419102720 / 1073741824 is about 7.8409, which gives 7.84. GiB / 10 drops its fraction, so
    // that sum lies just below 1.1 and rounding brings it back.
    const Case cases[] = {
        {16 * GiB, '.', "16 GB"},
        {8419102720, '.', "7.84 GB"},
        {8419102720, ',', "7,84 GB"},
        {GiB / 2, ',', "0,5 GB"},
        {GiB / 2, '.', "0.5 GB"},
        {2146409906, '.', "2 GB"},        // 1.999 GiB rounds up to a whole number
        {GiB / 8, '.', "0.13 GB"},        // 0.125: a half rounds up
        {GiB + GiB / 10, '.', "1.1 GB"},  // no trailing zero
        {1, '.', "0 GB"},                 // at least one integer digit
        {1024 * GiB + 5 * GiB / 100, '.', "1024.05 GB"},
    };
    for (const Case& c : cases) {
        // The separator is made into a string first, because adding a char to a literal would move
        // the pointer instead of joining text.
        SimLaptop laptop(Profile(R"("locale": {"decimalSeparator": ")" +
                                 std::string(1, c.separator) + R"("}, "system": {"totalMemory": )" +
                                 std::to_string(c.bytes) + "}"));
        EXPECT_EQ(GetSystemMem(), c.text) << c.bytes;
    }
}

// A total of 0 means unknown and gives no text at all, unlike the single byte above, which gives
// "0 GB".
TEST(SystemProbesMemory, UnknownMemoryIsEmpty) {
    SimLaptop laptop(Profile(R"("system": {"totalMemory": 0})"));
    EXPECT_EQ(GetSystemMem(), "");
}

// ---- processor ----------------------------------------------------------------------

TEST(SystemProbesProcessor, VersionsFromTheFirmwareTable) {
    struct Case {
        const char* name;
        std::string system;
        const char* info;
    };
    // Versions are joined with CR LF in the order of the profile. A `smbiosTable` in the profile
    // takes the place of the table made from `processorVersions`: with an empty one the version X
    // is not found.
    const Case cases[] = {
        {"two processors in order", R"({"processorVersions": ["Intel Xeon E5", "Intel Xeon E7"]})",
         "Intel Xeon E5\r\nIntel Xeon E7"},
        {"no processor", R"({"processorVersions": []})", ""},
        {"processor without a version", R"({"processorVersions": [""]})", ""},
        // Only the ends of the whole text are trimmed.
        {"spaces at the ends", R"({"processorVersions": ["  AMD Ryzen 7  ", " AMD Ryzen 5 \t"]})",
         "AMD Ryzen 7  \r\n AMD Ryzen 5"},
        {"firmware without a table", R"({"processorVersions": ["X"], "smbiosTable": []})", ""},
        {"raw table given", R"({"smbiosTable": [4, 17, 0, 4, 0,0,0,0,0,0,0,0,0,0,0,0, 1,
                                65,66,0,0, 127,4,0,0,0,0]})",
         "AB"},
    };
    for (const Case& c : cases) {
        SimLaptop laptop(Profile(R"("system": )" + c.system));
        EXPECT_EQ(GetProcessorInfo(), c.info) << c.name;
    }
}

// The bytes are all in range, so the profile loads and the damage shows only when the table is
// read. The laptop is built outside EXPECT_THROW, so an exception from the loading would fail the
// test. A caller of GetProcessorInfo must be ready for SmbiosError; it does not become an empty
// text.
TEST(SystemProbesProcessor, DamagedTableReachesTheCaller) {
    // The version field names string 2, but the structure has one string.
    SimLaptop laptop(Profile(R"("system": {"smbiosTable": [4, 17, 0, 4, 0,0,0,0,0,0,0,0,0,0,0,0, 2,
                                65,66,0,0, 127,4,0,0,0,0]})"));
    EXPECT_THROW(GetProcessorInfo(), SmbiosError);
}

}  // namespace
}  // namespace mv
