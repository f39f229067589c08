// Reading machine profiles: the embedded default, the checks that reject a broken
// profile with a message naming the source and the place, and the small text parsers.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "platform/errors.h"
#include "platform/sim/profile.h"
#include "platform/sim/sim_machine.h"

namespace {

using mv::platform::FileVersion;
using mv::platform::RegRoot;
using mv::platform::RegType;

// The smallest profile the checks accept; the cases below add one section to it.
const std::string kIdentity = R"("identity": {"computerName": "PC-1", "userName": "jan"})";

// Takes bare JSON members without outer braces and appends them after the identity. The separating
// comma is added only for non-empty text, since `{"identity": {...}, }` would be malformed and the
// parser would stop there instead of at the case under test. The text goes in unchecked, which
// lets the broken cases pass their damage straight to ParseProfile. Several sections need their
// own commas between them.
std::string WithIdentity(const std::string& sections) {
    return "{" + kIdentity + (sections.empty() ? "" : ", " + sections) + "}";
}

TEST(SimProfile, DefaultProfileIsAnExamLaptop) {
    // An empty path selects the built-in profile, and source then holds a description instead of a
    // file name.
    const mv::sim::Profile p = mv::sim::LoadProfile({});
    EXPECT_EQ(p.source, "default profile");
    EXPECT_EQ(p.computerName, "LAPTOP-7QK2M4");
    EXPECT_EQ(p.userName, "s2318845");
    EXPECT_EQ(p.lanGroup, "WORKGROUP");
    // Being an administrator and running elevated are separate facts: this account belongs to the
    // administrators, but the process starts without raised rights. Code that tests one must not
    // assume the other.
    EXPECT_TRUE(p.administrator);
    EXPECT_FALSE(p.elevated);
    EXPECT_EQ(p.decimalSeparator, ',');
    EXPECT_EQ(p.languageId, 1043);
    // The sign follows the Windows convention, UTC = local time + bias, so -60 is one hour ahead
    // of UTC. The daylight bias is added on top in summer: -60 + -60 = -120, two hours ahead.
    EXPECT_EQ(p.biasMinutes, -60);
    EXPECT_EQ(p.daylightBiasMinutes, -60);
    EXPECT_TRUE(p.europeanSummerTime);
    // An empty optional means that the profile pins no time; a plain number could not express
    // this, because 0 is itself a valid moment.
    EXPECT_FALSE(p.fixedUtcSeconds.has_value());
    EXPECT_EQ(p.programPath, "C:\\Program Files (x86)\\KVX Morvane\\Morvane.exe");
    EXPECT_EQ(p.localAppData, "C:\\Users\\s2318845\\AppData\\Local");

    // Typed registry values come through with their types.
    ASSERT_FALSE(p.registry.empty());
    // This relies on order: the Windows version key has to stay the first registry entry of the
    // default profile. Putting another key before it breaks the checks below even if the data is
    // still right.
    const auto& version = p.registry.front();
    EXPECT_EQ(version.root, RegRoot::LocalMachine);
    EXPECT_EQ(version.path, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    // The loop checks UBR only if it comes across it, so without this flag a profile that lost the
    // value would pass unnoticed.
    bool sawUbr = false;
    for (const auto& v : version.values) {
        if (v.name == "UBR") {
            sawUbr = true;
            EXPECT_EQ(v.type, RegType::DWord);
            EXPECT_EQ(v.number, 4602u);
        }
    }
    EXPECT_TRUE(sawUbr);

    // WMI namespaces and classes are kept in lower case.
    ASSERT_TRUE(p.wmi.contains("root\\cimv2"));
    EXPECT_TRUE(p.wmi.at("root\\cimv2").contains("win32_operatingsystem"));
    EXPECT_FALSE(p.services.empty());
    EXPECT_FALSE(p.commands.empty());
}

TEST(SimProfile, DefaultsFillWhatTheProfileLeavesOut) {
    // The profile text is handed over directly, and the second argument comes back as source. The
    // broken cases below expect the same label at the start of the error message.
    const mv::sim::Profile p = mv::sim::ParseProfile(WithIdentity(""), "small.json");
    EXPECT_EQ(p.source, "small.json");
    EXPECT_EQ(p.lanGroup, "WORKGROUP");
    EXPECT_TRUE(p.workstationAvailable);
    // Omitted rights default to the lower level, unlike the built-in profile, where administrator
    // is true. A test that needs an administrator has to say so in its own profile.
    EXPECT_FALSE(p.administrator);
    EXPECT_FALSE(p.elevated);
    // 1033 is US English, and the two code pages after it are the usual Windows and console pages
    // for that language, so these three defaults belong together and should change together.
    EXPECT_EQ(p.languageId, 1033);
    EXPECT_EQ(p.ansiCodePage, 1252u);
    EXPECT_EQ(p.oemCodePage, 437u);
    EXPECT_EQ(p.timeZoneId, "UTC");
    EXPECT_EQ(p.biasMinutes, 0);
    EXPECT_FALSE(p.europeanSummerTime);
    // Folders follow the user name.
    EXPECT_EQ(p.appData, "C:\\Users\\jan\\AppData\\Roaming");
    EXPECT_EQ(p.localAppData, "C:\\Users\\jan\\AppData\\Local");
    // The temp folder ends in a backslash, as the Windows temp path call returns it, while the
    // other folders here do not. Code that appends a file name has to respect the difference.
    EXPECT_EQ(p.temp, "C:\\Users\\jan\\AppData\\Local\\Temp\\");
    EXPECT_EQ(p.commonDesktop, "C:\\Users\\Public\\Desktop");
    // This default does not depend on the identity: it is the same path for jan as for the user of
    // the built-in profile.
    EXPECT_EQ(p.programPath, "C:\\Program Files (x86)\\KVX Morvane\\Morvane.exe");
}

TEST(SimProfile, ProgramPathOnADriveOrAShare) {
    const struct {
        // Raw literals keep their backslashes, so this is the JSON spelling, in which a doubled
        // backslash stands for one. The path column is escaped for C++ instead, so both columns
        // look alike: `\\\\server` means \\server in either. The share case therefore needs four
        // at the front, and two would decode to a single one.
        const char* json;  // as the profile writes it
        const char* path;
    } cases[] = {
        {R"(C:\\Program Files\\Acme\\Tool.exe)", "C:\\Program Files\\Acme\\Tool.exe"},
        {R"(d:\\Tool.exe)", "d:\\Tool.exe"},
        {R"(\\\\server\\share\\Tool.exe)", "\\\\server\\share\\Tool.exe"},
    };
    for (const auto& c : cases) {
        // The text is spliced between the quotes without further escaping, so a case must already
        // be valid inside a JSON string. The result is compared exactly, which also shows that the
        // drive letter keeps its case: d: does not become D:.
        const auto p = mv::sim::ParseProfile(
            WithIdentity(std::string(R"("program": {"path": ")") + c.json + "\"}"), "t.json");
        EXPECT_EQ(p.programPath, c.path);
    }
}

TEST(SimProfile, RegistryValuesOfEveryType) {
    // The object form names its type and data, while a bare string is shorthand for REG_SZ. The
    // empty member name denotes the key's default value.
    const mv::sim::Profile p = mv::sim::ParseProfile(WithIdentity(R"("registry": [{
        "root": "HKCU", "key": "\\Software\\Acme",
        "values": {
            "": "default",
            "Plain": "text",
            "Path": {"type": "REG_EXPAND_SZ", "data": "%TEMP%\\x"},
            "Count": {"type": "REG_DWORD", "data": 4294967295},
            "Big": {"type": "REG_QWORD", "data": 9007199254740993},
            "List": {"type": "REG_MULTI_SZ", "data": ["a", "", "b"]},
            "Blob": {"type": "REG_BINARY", "data": [0, 127, 255]}
        }}])"),
                                                     "t.json");
    // ASSERT rather than EXPECT, because the indexing that follows would be undefined on an empty
    // list.
    ASSERT_EQ(p.registry.size(), 1u);
    const auto& key = p.registry[0];
    EXPECT_EQ(key.root, RegRoot::CurrentUser);
    EXPECT_EQ(key.path, "Software\\Acme");  // the leading "\" is dropped
    // The profile text does not mention readability, so this checks the default: a listed key can
    // be read unless stated otherwise.
    EXPECT_TRUE(key.readable);
    // The values are addressed by position below, so the parser has to keep the order in which
    // they were written. Sorting by name would put Blob at index 2, where Path is expected.
    ASSERT_EQ(key.values.size(), 7u);
    EXPECT_EQ(key.values[0].name, "");
    EXPECT_EQ(key.values[0].type, RegType::String);
    EXPECT_EQ(key.values[0].text, "default");
    EXPECT_EQ(key.values[2].type, RegType::ExpandString);
    // The variable stays unexpanded; parsing stores the text as the registry would hold it.
    EXPECT_EQ(key.values[2].text, "%TEMP%\\x");
    EXPECT_EQ(key.values[3].type, RegType::DWord);
    // 4294967295 is the largest DWORD. One more, 4294967296, is rejected in the broken cases
    // below.
    EXPECT_EQ(key.values[3].number, 0xFFFFFFFFu);
    EXPECT_EQ(key.values[4].type, RegType::QWord);
    // 9007199254740993 is 2^53 + 1, the first positive integer a double cannot hold. Reading the
    // number through a double would give 9007199254740992, so this proves that 64-bit integers
    // stay exact.
    EXPECT_EQ(key.values[4].number, 9007199254740993u);
    EXPECT_EQ(key.values[5].type, RegType::MultiString);
    // A string list is stored as one text with a NUL after each item: "a" takes 2 bytes, the empty
    // item 1 and "b" 2, making 5. The empty item survives, and no extra NUL closes the list. The
    // explicit length is needed because the constructor would otherwise stop at the first NUL and
    // yield just "a".
    EXPECT_EQ(key.values[5].text, std::string("a\0\0b\0", 5));
    EXPECT_EQ(key.values[6].type, RegType::Binary);
    // The length is given for the same reason: the first byte is NUL, so without it the expected
    // text would be empty.
    EXPECT_EQ(key.values[6].bytes, std::string("\x00\x7f\xff", 3));
}

// One rejected profile and what its message must say. The parameter is also the source of the
// test's name, so what has to remain unique and non-empty once everything but letters and digits
// is removed.
struct BrokenCase {
    const char* what;
    // Owns its text, because WithIdentity returns a temporary; a pointer into that would dangle
    // before the tests run.
    std::string text;
    // Members are joined by dots and list items carry an index from 0, as in
    // registry[0].values.N.data.
    const char* place;    // the place the message must name
    const char* problem;  // and the problem
};

// GoogleTest finds this through the parameter's namespace and uses it to print a case by its
// description instead of dumping its bytes.
void PrintTo(const BrokenCase& c, std::ostream* os) {
    *os << c.what;
}

class SimProfileBroken : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(SimProfileBroken, ThrowsNamingSourcePlaceAndProblem) {
    const BrokenCase& c = GetParam();
    try {
        // ParseProfile must leave by a ProfileError. A normal return reaches FAIL, and an
        // exception of another type escapes the catch and fails the test as well.
        mv::sim::ParseProfile(c.text, "broken.json");
        FAIL() << "accepted: " << c.text;
    } catch (const mv::ProfileError& e) {
        const std::string message = e.what();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. A full message looks like "broken.json: clock.biasMinutes: expected a number from
        // -840 to 840".
        EXPECT_EQ(message.rfind("broken.json: ", 0), 0u) << message;
        // The colon belongs to the search: without it, place "clock" would also be found in
        // "clock.biasMinutes: ...", and an error reported one level too deep would pass. For text
        // that is not JSON there is no place inside the document, so the case names the source,
        // which the prefix already satisfies.
        EXPECT_NE(message.find(std::string(c.place) + ": "), std::string::npos)
            << "place " << c.place << " missing in: " << message;
        EXPECT_NE(message.find(c.problem), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << "more than one line: " << message;
    }
}

// Each case aims at a single fault, so the message has one place to name. Numeric cases sit one
// step past a limit: 65536 for a language, -841 for the bias, 256 for a byte, 86401 for a delay in
// seconds. The value with the empty name is reported as (default), since an empty path segment
// would be unreadable. The cases with effects show that nested files, keys and rights get checked
// too, with the full path from the outer entry in the message.
INSTANTIATE_TEST_SUITE_P(
    SimBrokenProfiles, SimProfileBroken,
    ::testing::Values(
        BrokenCase{"not JSON", "{\"identity\": {", "broken.json", "not valid JSON: line 1"},
        BrokenCase{"not an object", "[1, 2]", "the document", "expected an object"},
        BrokenCase{"missing identity", "{}", "identity", "missing member \"computerName\""},
        BrokenCase{"empty user name", R"({"identity": {"computerName": "PC", "userName": ""}})",
                   "identity.userName", "must not be empty"},
        BrokenCase{"wrong member type", R"({"identity": {"computerName": 5, "userName": "jan"}})",
                   "identity.computerName", "expected a string"},
        BrokenCase{"section of wrong type", WithIdentity(R"("rights": [])"), "rights",
                   "expected an object"},
        BrokenCase{"flag of wrong type", WithIdentity(R"("rights": {"elevated": "yes"})"),
                   "rights.elevated", "expected true or false"},
        BrokenCase{"unknown top-level member", WithIdentity(R"("registy": [])"), "the document",
                   "unknown member \"registy\""},
        BrokenCase{"unknown member in a section", WithIdentity(R"("clock": {"bias": -60})"),
                   "clock", "unknown member \"bias\""},
        BrokenCase{"separator of two characters",
                   WithIdentity(R"("locale": {"decimalSeparator": ",,"})"),
                   "locale.decimalSeparator", "one character"},
        BrokenCase{"out-of-range integer", WithIdentity(R"("locale": {"languageId": 65536})"),
                   "locale.languageId", "expected a number from 0 to 65535"},
        BrokenCase{"bias beyond 14 hours", WithIdentity(R"("clock": {"biasMinutes": -841})"),
                   "clock.biasMinutes", "expected a number from -840 to 840"},
        BrokenCase{"float where an integer belongs",
                   WithIdentity(R"("system": {"totalMemory": 1.5})"), "system.totalMemory",
                   "expected an integer"},
        BrokenCase{"unknown summer time rule", WithIdentity(R"("clock": {"summerTime": "usa"})"),
                   "clock.summerTime", "expected \"none\" or \"europe\""},
        BrokenCase{"bad fixed time",
                   WithIdentity(R"("clock": {"fixedUtc": "2026-02-30T10:00:00Z"})"),
                   "clock.fixedUtc", "expected a time"},
        // Relative paths start in the program's folder, which must be a full path.
        BrokenCase{"relative program path", WithIdentity(R"("program": {"path": "Tool.exe"})"),
                   "program.path", "expected a full Windows path"},
        BrokenCase{"empty program path", WithIdentity(R"("program": {"path": ""})"), "program.path",
                   "expected a full Windows path"},
        BrokenCase{"program path with slashes",
                   WithIdentity(R"("program": {"path": "C:/Tools/Tool.exe"})"), "program.path",
                   "expected a full Windows path"},
        BrokenCase{"unknown registry root",
                   WithIdentity(R"("registry": [{"root": "HKLMX", "key": "A"}])"),
                   "registry[0].root", "unknown root key \"HKLMX\""},
        BrokenCase{"unknown registry type",
                   WithIdentity(R"("registry": [{"root": "HKLM", "key": "A",
                       "values": {"X": {"type": "REG_FOO", "data": 1}}}])"),
                   "registry[0].values.X.type", "unknown registry type \"REG_FOO\""},
        BrokenCase{"DWORD too large", WithIdentity(R"("registry": [{"root": "HKLM", "key": "A",
                       "values": {"N": {"type": "REG_DWORD", "data": 4294967296}}}])"),
                   "registry[0].values.N.data", "non-negative integer"},
        BrokenCase{"byte out of range", WithIdentity(R"("registry": [{"root": "HKLM", "key": "A",
                       "values": {"B": {"type": "REG_BINARY", "data": [1, 256]}}}])"),
                   "registry[0].values.B.data[1]", "expected a byte (0 to 255)"},
        BrokenCase{"typed value without data",
                   WithIdentity(R"("registry": [{"root": "HKLM", "key": "A",
                       "values": {"S": {"type": "REG_SZ"}}}])"),
                   "registry[0].values.S", "missing member \"data\""},
        BrokenCase{"default value of wrong type",
                   WithIdentity(R"("registry": [{"root": "HKLM", "key": "A",
                       "values": {"": 5}}])"),
                   "registry[0].values.(default)", "expected an object"},
        BrokenCase{"WMI integer given as text",
                   WithIdentity(R"("wmi": {"root\\cimv2": {"Win32_Battery": [
                       {"Status": "OK", "Charge": {"type": "ui1", "value": "90"}}]}})"),
                   "wmi.root\\cimv2.Win32_Battery[0].Charge.value", "expected an integer"},
        BrokenCase{"unknown WMI type", WithIdentity(R"("wmi": {"root\\cimv2": {"C": [
                       {"P": {"type": "int", "value": 1}}]}})"),
                   "wmi.root\\cimv2.C[0].P.type", "unknown type \"int\""},
        BrokenCase{"WMI date that is no time", WithIdentity(R"("wmi": {"root\\cimv2": {"C": [
                       {"D": {"type": "date", "value": "yesterday"}}]}})"),
                   "wmi.root\\cimv2.C[0].D.value", "expected a time"},
        BrokenCase{"nested WMI array",
                   WithIdentity(R"("wmi": {"root\\cimv2": {"C": [{"A": [1, [2]]}]}})"),
                   "wmi.root\\cimv2.C[0].A[1]", "arrays cannot be nested"},
        BrokenCase{"WMI class that is no list",
                   WithIdentity(R"("wmi": {"root\\cimv2": {"C": {}}})"), "wmi.root\\cimv2.C",
                   "expected an array"},
        BrokenCase{"bad service state",
                   WithIdentity(R"("services": [{"name": "a", "state": "running"},
                                                 {"name": "b", "state": "sleeping"}])"),
                   "services[1].state", "unknown state \"sleeping\""},
        BrokenCase{"shell verb", WithIdentity(R"("shell": [{"verb": "edit", "target": "x"}])"),
                   "shell[0].verb", "expected \"open\" or \"runas\""},
        BrokenCase{"command output lines of wrong type",
                   WithIdentity(R"("commands": [{"commandLine": "x", "outputLines": ["a", 1]}])"),
                   "commands[0].outputLines[1]", "expected a string"},
        BrokenCase{"bad version text",
                   WithIdentity(R"("files": [{"path": "C:\\a.exe", "version": "1.2.x"}])"),
                   "files[0].version", "expected a version such as 1.0.20.26"},
        BrokenCase{"file larger than 4 GiB",
                   WithIdentity(R"("files": [{"path": "C:\\a", "size": 4294967297}])"),
                   "files[0].size", "expected a number from 0 to 4294967296"},
        BrokenCase{"bad signature",
                   WithIdentity(R"("files": [{"path": "C:\\a", "signature": "ok"}])"),
                   "files[0].signature", "expected \"valid\""},
        BrokenCase{"elevation answer", WithIdentity(R"("rights": {"elevationPrompt": "yes"})"),
                   "rights.elevationPrompt", "expected \"accept\" or \"decline\""},
        BrokenCase{"program the shell runs",
                   WithIdentity(R"("shell": [{"verb": "runas", "target": "x", "runs": "cmd"}])"),
                   "shell[0].runs", "expected \"Tazmolt\""},
        BrokenCase{"unknown member of an effect",
                   WithIdentity(R"("shell": [{"verb": "open", "target": "x",
                       "effects": [{"after": 5}]}])"),
                   "shell[0].effects[0]", "unknown member \"after\""},
        BrokenCase{"effect delay beyond a day", WithIdentity(R"("commands": [{"commandLine": "x",
                       "effects": [{"afterSeconds": 86401}]}])"),
                   "commands[0].effects[0].afterSeconds", "expected a number from 0 to 86400"},
        BrokenCase{"file of an effect", WithIdentity(R"("commands": [{"commandLine": "x",
                       "effects": [{"files": [{"path": "C:\\a", "version": "x"}]}]}])"),
                   "commands[0].effects[0].files[0].version", "expected a version"},
        BrokenCase{"removed key with values",
                   WithIdentity(R"("commands": [{"commandLine": "x", "effects": [{
                       "removeRegistry": [{"root": "HKLM", "key": "A", "values": {}}]}]}])"),
                   "commands[0].effects[0].removeRegistry[0]", "unknown member \"values\""},
        BrokenCase{"rights of an effect", WithIdentity(R"("shell": [{"verb": "open", "target": "x",
                       "effects": [{"rights": {"administrator": 1}}]}])"),
                   "shell[0].effects[0].rights.administrator", "expected true or false"},
        BrokenCase{"bad modified time",
                   WithIdentity(R"("files": [{"path": "C:\\a", "modified": "2026-01-01 10:00"}])"),
                   "files[0].modified", "expected a time"}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) {
        // GoogleTest accepts no spaces or punctuation in a parameterized test name, so only
        // letters and digits are kept: "DWORD too large" becomes DWORDtoolarge. Two descriptions
        // that differ only in spaces or punctuation would collide.
        std::string name;
        for (const char* p = info.param.what; *p != '\0'; ++p) {
            // isalnum is undefined for negative values, which a plain char can have, hence the
            // cast.
            if (std::isalnum(static_cast<unsigned char>(*p)))
                name += *p;
        }
        return name;
    });

TEST(SimProfile, WmiAcceptsPlainAndTypedValues) {
    // Most of this test is that parsing does not throw. It covers a list mixing types with null, a
    // whole number given for r8, a date without Z, and empty and null types that carry no value.
    // The namespace and class are written in mixed case on purpose.
    const mv::sim::Profile p = mv::sim::ParseProfile(WithIdentity(R"("wmi": {"ROOT\\CIMV2": {
        "Win32_Thing": [{
            "Null": null, "Text": "a", "Int": 1, "Float": 1.5, "Flag": true,
            "List": ["a", 1, null],
            "I4": {"type": "i4", "value": -5},
            "R8": {"type": "r8", "value": 2},
            "Cy": {"type": "cy", "value": 1.25},
            "When": {"type": "date", "value": "2026-01-02T03:04:05"},
            "Empty": {"type": "empty"},
            "Nothing": {"type": "null"},
            "Yes": {"type": "bool", "value": false}
        }]}})"),
                                                     "t.json");
    // Both lookups use lower case although the profile does not. at() throws on an absent name,
    // which fails the test.
    const auto& rows = p.wmi.at("root\\cimv2").at("win32_thing");
    ASSERT_EQ(rows.size(), 1u);
    // The row is kept as written, with its members' case.
    ASSERT_NE(rows[0].find("I4"), nullptr);
    // The typed form is not unwrapped while parsing: I4 is still an object with type and value, so
    // a reader of the row has to handle both plain and typed members.
    EXPECT_EQ(rows[0].find("I4")->find("value")->asInt(), -5);
}

TEST(SimProfile, LoadProfileNamesTheFileThatCannotBeRead) {
    // The folder itself does not exist and the path is absolute, so opening fails whatever
    // directory the tests run from.
    const std::string missing = "/nonexistent-folder/no-profile.json";
    try {
        mv::sim::LoadProfile(missing);
        FAIL() << "a missing profile was accepted";
    } catch (const mv::ProfileError& e) {
        // The whole message is compared: the path takes the role of the source, and no place
        // follows because no document was read.
        EXPECT_EQ(std::string(e.what()), missing + ": cannot be read");
    }
}

TEST(SimProfile, ParseVersionText) {
    const struct {
        const char* text;
        // An empty optional means that the text must be rejected. It differs from a version of all
        // zeros, which is a proper result.
        std::optional<FileVersion> expected;
    } cases[] = {
        {"1.0.20.26", FileVersion{1, 0, 20, 26}},
        {"10.0.22621.3085", FileVersion{10, 0, 22621, 3085}},
        {"3", FileVersion{3, 0, 0, 0}},
        {"3.9", FileVersion{3, 9, 0, 0}},
        {"65535.0.0.65535", FileVersion{65535, 0, 0, 65535}},
        {"007.1", FileVersion{7, 1, 0, 0}},
        {"", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"65536", std::nullopt},
        {"1..2", std::nullopt},
        {"1.2.", std::nullopt},
        {".1", std::nullopt},
        {"1.-2", std::nullopt},
        {"+1", std::nullopt},
        {" 1.2", std::nullopt},
        {"1.2 ", std::nullopt},
        {"1,2", std::nullopt},
        {"v1.2", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mv::sim::ParseVersionText(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(SimProfile, ParseTimeStamp) {
    const struct {
        const char* text;
        // Seconds since 1970 in UTC, negative before that. One second before the epoch is -1, a
        // valid answer, so failure needs the empty optional and cannot be signalled by -1.
        std::optional<std::int64_t> expected;
    } cases[] = {
        {"1970-01-01T00:00:00", 0},
        {"1970-01-01T00:00:00Z", 0},
        {"2026-03-29T01:00:00Z", 1774746000},
        {"2000-02-29T23:59:59", 951868799},
        {"1969-12-31T23:59:59", -1},
        {"2026-12-15T08:41:13", 1797324073},
        {"2026-02-29T00:00:00", std::nullopt},  // not a leap year
        {"2026-13-01T00:00:00", std::nullopt},
        {"2026-00-10T00:00:00", std::nullopt},
        {"2026-01-01T24:00:00", std::nullopt},
        {"2026-01-01T00:60:00", std::nullopt},
        {"2026-01-01T00:00:60", std::nullopt},
        {"2026-01-01 00:00:00", std::nullopt},
        {"2026-01-01T00:00", std::nullopt},
        {"2026-01-01T00:00:00ZZ", std::nullopt},
        {"2026-01-01T00:00:00+01:00", std::nullopt},
        {"2026-01-01", std::nullopt},
        // Fields are digits only; a sign is no part of a time.
        {"2026-01-01T-5:-3:00Z", std::nullopt},
        {"2026-01-01T00:00:-1", std::nullopt},
        {"-2026-01-01T00:00:00", std::nullopt},
        {"+2026-01-01T00:00:00", std::nullopt},
        {"Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // A final Z is optional and changes nothing: both spellings of the epoch give 0. Dates are
        // checked against the calendar, so February 29 passes in 2000 but not in 2026, and
        // 2000-02-29T23:59:59 is one second short of March 1 at 951868800. The text must match to
        // its end, which rules out offsets, a second Z and a time without seconds.
        EXPECT_EQ(mv::sim::ParseTimeStamp(c.text), c.expected) << '"' << c.text << '"';
    }
}

}  // namespace
