// The simulated laptop: path mapping into the sandbox, the profile's files, file
// versions, the clock, the registry and the host that starts a native program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/json.h"
#include "platform/errors.h"
#include "platform/platform.h"
#include "platform/probes.h"
#include "platform/shell.h"
#include "platform/sim/host.h"
#include "platform/sim/profile.h"
#include "platform/sim/sim_machine.h"

namespace {

namespace fs = std::filesystem;
using mv::platform::FileVersion;
using mv::platform::LocalTime;
using mv::platform::RegRoot;
using mv::platform::RegType;
using std::chrono::system_clock;

// The sections of a test profile; each test changes the ones it is about.
struct ProfileParts {
    // The user name is lower case while the folders member spells the profile folder "Jan". Path
    // tests rely on that difference: the spelling already on disk wins, so
    // "C:\Users\jan\AppData\Local" maps to c/Users/Jan/AppData/Local.
    std::string identity = R"({"computerName": "PC-7", "userName": "jan"})";
    // An administrator without elevation is refused writes to machine keys, so a test that writes
    // to HKLM through the registry service has to replace this member. Registry effects of
    // simulated commands are not held back by it.
    std::string rights = R"({"administrator": true, "elevated": false})";
    // A bias is what must be added to local time to get UTC, so places east of Greenwich have
    // negative numbers. In July both biases count: 08:00 UTC + 60 + 60 minutes gives 10:00 local
    // time. In winter just the first applies.
    std::string clock =
        R"({"biasMinutes": -60, "daylightBiasMinutes": -60, "summerTime": "europe",
            "fixedUtc": "2026-07-01T08:00:00Z"})";
    std::string folders = R"({"create": ["C:\\Users\\Jan\\Documents"]})";
    // The folder of this path is the starting point for relative paths and for bare file names in
    // version lookups, so changing it moves the expected results of several tests, such as
    // "data\x.txt" at c/Program Files/Acme/data/x.txt.
    std::string program = R"({"path": "C:\\Program Files\\Acme\\Tool.exe"})";
    std::string more;  // further top-level members, with their leading comma

    // The parts are pasted in unescaped, so each must be a complete JSON value by itself. The
    // extra members follow directly after the program member, which is why they bring their own
    // comma; left empty, the text is still valid JSON.
    std::string Text() const {
        return "{\"identity\": " + identity + ", \"rights\": " + rights + ", \"clock\": " + clock +
               ", \"folders\": " + folders + ", \"program\": " + program + more + "}";
    }
};

// The parsed stamp is a count of whole seconds since the epoch. A test that needs fractions adds
// them as milliseconds afterwards.
system_clock::time_point Utc(const char* text) {
    return system_clock::time_point{std::chrono::seconds{mv::sim::ParseTimeStamp(text).value()}};
}

// Comparing times as text makes a failed expectation readable. With a four-digit year the result
// takes 23 characters, well within the buffer, and snprintf cuts off longer text instead of
// writing past the end.
std::string Show(const LocalTime& t) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, t.millisecond);
    return text;
}

// Binary mode keeps "\r\n" as it is on disk. A file that cannot be opened gives an empty string,
// the same as an empty file, so a test that must tell them apart checks for existence separately.
std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Parent folders are created first, so a test can plant a file before any machine has prepared the
// sandbox. The stream closes on return, which puts the bytes on disk before the next step reads
// them.
void WriteAll(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A fresh sandbox per test; the machine that was installed before is put back after.
class SimMachineTest : public ::testing::Test {
  protected:
    // The current machine has to be saved before the test body can install its own, since TearDown
    // has no other way to get it back.
    void SetUp() override {
        saved_ = mv::platform::Current();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps test processes that run side by side apart, and the suite and test
        // names do the same for tests within one process.
        std::string name = std::string("mv-sim-") + std::to_string(::getpid()) + "-" +
                           info->test_suite_name() + "-" + info->name();
        for (char& c : name) {
            // Parameterized tests have slashes in their names. Left in, a slash would turn the
            // name into nested folders, and removing the sandbox would leave the outer one behind.
            if (c == '/')
                c = '_';
        }
        sandbox_ = fs::temp_directory_path() / name;
        // A run that was killed may have left a folder with this name, and files without content
        // in a profile are kept if they already exist, so leftovers could leak into the test.
        fs::remove_all(sandbox_);
    }

    // Machines local to the test body are already destroyed when this runs, so the saved one goes
    // back before anything else is done. The error_code overload keeps a failed cleanup from
    // throwing out of the teardown.
    void TearDown() override {
        mv::platform::Install(saved_);
        std::error_code ec;
        fs::remove_all(sandbox_, ec);
    }

    // Builds a machine without installing it: tests talk to it directly or through Services(), and
    // call Install() when code that uses the current machine is involved. Two calls within one
    // test share the same sandbox, which is how the tests imitate a restart. A sandbox set in the
    // options is overwritten.
    std::unique_ptr<mv::sim::SimMachine> Make(const ProfileParts& parts,
                                              mv::sim::SimOptions options = {}) {
        options.sandbox = sandbox_;
        return std::make_unique<mv::sim::SimMachine>(
            mv::sim::ParseProfile(parts.Text(), "test.json"), std::move(options));
    }

    fs::path sandbox_;
    mv::platform::Machine saved_;
};

// ---- paths ---------------------------------------------------------------------------

TEST_F(SimMachineTest, NativeMapsWindowsPathsIntoTheSandbox) {
    auto machine = Make({});
    // Two folders that differ only in case need a case-sensitive file system. They are made after
    // the machine, so Native has to look at the disk at the time of the call to tell them apart.
    fs::create_directories(sandbox_ / "c" / "Foo");
    fs::create_directories(sandbox_ / "c" / "foo");
    const struct {
        const char* windows;
        const char* native;  // relative to the sandbox
    } cases[] = {
        {"C:\\Windows\\System32\\drivers\\etc\\hosts", "c/Windows/System32/drivers/etc/hosts"},
        {"c:\\Windows", "c/Windows"},
        {"C:\\", "c"},
        {"d:\\Data\\x.txt", "d/Data/x.txt"},
        {"E:", "e"},
        {"C:/Windows/win.ini", "c/Windows/win.ini"},
        {"\\Temp\\a.txt", "c/Temp/a.txt"},
        {"C:\\Windows\\\\System32\\", "c/Windows/System32"},
        // Existing entries are found whatever the case; the sandbox keeps its own.
        {"c:\\USERS\\JAN\\documents\\new.txt", "c/Users/Jan/Documents/new.txt"},
        {"C:\\Users\\jan\\AppData\\Local", "c/Users/Jan/AppData/Local"},
        // An exact match wins over another entry differing only in case.
        {"C:\\foo\\x", "c/foo/x"},
        {"C:\\Foo\\x", "c/Foo/x"},
        // "." and ".." are resolved; ".." never climbs above the drive's root.
        {"C:\\a\\.\\b\\..\\c", "c/a/c"},
        {"C:\\Users\\..\\..\\..\\Windows", "c/Windows"},
        {"d:\\..\\x", "d/x"},
        // Relative paths start in the program's folder.
        {"data\\x.txt", "c/Program Files/Acme/data/x.txt"},
        {".\\Tool.exe", "c/Program Files/Acme/Tool.exe"},
        {"..\\Other\\y", "c/Program Files/Other/y"},
        {"..\\..\\..\\..\\z", "c/z"},
        // Network paths live in their own folder.
        {"\\\\server\\share\\dir\\f.txt", "unc/server/share/dir/f.txt"},
    };
    // Most of these targets do not exist. Native still has to give a path for them: the parts
    // found on disk take the spelling there, and the rest keeps the spelling that was asked for.
    for (const auto& c : cases) {
        EXPECT_EQ(machine->Native(c.windows), sandbox_ / c.native) << c.windows;
    }
    // An empty path stays empty and is not taken as a relative path, which would have given the
    // program's folder.
    EXPECT_EQ(machine->Native(""), fs::path());
}

TEST_F(SimMachineTest, MountsMapFoldersOutsideTheSandbox) {
    // The mount targets lie under the test's sandbox so that TearDown removes them, but outside
    // the drive folders such as "c", so a path that missed its mount would give a visibly
    // different result.
    const fs::path program = sandbox_ / "real-program";
    const fs::path messages = sandbox_ / "real-messages";
    fs::create_directories(messages / "NL");
    WriteAll(messages / "NL" / "Page.txt", "tekst");
    mv::sim::SimOptions options;
    // The second mount lies inside the first and is written in another case with a trailing
    // backslash. Both must be matched as folder names, not as literal text, for the nested one to
    // be found.
    options.mounts = {{"C:\\Program Files\\Acme", program},
                      {"c:\\program files\\acme\\messages\\", messages}};
    auto machine = Make({}, options);

    EXPECT_TRUE(fs::is_directory(program)) << "the program folder is prepared in the mount";
    // The last case shows that ".." is resolved before a mount is chosen: "C:\Program
    // Files\Acme\..\y" begins with the mounted folder, but ends up beside it and so belongs in the
    // sandbox.
    const struct {
        const char* windows;
        fs::path native;
    } cases[] = {
        {"C:\\Program Files\\Acme", program},
        {"C:\\PROGRAM FILES\\acme\\Tool.exe", program / "Tool.exe"},
        {"Tool.exe", program / "Tool.exe"},
        // The longest mount that covers the path wins.
        {"C:\\Program Files\\Acme\\messages\\nl\\page.txt", messages / "NL" / "Page.txt"},
        {"messages\\NL\\new.txt", messages / "NL" / "new.txt"},
        // A mount covers whole folder names only.
        {"C:\\Program Files\\AcmeTools\\x", sandbox_ / "c" / "Program Files" / "AcmeTools" / "x"},
        {"C:\\Program Files\\Acme\\..\\y", sandbox_ / "c" / "Program Files" / "y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(machine->Native(c.windows), c.native) << c.windows;
    }
    machine->Install();
    // ReadFileBytes takes no machine argument and goes through the installed one, so Install() has
    // to come first. The path differs in case from both the mount and the file on disk.
    EXPECT_EQ(mv::ReadFileBytes("C:\\Program Files\\Acme\\Messages\\nl\\PAGE.TXT"), "tekst");
}

// ---- the profile's files -------------------------------------------------------------

TEST_F(SimMachineTest, ProfileFilesAreWrittenIntoTheSandbox) {
    ProfileParts parts;
    parts.more = R"(, "files": [
        {"path": "C:\\Data\\notes.txt", "content": "line 1\r\nregel twee \u00e9\r\n"},
        {"path": "C:\\Data\\big.bin", "size": 70000},
        {"path": "C:\\Data\\empty.log"},
        {"path": "data\\local.txt", "content": "beside the program"},
        {"path": "C:\\Data\\winter.txt", "content": "w", "modified": "2026-01-10T09:15:00"},
        {"path": "C:\\Data\\summer.txt", "content": "s", "modified": "2026-07-01T10:20:30"}
    ])";
    auto machine = Make(parts);
    const fs::path data = sandbox_ / "c" / "Data";
    EXPECT_EQ(ReadAll(data / "notes.txt"), "line 1\r\nregel twee \xc3\xa9\r\n");
    // An entry with a size but no content is filled with the letter x up to that size; one with
    // neither, like empty.log, becomes a file of zero bytes.
    EXPECT_EQ(ReadAll(data / "big.bin"), std::string(70000, 'x'));
    ASSERT_TRUE(fs::is_regular_file(data / "empty.log"));
    EXPECT_EQ(fs::file_size(data / "empty.log"), 0u);
    EXPECT_EQ(ReadAll(sandbox_ / "c" / "Program Files" / "Acme" / "data" / "local.txt"),
              "beside the program");
    // The profile's folders exist, the user's folders among them.
    EXPECT_TRUE(fs::is_directory(sandbox_ / "c" / "Users" / "Jan" / "AppData" / "Roaming"));
    EXPECT_TRUE(fs::is_directory(sandbox_ / "c" / "Users" / "Jan" / "AppData" / "Local" / "Temp"));
    EXPECT_TRUE(fs::is_directory(sandbox_ / "c" / "Users" / "Public" / "Desktop"));

    // The modified times are the laptop's local times: stored in UTC (one hour off in
    // winter, two in summer) and read back as the same local time.
    auto utcOf = [](const fs::path& file) {
        // File times have their own clock and can be finer than a second, so they are converted to
        // system time and cut to whole seconds before being compared with a parsed stamp.
        return std::chrono::time_point_cast<std::chrono::seconds>(
            std::chrono::file_clock::to_sys(fs::last_write_time(file)));
    };
    EXPECT_EQ(utcOf(data / "winter.txt"), Utc("2026-01-10T08:15:00"));
    EXPECT_EQ(utcOf(data / "summer.txt"), Utc("2026-07-01T08:20:30"));

    machine->Install();
    const auto winter = mv::FileModifiedLocal("c:\\data\\WINTER.txt");
    const auto summer = mv::FileModifiedLocal("C:\\Data\\summer.txt");
    ASSERT_TRUE(winter && summer);
    EXPECT_EQ(Show(*winter), "2026-01-10 09:15:00.000");
    EXPECT_EQ(Show(*summer), "2026-07-01 10:20:30.000");
    EXPECT_EQ(mv::FileSizeOf("C:\\Data\\big.bin"), 70000u);
}

TEST_F(SimMachineTest, RestartRewritesContentButKeepsFilesWithoutContent) {
    ProfileParts parts;
    parts.more = R"(, "files": [
        {"path": "C:\\Data\\fixed.txt", "content": "from the profile"},
        {"path": "C:\\Data\\kept.log"}
    ])";
    { auto first = Make(parts); }
    // The first machine is gone by now, so these writes stand for what a run leaves behind. On the
    // second start the entry with content is put back to "from the profile", while the entry
    // without content accepts whatever is already there.
    WriteAll(sandbox_ / "c" / "Data" / "fixed.txt", "changed by a run");
    WriteAll(sandbox_ / "c" / "Data" / "kept.log", "written by a run");
    auto second = Make(parts);
    EXPECT_EQ(ReadAll(sandbox_ / "c" / "Data" / "fixed.txt"), "from the profile");
    EXPECT_EQ(ReadAll(sandbox_ / "c" / "Data" / "kept.log"), "written by a run");
}

// ---- file versions -------------------------------------------------------------------

TEST_F(SimMachineTest, VersionsDeclaredOrOfTheProgram) {
    ProfileParts parts;
    // The first file has the program's name but another folder, so a lookup by name alone would
    // mix up the two. A version with fewer than four parts is filled up with zeros: "2.5" reads as
    // 2.5.0.0.
    parts.more = R"(, "files": [
        {"path": "C:\\Windows\\System32\\tool.exe", "version": "10.0.22621.1"},
        {"path": "C:\\Program Files\\Acme\\Helper.dll", "version": "2.5"},
        {"path": "C:\\Data\\plain.exe", "content": "MZ but nothing else"}
    ])";
    mv::sim::SimOptions options;
    // This version applies to the program file named in the profile, which needs no entry under
    // files for it.
    options.programVersion = FileVersion{1, 0, 21, 3};
    auto machine = Make(parts, options);
    const struct {
        const char* name;
        std::optional<FileVersion> expected;
    } cases[] = {
        {"C:\\Windows\\System32\\tool.exe", FileVersion{10, 0, 22621, 1}},
        {"c:\\WINDOWS\\system32\\TOOL.EXE", FileVersion{10, 0, 22621, 1}},
        {"C:\\Windows\\Temp\\..\\System32\\tool.exe", FileVersion{10, 0, 22621, 1}},
        // A bare name is looked up in the program's folder.
        {"helper.dll", FileVersion{2, 5, 0, 0}},
        {"Tool.exe", FileVersion{1, 0, 21, 3}},
        {"tool.exe", FileVersion{1, 0, 21, 3}},  // the program, not System32's tool.exe
        {"C:\\Program Files\\Acme\\Tool.exe", FileVersion{1, 0, 21, 3}},
        {"missing.dll", std::nullopt},
        {"C:\\Data\\plain.exe", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(machine->Read(c.name), c.expected) << c.name;
    }

    // Without the option the program has no version; a declared one wins over it.
    auto noOption = Make(parts);
    EXPECT_EQ(noOption->Read("Tool.exe"), std::nullopt);
    parts.more = R"(, "files": [{"path": "C:\\Program Files\\Acme\\Tool.exe", "version": "9.9"}])";
    auto declared = Make(parts, options);
    EXPECT_EQ(declared->Read("Tool.exe"), (FileVersion{9, 9, 0, 0}));
}

TEST_F(SimMachineTest, VersionReadFromARealProgramFile) {
    const fs::path fixture = fs::path(MV_TEST_DATA_DIR) / "versioned64.exe";
    if (!fs::exists(fixture))
        GTEST_SKIP() << "fixture " << fixture << " is not there";
    auto machine = Make({});
    // The copies are made after the machine was built and are not listed in its profile, so their
    // versions can come only from the files themselves, at the time Read is called.
    fs::create_directories(sandbox_ / "c" / "Tools");
    fs::copy_file(fixture, sandbox_ / "c" / "Tools" / "Versioned.exe");
    EXPECT_EQ(machine->Read("C:\\TOOLS\\versioned.EXE"), (FileVersion{1, 0, 20, 26}));
    fs::copy_file(fixture, sandbox_ / "c" / "Program Files" / "Acme" / "Beside.exe");
    EXPECT_EQ(machine->Read("beside.exe"), (FileVersion{1, 0, 20, 26}));
}

// ---- the clock -----------------------------------------------------------------------

TEST_F(SimMachineTest, FixedClockStandsStillUntilSet) {
    // Reading the time twice shows that a fixed clock does not advance by being read. The same
    // offset rules apply after SetUtc: 08:00 UTC in July shows as 10:00, and 18:30 UTC in December
    // as 19:30.
    auto machine = Make({});
    EXPECT_EQ(machine->NowUtc(), Utc("2026-07-01T08:00:00"));
    EXPECT_EQ(machine->NowUtc(), Utc("2026-07-01T08:00:00"));
    EXPECT_EQ(Show(machine->Now()), "2026-07-01 10:00:00.000");
    machine->SetUtc(Utc("2026-12-24T18:30:00"));
    EXPECT_EQ(Show(machine->Now()), "2026-12-24 19:30:00.000");
}

TEST_F(SimMachineTest, SkewedClockRunsWithTheRealOne) {
    for (const std::int64_t skew : {3600LL, -86400LL, 0LL}) {
        ProfileParts parts;
        // Without fixedUtc the laptop's clock follows the real one at the given distance, negative
        // for a laptop that is behind.
        parts.clock = R"({"skewSeconds": )" + std::to_string(skew) + "}";
        auto machine = Make(parts);
        const auto offset = machine->NowUtc() - system_clock::now();
        // The two clocks are read one after the other, so the difference is never exactly the
        // skew. Five seconds leaves room for a slow test computer and is still far smaller than
        // the skews of an hour and a day.
        EXPECT_LT(std::chrono::abs(offset - std::chrono::seconds{skew}), std::chrono::seconds{5})
            << "skew " << skew;
    }
}

TEST_F(SimMachineTest, LocalTimeFollowsBiasAndSummerTime) {
    // No fixed time is needed here, because ToLocal converts the moment it is given and does not
    // look at the laptop's current time.
    const std::string europe =
        R"({"biasMinutes": -60, "daylightBiasMinutes": -60, "summerTime": "europe"})";
    // Around the spring change local time jumps from 01:59:59 to 03:00:00, and in autumn it falls
    // from 02:59:59 back to 02:00:00. 22 March 2026 is a Sunday too, but not the last one, so it
    // is still winter time. The 2027 rows have other dates, which a rule fixed to one year would
    // miss.
    const struct {
        std::string clock;
        const char* utc;
        int milliseconds;
        const char* local;
    } cases[] = {
        {europe, "2026-01-15T12:00:00", 0, "2026-01-15 13:00:00.000"},
        // Summer time starts on the last Sunday of March at 01:00 UTC...
        {europe, "2026-03-29T00:59:59", 0, "2026-03-29 01:59:59.000"},
        {europe, "2026-03-29T01:00:00", 0, "2026-03-29 03:00:00.000"},
        {europe, "2026-03-22T01:00:00", 0, "2026-03-22 02:00:00.000"},
        // ...and ends on the last Sunday of October at 01:00 UTC.
        {europe, "2026-10-25T00:59:59", 0, "2026-10-25 02:59:59.000"},
        {europe, "2026-10-25T01:00:00", 0, "2026-10-25 02:00:00.000"},
        {europe, "2027-03-28T01:00:00", 0, "2027-03-28 03:00:00.000"},
        {europe, "2027-10-31T00:30:00", 0, "2027-10-31 02:30:00.000"},
        {europe, "2026-12-31T23:30:00", 0, "2027-01-01 00:30:00.000"},
        {europe, "2026-07-01T10:00:00", 250, "2026-07-01 12:00:00.250"},
        // West of Greenwich, without summer time.
        {R"({"biasMinutes": 300})", "2026-07-01T03:00:00", 0, "2026-06-30 22:00:00.000"},
        // A summer time rule without a daylight bias moves nothing.
        {R"({"biasMinutes": -60, "summerTime": "europe"})", "2026-07-01T10:00:00", 0,
         "2026-07-01 11:00:00.000"},
    };
    for (const auto& c : cases) {
        ProfileParts parts;
        parts.clock = c.clock;
        auto machine = Make(parts);
        const auto utc = Utc(c.utc) + std::chrono::milliseconds{c.milliseconds};
        EXPECT_EQ(Show(machine->ToLocal(utc)), c.local) << c.utc << " with " << c.clock;
    }
}

// ---- the registry --------------------------------------------------------------------

TEST_F(SimMachineTest, RegistryNamesIgnoreCaseAndKeepIt) {
    ProfileParts parts;
    parts.more = R"(, "registry": [{"root": "HKLM", "key": "SOFTWARE\\Acme\\Tool",
                                    "values": {"InstallDir": "C:\\Acme"}}])";
    mv::sim::SimOptions options;
    // With this option the registry is kept in registry.json in the sandbox, which the test reads
    // further down.
    options.persistRegistry = true;
    auto machine = Make(parts, options);
    auto* reg = machine->Services().registry;

    EXPECT_TRUE(reg->KeyExists(RegRoot::LocalMachine, "software\\ACME\\tool"));
    const auto dir = reg->ReadValue(RegRoot::LocalMachine, "Software\\acme\\TOOL", "installdir");
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->type, RegType::String);
    EXPECT_EQ(dir->text, "C:\\Acme");
    // SubKeys gives the names of direct children without their path, spelled as they were created
    // and not as they were asked for.
    EXPECT_EQ(reg->SubKeys(RegRoot::LocalMachine, "software\\acme"),
              std::vector<std::string>{"Tool"});

    // The second write reaches the same key and value under another spelling. It replaces the data
    // and leaves the names alone, so the listings below still show "Software" and "Acme". An empty
    // key name lists the top level of the root.
    reg->WriteString(RegRoot::CurrentUser, "Software\\Acme", "Mode", "1");
    reg->WriteString(RegRoot::CurrentUser, "SOFTWARE\\ACME", "MODE", "2");
    EXPECT_EQ(reg->ReadValue(RegRoot::CurrentUser, "software\\acme", "mode")->text, "2");
    EXPECT_EQ(reg->SubKeys(RegRoot::CurrentUser, ""), std::vector<std::string>{"Software"});
    EXPECT_EQ(reg->SubKeys(RegRoot::CurrentUser, "software"), std::vector<std::string>{"Acme"});
    // The saved registry holds the value once, under the name it was made with.
    const std::string saved = ReadAll(sandbox_ / "registry.json");
    // The machine is still alive at this point, so the file has to be brought up to date by the
    // writes themselves and not when the machine is destroyed.
    EXPECT_NE(saved.find("\"Mode\""), std::string::npos) << saved;
    EXPECT_EQ(saved.find("\"MODE\""), std::string::npos) << saved;

    // Deleting the last value of a key leaves the key itself in place.
    reg->DeleteValue(RegRoot::CurrentUser, "SOFTWARE\\acme", "mODE");
    EXPECT_FALSE(reg->ReadValue(RegRoot::CurrentUser, "Software\\Acme", "Mode"));
    EXPECT_TRUE(reg->KeyExists(RegRoot::CurrentUser, "Software\\Acme"));
}

TEST_F(SimMachineTest, SubKeysComeInCreationOrder) {
    auto machine = Make({});
    auto* reg = machine->Services().registry;
    // "ALPHA" finds the existing "alpha" and adds no key, so four writes give three names. Their
    // order is neither alphabetical nor changed by the later write to "alpha".
    for (const char* name : {"Zeta", "alpha", "Mid", "ALPHA"}) {
        reg->WriteString(RegRoot::CurrentUser, std::string("Software\\Order\\") + name, "v", "x");
    }
    EXPECT_EQ(reg->SubKeys(RegRoot::CurrentUser, "Software\\Order"),
              (std::vector<std::string>{"Zeta", "alpha", "Mid"}));
    EXPECT_TRUE(reg->SubKeys(RegRoot::CurrentUser, "Software\\Missing").empty());
}

TEST_F(SimMachineTest, RegistryValuesOfOtherTypes) {
    ProfileParts parts;
    // The REG_QWORD number is larger than 32 bits can hold (at most 4294967295), so it could not
    // be stored as a REG_DWORD.
    parts.more = R"(, "registry": [{"root": "HKLM", "key": "SOFTWARE\\Types", "values": {
        "Count": {"type": "REG_DWORD", "data": 10},
        "Big": {"type": "REG_QWORD", "data": 5000000000},
        "Path": {"type": "REG_EXPAND_SZ", "data": "%SystemRoot%\\x"},
        "List": {"type": "REG_MULTI_SZ", "data": ["a", "b"]},
        "Blob": {"type": "REG_BINARY", "data": [1, 2, 3]}}}])";
    auto machine = Make(parts);
    auto* reg = machine->Services().registry;
    const struct {
        const char* name;
        RegType type;
        const char* text;  // only the string types carry text
    } cases[] = {
        {"Count", RegType::DWord, ""},
        {"Big", RegType::QWord, ""},
        {"Path", RegType::ExpandString, "%SystemRoot%\\x"},
        {"List", RegType::MultiString, ""},
        {"Blob", RegType::Binary, ""},
    };
    for (const auto& c : cases) {
        const auto value = reg->ReadValue(RegRoot::LocalMachine, "SOFTWARE\\Types", c.name);
        ASSERT_TRUE(value) << c.name;
        EXPECT_EQ(value->type, c.type) << c.name;
        EXPECT_EQ(value->text, c.text) << c.name;
    }
}

TEST_F(SimMachineTest, MachineKeysNeedAnElevatedAdministrator) {
    // All four combinations are tried because neither right is enough by itself: being an
    // administrator without elevation is refused just like being elevated without being an
    // administrator.
    const struct {
        bool administrator, elevated;
    } rights[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    const struct {
        RegRoot root;
        bool machineKey;
    } roots[] = {{RegRoot::LocalMachine, true},
                 {RegRoot::ClassesRoot, true},
                 {RegRoot::CurrentUser, false},
                 {RegRoot::Users, false}};
    for (const auto& r : rights) {
        ProfileParts parts;
        parts.rights = std::string("{\"administrator\": ") + (r.administrator ? "true" : "false") +
                       ", \"elevated\": " + (r.elevated ? "true" : "false") + "}";
        parts.more = R"(, "registry": [{"root": "HKLM", "key": "SOFTWARE\\Acme",
                                        "values": {"Old": "kept"}}])";
        auto machine = Make(parts);
        auto* reg = machine->Services().registry;
        for (const auto& root : roots) {
            // User roots accept the write whatever the rights are. The two machine roots,
            // HKEY_CLASSES_ROOT among them, accept it in just the last of the four rounds.
            const bool allowed = !root.machineKey || (r.administrator && r.elevated);
            SCOPED_TRACE(::testing::Message()
                         << "administrator " << r.administrator << ", elevated " << r.elevated
                         << ", root " << static_cast<std::uint32_t>(root.root));
            if (allowed) {
                reg->WriteString(root.root, "SOFTWARE\\NewVendor\\Tool", "Name", "value");
                const auto value = reg->ReadValue(root.root, "SOFTWARE\\NewVendor\\Tool", "Name");
                ASSERT_TRUE(value);
                EXPECT_EQ(value->text, "value");
            } else {
                try {
                    reg->WriteString(root.root, "SOFTWARE\\NewVendor\\Tool", "Name", "value");
                    ADD_FAILURE() << "the write was allowed";
                } catch (const mv::RegistryError& e) {
                    EXPECT_STREQ(e.what(), "Access is denied");
                }
                // A refused write leaves no key behind.
                EXPECT_FALSE(reg->KeyExists(root.root, "SOFTWARE\\NewVendor"));
            }
        }
        // Deleting a machine value is quietly refused as well.
        reg->DeleteValue(RegRoot::LocalMachine, "SOFTWARE\\Acme", "Old");
        // Unlike a refused write, a refused delete throws nothing, so the value itself has to be
        // checked: it must still be there unless both rights are present.
        EXPECT_EQ(reg->ReadValue(RegRoot::LocalMachine, "SOFTWARE\\Acme", "Old").has_value(),
                  !(r.administrator && r.elevated));
    }
}

TEST_F(SimMachineTest, UnreadableKeyLooksMissing) {
    ProfileParts parts;
    // The key sits under the current user, where missing administrator rights play no part, so the
    // refused write below is due to the "readable" setting alone. The inner key is there to show
    // that a locked key does not list its children either.
    parts.more = R"(, "registry": [
        {"root": "HKCU", "key": "Software\\Locked", "readable": false, "values": {"A": "x"}},
        {"root": "HKCU", "key": "Software\\Locked\\Inner", "values": {"B": "y"}}])";
    auto machine = Make(parts);
    auto* reg = machine->Services().registry;
    EXPECT_FALSE(reg->KeyExists(RegRoot::CurrentUser, "Software\\Locked"));
    EXPECT_FALSE(reg->ReadValue(RegRoot::CurrentUser, "Software\\Locked", "A"));
    EXPECT_TRUE(reg->SubKeys(RegRoot::CurrentUser, "Software\\locked").empty());
    EXPECT_THROW(reg->WriteString(RegRoot::CurrentUser, "Software\\Locked", "A", "new"),
                 mv::RegistryError);
    reg->DeleteValue(RegRoot::CurrentUser, "Software\\Locked", "A");
    // Making the key readable again through the simulation's own registry object shows what really
    // happened: the value is still "x", so neither the write nor the delete above got through.
    machine->registry().SetReadable(RegRoot::CurrentUser, "Software\\Locked", true);
    EXPECT_EQ(reg->ReadValue(RegRoot::CurrentUser, "Software\\Locked", "A")->text, "x");
}

TEST_F(SimMachineTest, RegistryPersistsAcrossMachines) {
    ProfileParts parts;
    parts.more = R"(, "registry": [
        {"root": "HKCU", "key": "Software\\Acme", "values": {
            "Count": {"type": "REG_DWORD", "data": 7},
            "List": {"type": "REG_MULTI_SZ", "data": ["a", "b"]},
            "Blob": {"type": "REG_BINARY", "data": [1, 255]}}},
        {"root": "HKLM", "key": "SOFTWARE\\Secret", "readable": false}])";
    mv::sim::SimOptions options;
    options.persistRegistry = true;
    {
        auto first = Make(parts, options);
        // One write to a user key is enough to have the registry saved, and the checks below find
        // the profile's own keys in the file too, including the unreadable one.
        first->Services().registry->WriteString(RegRoot::CurrentUser, "Software\\Acme\\Sub", "Name",
                                                "waarde \xc3\xa9");
    }
    const fs::path file = sandbox_ / "registry.json";
    ASSERT_TRUE(fs::exists(file));
    // The file uses the profile's registry notation, typed values included.
    const mv::json::Value saved = mv::json::parse(ReadAll(file));
    ASSERT_TRUE(saved.isArray());
    bool sawAcme = false, sawSecret = false;
    for (const auto& key : saved.items()) {
        // A saved entry has to have a "key" member, since the result of find is used here without
        // a check.
        const std::string path = key.find("key")->asString();
        if (path == "Software\\Acme") {
            sawAcme = true;
            // The profile said "HKCU"; the file uses the long name of the root. Both spellings are
            // accepted on reading, as the second machine below shows.
            EXPECT_EQ(key.find("root")->asString(), "HKEY_CURRENT_USER");
            const auto* values = key.find("values");
            EXPECT_EQ(values->find("Count")->find("data")->asInt(), 7);
            EXPECT_EQ(values->find("List")->find("data")->items().size(), 2u);
            EXPECT_EQ(values->find("Blob")->find("data")->items()[1].asInt(), 255);
        }
        if (path == "SOFTWARE\\Secret") {
            sawSecret = true;
            ASSERT_NE(key.find("readable"), nullptr);
            EXPECT_FALSE(key.find("readable")->asBool());
        }
    }
    EXPECT_TRUE(sawAcme && sawSecret) << ReadAll(file);

    // The profile is the same as before and does not mention the "Sub" key, so finding its value
    // proves that the second machine loaded the saved file.
    auto second = Make(parts, options);
    auto* reg = second->Services().registry;
    const auto name = reg->ReadValue(RegRoot::CurrentUser, "software\\acme\\sub", "name");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->text, "waarde \xc3\xa9");
    EXPECT_EQ(reg->ReadValue(RegRoot::CurrentUser, "Software\\Acme", "Count")->type,
              RegType::DWord);
    EXPECT_EQ(reg->ReadValue(RegRoot::CurrentUser, "Software\\Acme", "List")->type,
              RegType::MultiString);
    EXPECT_FALSE(reg->KeyExists(RegRoot::LocalMachine, "SOFTWARE\\Secret"));
}

// ---- programs that change the laptop ------------------------------------------------

// An installer started and waited for: its time passes on the laptop's clock at once,
// and it leaves its files, service, uninstall entry and signature; its uninstaller takes
// them away again; what an effect writes into the registry is kept in registry.json.
TEST_F(SimMachineTest, InstallerAndUninstallerChangeTheLaptop) {
    ProfileParts parts;
    // The second command gives no exit code or duration, so the test expects 0 from it. Its
    // effects spell the service "ACME" although it was installed as "acme", because service names
    // ignore case as well.
    parts.more = R"(, "commands": [
        {"commandLine": "setup.exe /quiet", "exitCode": 3010, "durationMs": 600000, "effects": [{
            "files": [{"path": "C:\\Program Files\\Acme\\acme.exe", "version": "2.1.0.7", "signature": "valid"}],
            "services": [{"name": "acme", "state": "running"}],
            "registry": [{"root": "HKLM", "key": "SOFTWARE\\Acme\\Product", "values": {"DisplayName": "Acme"}}]}]},
        {"commandLine": "uninstall.exe", "effects": [{
            "removeFiles": ["C:\\Program Files\\Acme\\acme.exe"],
            "removeServices": ["ACME"],
            "removeRegistry": [{"root": "HKLM", "key": "SOFTWARE\\Acme"}]}]}])";
    mv::sim::SimOptions options;
    options.persistRegistry = true;
    // The default rights do not allow writes to machine keys, yet the installer's HKLM values are
    // expected to appear: effects change the laptop directly and do not pass the access check.
    auto laptop = Make(parts, options);
    laptop->Install();
    const auto services = laptop->Services();
    const std::string program = "C:\\Program Files\\Acme\\acme.exe";
    const auto before = laptop->NowUtc();
    // Two clocks are compared: the laptop's must move by the declared 600000 ms, which is ten
    // minutes, while the real steady clock must show that nobody waited for it.
    const auto realBefore = std::chrono::steady_clock::now();

    std::string failure;
    EXPECT_EQ(services.processes->StartAndWait("setup.exe /quiet", "c:\\", 5, failure), 3010);
    EXPECT_LT(std::chrono::steady_clock::now() - realBefore, std::chrono::seconds(5));
    EXPECT_EQ(laptop->NowUtc() - before, std::chrono::minutes(10));
    EXPECT_TRUE(fs::is_regular_file(laptop->Native(program)));
    EXPECT_EQ(services.versions->Read(program), (FileVersion{2, 1, 0, 7}));
    EXPECT_EQ(services.shell->VerifySignature(program), mv::platform::SignatureState::Valid);
    // A state of 4 is a running service in the Windows numbering; after the uninstaller the same
    // question gives 0, because the service is no longer there.
    EXPECT_EQ(services.services->ServiceState("", "Acme"), 4);
    EXPECT_EQ(services.registry
                  ->ReadValue(RegRoot::LocalMachine, "SOFTWARE\\Acme\\Product", "DisplayName")
                  ->text,
              "Acme");
    EXPECT_NE(ReadAll(sandbox_ / "registry.json").find("Product"), std::string::npos);

    EXPECT_EQ(services.processes->StartAndWait("uninstall.exe", "c:\\", 5, failure), 0);
    EXPECT_FALSE(fs::exists(laptop->Native(program)));
    EXPECT_EQ(services.versions->Read(program), std::nullopt);
    EXPECT_EQ(services.shell->VerifySignature(program), mv::platform::SignatureState::Missing);
    EXPECT_EQ(services.services->ServiceState("", "acme"), 0);
    // Removing "SOFTWARE\Acme" takes its "Product" key along but leaves the parent "SOFTWARE"
    // standing. The saved file must follow: the name "Acme" may not occur anywhere in it.
    EXPECT_FALSE(services.registry->KeyExists(RegRoot::LocalMachine, "SOFTWARE\\Acme"));
    EXPECT_TRUE(services.registry->KeyExists(RegRoot::LocalMachine, "SOFTWARE"));
    EXPECT_EQ(ReadAll(sandbox_ / "registry.json").find("Acme"), std::string::npos);
}

// The sync request's effect comes some laptop time later: waits and timer ticks reach it.
TEST_F(SimMachineTest, DelayedEffectsHappenWhenTheirTimeHasPassed) {
    ProfileParts parts;
    parts.rights = R"({"administrator": false, "groups": ["Users"]})";
    // The later effect is listed first on purpose of the check: each effect has its own delay,
    // counted from the request, and the order in the list does not decide which comes first.
    parts.more = R"(, "shell": [{"verb": "open", "target": "sync://now", "effects": [
        {"afterSeconds": 12, "rights": {"administrator": true}},
        {"afterSeconds": 3, "services": [{"name": "agent", "state": "start pending"}]}]}])";
    auto laptop = Make(parts);
    laptop->Install();
    const auto services = laptop->Services();
    // S-1-5-32-544 is the well-known SID of the Administrators group. The groups are asked for
    // again on each call, so a change of rights shows up without a new machine.
    const auto isAdmin = [&] {
        const auto groups = services.security->TokenGroupSids().value();
        return std::find(groups.begin(), groups.end(), "S-1-5-32-544") != groups.end();
    };
    // As on Windows, a result above 32 means that the request was started, and smaller numbers are
    // errors. The "runas" request at the end has no entry in the profile and gives 2.
    EXPECT_EQ(services.shell->ShellExecute("open", "sync://now", ""), 42);
    EXPECT_FALSE(isAdmin());
    EXPECT_EQ(services.services->ServiceState("", "agent"), 0);
    // The sleeps add up to 5, 10 and 15 seconds of laptop time. The service effect, due after 3,
    // shows at the first check; the rights, due after 12, are still missing at 10 and present at
    // 15. The profile's clock is fixed, so sleeping is what moves it.
    services.clock->Sleep(std::chrono::seconds(5));
    EXPECT_EQ(services.services->ServiceState("", "agent"), 2);
    EXPECT_FALSE(isAdmin());
    services.clock->Sleep(std::chrono::seconds(5));
    EXPECT_FALSE(isAdmin());
    services.clock->Sleep(std::chrono::seconds(5));
    EXPECT_TRUE(isAdmin());
    // A request that fails starts nothing.
    EXPECT_EQ(services.shell->ShellExecute("runas", "sync://now", ""), 2);
}

TEST_F(SimMachineTest, BrokenSavedRegistryIsAProfileError) {
    // The cases go from broken JSON to valid JSON of the wrong shape. An empty file counts as
    // broken and is not treated as a fresh start, so a saved file cut down to nothing is reported.
    const struct {
        const char* text;
        const char* problem;
    } cases[] = {
        // The position is the one in the file itself.
        {"[{\"root\": x}]", "not valid JSON: line 1, column 11: "},
        {"[\n{\"root\": }]", "not valid JSON: line 2, column 10: "},
        {"", "not valid JSON: line 1, column 1: "},
        {"{}", "registry: expected an array"},
        {"[{\"root\": \"HKXX\", \"key\": \"A\"}]", "registry[0].root: unknown root key"},
    };
    mv::sim::SimOptions options;
    options.persistRegistry = true;
    const fs::path file = sandbox_ / "registry.json";
    for (const auto& c : cases) {
        // The file is planted before the machine is made, because it is read during construction;
        // the exception therefore comes out of Make itself.
        WriteAll(file, c.text);
        try {
            Make({}, options);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const mv::ProfileError& e) {
            const std::string message = e.what();
            // Searching backwards from position 0 can match just the start of the text, so this
            // checks that the message begins with the file's full path.
            EXPECT_EQ(message.rfind(file.string() + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.problem), std::string::npos) << message;
        }
    }
}

// ---- the host ------------------------------------------------------------------------

class SimHost : public SimMachineTest {
  protected:
    // Runs the host on a command line; the strings stay alive for the host's lifetime.
    std::unique_ptr<mv::sim::Host> Start(std::vector<std::string> args) {
        // The strings must be in their final place before their addresses are taken, since moving
        // or growing the vector afterwards could leave the pointers dangling. For the same reason
        // a second Start makes the pointers given to an earlier host invalid.
        args_ = std::move(args);
        argv_.clear();
        for (auto& arg : args_)
            argv_.push_back(arg.data());
        // The closing null pointer follows the convention of main's argv. It is not part of the
        // count, which is taken from args_.
        argv_.push_back(nullptr);
        return std::make_unique<mv::sim::Host>("tool", static_cast<int>(args_.size()),
                                               argv_.data());
    }

    // Profiles are kept in a folder of their own, apart from the "drives" folder that the tests
    // give the host as its sandbox. The result is a native path, because the host's options take
    // native paths.
    std::string WriteProfile(const std::string& name, const std::string& text) {
        const fs::path file = sandbox_ / "profiles" / name;
        WriteAll(file, text);
        return file.string();
    }

    std::vector<std::string> args_;
    std::vector<char*> argv_;
};

TEST_F(SimHost, BadProfileFileIsNamedInTheError) {
    ProfileParts schemaBreaking;
    // The profile is valid JSON, but "admin" is not a member the schema knows. An unknown member
    // is an error and not ignored, so a misspelled name cannot quietly leave a default in force.
    schemaBreaking.rights = R"({"admin": true})";
    const struct {
        std::string file;
        const char* problem;
    } cases[] = {
        {(sandbox_ / "profiles" / "missing.json").string(), "cannot be read"},
        {WriteProfile("invalid.json", "{\"identity\": "), "not valid JSON"},
        {WriteProfile("schema.json", schemaBreaking.Text()), "rights: unknown member \"admin\""},
    };
    for (const auto& c : cases) {
        try {
            // The host is not kept, because the constructor is what reads the profile and has to
            // throw.
            Start({"tool", "--sandbox", (sandbox_ / "drives").string(), "--profile", c.file});
            ADD_FAILURE() << "accepted " << c.file;
        } catch (const mv::ProfileError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind(c.file + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.problem), std::string::npos) << message;
        }
        // Comparing the clock service with the saved one shows that the failed start left the
        // current machine alone.
        EXPECT_EQ(mv::platform::Current().clock, saved_.clock) << "nothing was installed";
    }
}

TEST_F(SimHost, OptionWithoutValue) {
    // The option is the last argument, so nothing follows that could be its value. The host has to
    // notice this instead of reading on into the closing null pointer.
    for (const char* option : {"--profile", "--sandbox"}) {
        try {
            Start({"tool", "/x", option});
            ADD_FAILURE() << option << " without a value was accepted";
        } catch (const mv::ProfileError& e) {
            EXPECT_EQ(std::string(e.what()), std::string(option) + " needs a value");
        }
    }
}

TEST_F(SimHost, HelpPrintsUsageAndAsksToExit) {
    ::testing::internal::CaptureStdout();
    // The profile does not exist, and a normal start would throw for it. That no exception comes
    // shows that help is answered before any profile is read. The usage text is printed by the
    // constructor, hence the capture around it.
    auto host = Start({"tool", "--help", "--profile", "/nonexistent/profile.json"});
    const std::string usage = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(host->exitNow());
    EXPECT_EQ(host->exitCode(), 0);
    EXPECT_EQ(usage.rfind("Usage: tool ", 0), 0u) << usage;
    EXPECT_NE(usage.find("--profile FILE"), std::string::npos) << usage;
    EXPECT_NE(usage.find("--sandbox DIR"), std::string::npos) << usage;
}

TEST_F(SimHost, ProgramArgumentsKeepTheirOrder) {
    ProfileParts parts;
    parts.identity = R"({"computerName": "HOST-PC", "userName": "piet"})";
    parts.program = R"({"path": "C:\\Apps\\Tool\\Tool.exe"})";
    const std::string profile = WriteProfile("host.json", parts.Text());
    const fs::path drives = sandbox_ / "drives";
    // The host's own options are mixed in between the program's arguments. Each is taken out
    // together with its value, while an option the host does not know, such as "--third", is
    // passed on in place. The first argument becomes the program's Windows path from the profile,
    // not the "tool" it was started with.
    auto host = Start({"tool", "/silent", "--sandbox", drives.string(), "second", "--profile",
                       profile, "--third", "with space"});
    ASSERT_FALSE(host->exitNow());
    EXPECT_EQ(host->arguments(), (std::vector<std::string>{"C:\\Apps\\Tool\\Tool.exe", "/silent",
                                                           "second", "--third", "with space"}));

    // The machine is installed, the sandbox prepared, and the registry kept in it.
    auto& current = mv::platform::Current();
    ASSERT_NE(current.system, nullptr);
    EXPECT_EQ(current.system->UserName(), "piet");
    EXPECT_EQ(current.system->ProgramPath(), "C:\\Apps\\Tool\\Tool.exe");
    EXPECT_TRUE(fs::is_directory(drives / "c" / "Users" / "piet" / "AppData" / "Local"));
    EXPECT_TRUE(fs::exists(drives / "registry.json"));
    // The page texts are the ones beside the running executable; the program's folder
    // and its log folder are this laptop's own, in its sandbox, so two laptops started
    // from one build never share a log folder.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    // The lookup goes through the installed machine. The messages folder is found outside the
    // sandbox, beside the test executable, although the program folder around it is inside; this
    // is the nested mapping that lets a longer path win.
    EXPECT_EQ(mv::NativePath("C:\\Apps\\Tool\\messages"), self.parent_path() / "messages");
    EXPECT_EQ(mv::NativePath("C:\\Apps\\Tool\\log"), drives / "c" / "Apps" / "Tool" / "log");
    // The host's own program version stands for the program file.
    EXPECT_TRUE(current.versions->Read("Tool.exe").has_value());
}

}  // namespace
