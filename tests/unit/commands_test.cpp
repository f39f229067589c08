// Console commands with captured output, started programs, and the probes that read a
// console command's answer: Windows Update dates and the time zone.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/files.h"
#include "core/log.h"
#include "platform/errors.h"
#include "platform/probes.h"
#include "platform/sim/profile.h"
#include "sim_laptop.h"
#include "ui/pump.h"

namespace mv {
namespace {

// Records every command line and answers with prepared chunks of output.
class FakeProcesses final : public platform::IProcesses {
  public:
    // The command line is recorded before anything can go wrong, so a test can check it even when
    // the run throws or does not start. The exception comes before the start check, so fails wins
    // over starts. Each chunk is followed by one pump call.
    bool RunCaptured(std::string_view commandLine,
                     const std::function<void(std::string_view)>& onOutput,
                     const std::function<void()>& pump) override {
        seen.emplace_back(commandLine);
        if (fails)
            throw ConvertError("Text too long to convert");
        if (!starts)
            return false;
        for (const auto& chunk : chunks) {
            onOutput(chunk);
            pump();
        }
        return true;
    }
    // Records into the same list as RunCaptured, and does not fill the failure text even when it
    // answers -1.
    int StartAndWait(std::string_view commandLine, std::string_view, int, std::string&) override {
        seen.emplace_back(commandLine);
        return starts ? 0 : -1;
    }

    // Each element arrives as one separate callback, which lets a test place a chunk edge
    // anywhere, even between CR and LF.
    std::vector<std::string> chunks;
    bool starts = true;
    bool fails = false;
    // Grows over all calls in a test; a test that compares the whole list for several cases has to
    // clear it in between.
    std::vector<std::string> seen;
};

// Only the time zone bias can be set by a test; the other answers are fixed and merely complete
// the interface.
class FakeSystemInfo final : public platform::ISystemInfo {
  public:
    std::string LanguageEnglishName() override { return "Dutch"; }
    std::optional<int> TimeZoneBias() override { return bias; }
    std::string OsDescription() override { return {}; }
    int OsMajorVersion() override { return 10; }
    std::optional<std::uint64_t> TotalPhysicalMemory() override { return std::nullopt; }
    std::optional<std::string> SmbiosTable() override { return std::nullopt; }
    std::string ShortDateFormat() override { return "d-M-yyyy"; }
    std::string LongTimeFormat() override { return "HH:mm:ss"; }

    // Empty stands for a system that cannot tell its bias, which is different from a bias of 0.
    std::optional<int> bias;
};

// The small laptop (OEM code page 850) with its processes and system facts replaced by
// the fakes: a copy of its Machine with two pointers changed.
class CommandsTest : public ::testing::Test {
  protected:
    // The laptop member already exists at this point, so Current gives its machine. Only the copy
    // is changed before it is installed, and whatever else it points to still belongs to the
    // laptop.
    void SetUp() override {
        platform::Machine machine = platform::Current();
        machine.processes = &processes;
        machine.systemInfo = &systemInfo;
        platform::Install(machine);
        SetLogView(&log);
    }
    // Runs before the members are destroyed, so the log lets go of the view while it still exists.
    void TearDown() override { SetLogView(nullptr); }

    // Declared first, so it is built before the fakes and destroyed after them.
    test::SimLaptop laptop;
    FakeProcesses processes;
    FakeSystemInfo systemInfo;
    TLogView log;
};

// A CR LF pair is one break even when a chunk ends between the two, so the splitter must remember
// a trailing CR. In "a\r\n\nb\r\rc" the pair ends a, the lone LF ends an empty line, the first CR
// ends b, the second ends another empty line, and c counts without a break.
TEST_F(CommandsTest, SplitsLinesAtEveryKindOfBreak) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        TStringList lines;
    };
    const Case cases[] = {
        {"CR LF", {"one\r\ntwo\r\n"}, {"one", "two"}},
        {"CR alone", {"one\rtwo"}, {"one", "two"}},
        {"LF alone", {"one\ntwo\n"}, {"one", "two"}},
        {"mixed, empty lines kept", {"a\r\n\nb\r\rc"}, {"a", "", "b", "", "c"}},
        {"CR LF split across chunks", {"one\r", "\ntwo"}, {"one", "two"}},
        {"line split across chunks", {"o", "ne\r\nt", "wo"}, {"one", "two"}},
        {"no final break", {"last"}, {"last"}},
        {"only a break", {"\r\n"}, {""}},
        {"final break adds no empty line", {"x\r\n\r\n"}, {"x", ""}},
        {"nothing printed", {}, {}},
        {"empty chunks", {"", ""}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        processes.chunks = c.chunks;
        // The old entry has to disappear in every case, including those where nothing is printed.
        TStringList output = {"left over"};
        RunDosInMemo("netsh wlan show interfaces", output);
        EXPECT_EQ(output, c.lines);
    }
}

TEST_F(CommandsTest, OutputIsConvertedFromTheOemCodePage) {
    // 850: 0x82 is e acute, 0x81 u diaeresis; a chunk edge between them changes nothing.
    processes.chunks = {"caf\x82 ", "m\x81sli\r\n"};
    TStringList output;
    RunDosInMemo("tzutil /g", output);
    EXPECT_EQ(output, TStringList{"caf\xC3\xA9 m\xC3\xBCsli"});
}

// The fake returns before it delivers its chunks, so the prepared text must not show up, and the
// old entry must go although there is no new output.
TEST_F(CommandsTest, ProgramThatCannotStartLeavesTheListEmpty) {
    processes.starts = false;
    processes.chunks = {"never seen\r\n"};
    TStringList output = {"left over"};
    RunDosInMemo("missing.exe", output);
    EXPECT_TRUE(output.empty());
}

TEST_F(CommandsTest, PumpHandlesMessagesWhileTheCommandRuns) {
    int pumped = 0;
    ui::SetMessagePump([&pumped] { ++pumped; });
    processes.chunks = {"a\r\n", "b\r\n"};
    TStringList output;
    RunDosInMemo("tzutil /g", output);
    // The installed function refers to the local counter, so it has to be removed before the test
    // returns.
    ui::SetMessagePump(nullptr);
    // One call per chunk, since the fake pumps after each of the two.
    EXPECT_EQ(pumped, 2);
}

// The addition goes in front of the last quote, so PowerShell runs it as a second statement and
// prints Done after the real output. A command without the lower-case powershell.exe passes
// through unchanged.
TEST_F(CommandsTest, PowerShellCommandGetsDoneInsideItsClosingQuote) {
    struct Case {
        const char* given;
        const char* run;
    };
    const Case cases[] = {
        {R"(C:\ps\powershell.exe -Command "Get-Date")",
         R"(C:\ps\powershell.exe -Command "Get-Date; 'Done'")"},
        // Only the lower-case name is recognised, as on the laptops.
        {R"(C:\ps\PowerShell.exe -Command "Get-Date")",
         R"(C:\ps\PowerShell.exe -Command "Get-Date")"},
        {"cmd /c ver", "cmd /c ver"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        // The fake keeps the commands of earlier cases, and the comparison below expects exactly
        // one.
        processes.seen.clear();
        TStringList output;
        RunDosInMemo(c.given, output);
        EXPECT_EQ(processes.seen, std::vector<std::string>{c.run});
    }
}

// The answer is the first line that is not blank, with its outer blanks removed. In the padded
// case the empty line and the line with a blank and a tab are skipped, then "  202612140712 " is
// trimmed. The text is not checked for being a date, so an error message comes back as the result
// too.
TEST_F(CommandsTest, UpdatesDatesAreTheFirstLinePowerShellPrints) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        const char* result;
    };
    const Case cases[] = {
        {"date and Done", {"202612140712\r\nDone\r\n"}, "202612140712"},
        {"blank lines first, padded date",
         {"\r\n \t\r\n  202612140712 \r\nDone\r\n"},
         "202612140712"},
        {"error text",
         {"You cannot call a method on a null-valued expression.\r\nAt line:1\r\nDone\r\n"},
         "You cannot call a method on a null-valued expression."},
        {"only blank lines", {" \r\n\t\r\n"}, ""},
        {"nothing printed", {}, ""},
    };
    TLConfig config;
    config.PowerShellExe = R"(C:\Windows\SysWOW64\WindowsPowerShell\v1.0\powershell.exe)";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        processes.chunks = c.chunks;
        EXPECT_EQ(GetUpdatesLastSearchDate(config), c.result);
        EXPECT_EQ(GetUpdatesInstallationDate(config), c.result);
    }
    // None of these outputs counts as a failure, not even the error text, so nothing is logged.
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(CommandsTest, UpdatesDatesAskTheAutoUpdateObject) {
    TLConfig config;
    config.PowerShellExe = R"(C:\ps\powershell.exe)";
    GetUpdatesLastSearchDate(config);
    GetUpdatesInstallationDate(config);
    // Both commands share this beginning. A raw string ends only where a parenthesis is directly
    // followed by a quote, so the parenthesis after AutoUpdate is part of the text.
    const std::string start =
        R"(C:\ps\powershell.exe -NoLogo -Command "& {$(New-Object -ComObject )"
        R"(Microsoft.Update.AutoUpdate).Results.)";
    // The expected texts contain the added Done statement, because the fake sees the command as it
    // is run and not as the probe wrote it. The order follows the two calls above.
    EXPECT_EQ(processes.seen,
              (std::vector<std::string>{
                  start + R"(LastSearchSuccessDate.ToString('yyyyMMddHHmm')}; 'Done'")",
                  start + R"(LastInstallationSuccessDate.ToString('yyyyMMddHHmm')}; 'Done'")"}));
}

// Output is prepared although it must not be used: with an empty PowerShellExe both probes give an
// empty text and do not reach the process interface.
TEST_F(CommandsTest, UpdatesDatesWithoutPowerShellStartNothing) {
    processes.chunks = {"202612140712\r\n"};
    const TLConfig config;
    EXPECT_EQ(GetUpdatesLastSearchDate(config), "");
    EXPECT_EQ(GetUpdatesInstallationDate(config), "");
    EXPECT_TRUE(processes.seen.empty());
}

TEST_F(CommandsTest, UpdatesDatesLogAFailure) {
    processes.fails = true;
    TLConfig config;
    config.PowerShellExe = "ps.exe";
    EXPECT_EQ(GetUpdatesLastSearchDate(config), "");
    EXPECT_EQ(GetUpdatesInstallationDate(config), "");
    // One line per probe: each deals with the exception itself and answers with an empty text, so
    // the caller does not see a throw.
    ASSERT_EQ(log.Lines().size(), 2u);
    for (const auto& line : log.Lines()) {
        EXPECT_NE(line.find("GetLastSearchDate"), std::string::npos) << line;
        EXPECT_NE(line.find("ConvertError; Text too long to convert"), std::string::npos) << line;
    }
}

// The name is taken only when the output has exactly one line, and it keeps its outer blanks,
// unlike the update dates. The bias comes from the system information instead of the command, so
// it is filled in even when the name stays empty.
TEST_F(CommandsTest, TimeZoneNameOnlyFromExactlyOneLine) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::optional<int> bias;
        const char* standardName;
        const char* biasText;
    };
    const Case cases[] = {
        {"one line, kept as printed",
         {" W. Europe Standard Time "},
         -60,
         " W. Europe Standard Time ",
         "-60"},
        {"one line with a break", {"GMT Standard Time\r\n"}, 0, "GMT Standard Time", "0"},
        {"nothing printed", {}, 300, "", "300"},
        {"two lines", {"W. Europe Standard Time\r\nsecond\r\n"}, -60, "", "-60"},
        {"bias unknown", {"UTC\r\n"}, std::nullopt, "UTC", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        processes.chunks = c.chunks;
        systemInfo.bias = c.bias;
        // Both start with an old value to show that they are overwritten, also when the answer is
        // empty.
        std::string standardName = "old", bias = "old";
        GetSystemTimeZone(standardName, bias);
        EXPECT_EQ(standardName, c.standardName);
        EXPECT_EQ(bias, c.biasText);
    }
    // The commands pile up over the cases, so only the last one is looked at.
    EXPECT_EQ(processes.seen.back(), "tzutil /g");
}

// A command that cannot start clears the name but does not stop the bias from being read.
TEST_F(CommandsTest, TimeZoneWithoutTzutil) {
    processes.starts = false;
    systemInfo.bias = -60;
    std::string standardName = "old", bias;
    GetSystemTimeZone(standardName, bias);
    EXPECT_EQ(standardName, "");
    EXPECT_EQ(bias, "-60");
}

// ---- the simulated laptop's console ---------------------------------------------------

constexpr const char* kPowerShellExe =
    R"(C:\Windows\SysWOW64\WindowsPowerShell\v1.0\powershell.exe)";

// The small laptop with a console whose answers the test writes.
std::string LaptopWithCommands(const std::string& commands) {
    std::string profile = test::kSmallProfile;
    // The last closing brace ends the outermost object, so the new member lands at top level. The
    // comma in front of it is valid only because the small profile already has members. The
    // argument has to be the text of a complete JSON array.
    profile.insert(profile.rfind('}'), R"(, "commands": )" + commands);
    return profile;
}

// Expects the simulated console to turn its UTF-8 profile text into bytes of the OEM page and to
// deliver at most 1000 bytes at a time. Each element of outputLines gets a CR LF of its own.
TEST(SimCommandsTest, RunsProfileCommandsInOemBytesAndPieces) {
    const std::string longLine(1500, 'x');
    test::SimLaptop laptop(LaptopWithCommands(R"([
        {"commandLine": "echo caf\u00e9", "output": "caf\u00e9\r\n"},
        {"commandLine": "long", "outputLines": [")" +
                                              longLine + R"(", "end"]}])"));
    auto& processes = *platform::Current().processes;

    std::vector<std::string> chunks;
    int pumped = 0;
    const auto collect = [&chunks](std::string_view chunk) { chunks.emplace_back(chunk); };
    const auto pump = [&pumped] { ++pumped; };
    // The command line is matched as UTF-8, while the answer comes back with é as the single byte
    // 0x82.
    ASSERT_TRUE(processes.RunCaptured("echo caf\xC3\xA9", collect, pump));
    EXPECT_EQ(chunks, std::vector<std::string>{"caf\x82\r\n"});  // 850

    chunks.clear();
    ASSERT_TRUE(processes.RunCaptured("long", collect, pump));
    // The output has 1500 + 2 + 3 + 2 = 1507 bytes, which makes one piece of 1000 and one of 507.
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0], std::string(1000, 'x'));
    EXPECT_EQ(chunks[1], std::string(500, 'x') + "\r\nend\r\n");
    // The counter covers both runs. One call fits pumping between pieces: none for the single
    // piece of the first command and one between the two pieces of the second. The fake above
    // pumps after every chunk instead.
    EXPECT_EQ(pumped, 1);

    chunks.clear();
    EXPECT_FALSE(processes.RunCaptured("unknown", collect, pump));
    // Command lines are compared with their case, so "LONG" does not find the entry "long".
    EXPECT_FALSE(processes.RunCaptured("LONG", collect, pump));
    EXPECT_TRUE(chunks.empty());

    TStringList output;
    RunDosInMemo("long", output);
    // The long line crosses a piece edge and must come out as one line again.
    EXPECT_EQ(output, (TStringList{longLine, "end"}));
}

TEST(SimCommandsTest, PowerShellEntriesMatchTheCommandAsGivenOrAsRun) {
    // The backslashes are doubled even in a raw string because the text goes into JSON, where a
    // single one would start an escape.
    const std::string psExe = R"(C:\\ps\\powershell.exe)";
    test::SimLaptop laptop(LaptopWithCommands(R"([
        {"commandLine": ")" + psExe + R"( -Command \"A\"", "output": "202601020304"},
        {"commandLine": ")" + psExe + R"( -Command \"B; 'Done'\"", "outputLines": ["own", "Done"]},
        {"commandLine": ")" + psExe + R"( -Command \"C\"", "output": ""}])"));
    struct Case {
        const char* command;
        TStringList lines;
    };
    // What reaches the console always has the Done statement added. Entry B contains it, so its
    // output is used as it stands. A and C match the command as given, and a Done line follows
    // their output, which leaves only Done for the empty C. D matches neither way and gives no
    // lines.
    const Case cases[] = {
        {R"(C:\ps\powershell.exe -Command "A")", {"202601020304", "Done"}},
        {R"(C:\ps\powershell.exe -Command "B")", {"own", "Done"}},
        {R"(C:\ps\powershell.exe -Command "C")", {"Done"}},
        {R"(C:\ps\powershell.exe -Command "D")", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        TStringList output;
        RunDosInMemo(c.command, output);
        EXPECT_EQ(output, c.lines);
    }
}

// Ties the default profile to the commands the probes really build: if either side changes its
// text, the lookup fails and the result is empty.
TEST(SimCommandsTest, DefaultProfileAnswersTheProbes) {
    test::SimLaptop laptop(std::string(sim::DefaultProfileText()));
    TLConfig config;
    config.PowerShellExe = kPowerShellExe;
    EXPECT_EQ(GetUpdatesLastSearchDate(config), "202612140712");
    EXPECT_EQ(GetUpdatesInstallationDate(config), "202612100305");
    std::string standardName, bias;
    GetSystemTimeZone(standardName, bias);
    EXPECT_EQ(standardName, "W. Europe Standard Time");
}

// A command found in the profile gives its exit code without the program having to exist, as no
// file is made in C:\Setup. For other commands the program is looked up: 0 when the file is there,
// -1 when it is not.
TEST(SimCommandsTest, StartAndWaitGivesExitCodeOrWhetherTheProgramExists) {
    test::SimLaptop laptop(LaptopWithCommands(R"([
        {"commandLine": "C:\\Setup\\setup.exe /quiet", "exitCode": 3010}])"));
    ASSERT_TRUE(ForceDirectories(R"(C:\Program Files\Tool)"));
    ASSERT_TRUE(ForceDirectories(R"(C:\Temp)"));
    WriteFileBytes(R"(C:\Program Files\Tool\tool.exe)", "MZ");
    WriteFileBytes(R"(C:\Temp\setup.exe)", "MZ");
    struct Case {
        const char* command;
        int result;
    };
    // Without quotes the program name ends at the first blank, with quotes at the closing one.
    // What follows is arguments and plays no part in the lookup.
    const Case cases[] = {
        {R"(C:\Setup\setup.exe /quiet)", 3010},
        {R"("C:\Program Files\Tool\tool.exe" /s)", 0},
        {R"("C:\Program Files\Tool\tool.exe")", 0},
        {R"(C:\Temp\setup.exe /x)", 0},
        {R"(C:\Program Files\Tool\tool.exe)", -1},  // unquoted: the program is "C:\Program"
        {R"(C:\Temp\missing.exe)", -1},
        {R"("C:\Program Files\Tool")", -1},  // a folder
        {"", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // A new string for each case, so a reason left by an earlier failure cannot be taken for
        // one of this case.
        std::string failure;
        EXPECT_EQ(WinExecAndWait32(c.command, "C:\\Temp", 1, failure), c.result);
        // A program that does not start comes with the system's reason.
        EXPECT_EQ(failure.empty(), c.result != -1);
    }
}

}  // namespace
}  // namespace mv
