// Tazmolt, the shortcut maker, on the simulated laptop: its command line, the link it
// makes, and the cases in which it does nothing or shows its one message.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/programs.h"
#include "core/command_line.h"
#include "core/shortcut.h"
#include "platform/shell.h"
#include "platform/sim/shell_link.h"
#include "sim_laptop.h"

namespace {

namespace fs = std::filesystem;
using mv::platform::ShellLinkSpec;
using Args = std::vector<std::string>;

// Spaces and tabs separate arguments only outside quotes, and the quotes themselves are dropped.
// In a"b c"d the quoted space stays, which gives "ab cd". An argument left with no characters is
// not counted, so a program cannot tell "" from nothing. The empty line is the exception: it still
// gives one empty entry, the place of the program's name.
TEST(SplitCommandLineTest, QuotesGroupAndEmptyPairsAreNotCounted) {
    const struct {
        const char* line;
        Args args;
    } cases[] = {
        {R"("C:\Program Files\Tazmolt.exe" "C:\A B\b.exe" "--x y" "C:\l.lnk")",
         {R"(C:\Program Files\Tazmolt.exe)", R"(C:\A B\b.exe)", "--x y", R"(C:\l.lnk)"}},
        {R"(t.exe "C:\b.exe" "" "C:\l.lnk")", {"t.exe", R"(C:\b.exe)", R"(C:\l.lnk)"}},
        {R"(t.exe """" "" x)", {"t.exe", "x"}},
        {"t.exe  \t a\tb   ", {"t.exe", "a", "b"}},
        {R"(t.exe a"b c"d "e"f)", {"t.exe", "ab cd", "ef"}},  // quotes inside an argument
        {R"(t.exe x""y)", {"t.exe", "xy"}},
        {R"(t.exe "open to the end)", {"t.exe", "open to the end"}},
        {R"(t.exe a ")", {"t.exe", "a"}},  // a lone quote at the end gives nothing
        {R"(t.exe https://exam.example.nl/?a=1&b=2)",
         {"t.exe", "https://exam.example.nl/?a=1&b=2"}},
        {"t.exe Prüfung", {"t.exe", "Prüfung"}},  // bytes beyond ASCII are no white space
        {"", {""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mv::SplitCommandLine(c.line), c.args) << c.line;
}

// The target exists as a file because Tazmolt makes no link to a missing one, and the common
// desktop is the folder in which kLink lies. The fixture and the native program both use this
// profile.
constexpr const char* kLaptop = R"({
  "identity": {"computerName": "SPARE-07", "userName": "beheer"},
  "rights": {"administrator": true, "elevated": true},
  "folders": {"commonDesktop": "C:\\Users\\Public\\Desktop"},
  "files": [{"path": "C:\\Program Files\\Exam Browser\\browser.exe", "content": "MZ"}]
})";
constexpr const char* kTarget = R"(C:\Program Files\Exam Browser\browser.exe)";
constexpr const char* kLink = R"(C:\Users\Public\Desktop\Exam Browser.lnk)";
// Lies in another folder than kTarget, so a working directory taken from the wrong path would show
// in the link.
constexpr const char* kProgram = R"(C:\Program Files (x86)\KVX Morvane\Tazmolt.exe)";

// Reads the bytes as they are, white space included. A file that cannot be opened gives an empty
// text too, so an empty result does not prove that the file exists.
std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// GoogleTest builds a new fixture for each test, so links and messages from one test do not reach
// the next.
class TazmoltTest : public ::testing::Test {
  protected:
    // Puts the program's path in front, since TazmoltMain expects it as element 0; callers pass
    // only what follows it. SplitCommandLine is not involved, so quotes and empty arguments reach
    // TazmoltMain as written.
    int Run(const Args& arguments) {
        Args args{kProgram};
        args.insert(args.end(), arguments.begin(), arguments.end());
        return mv::app::TazmoltMain(args);
    }
    std::optional<ShellLinkSpec> Link() { return laptop_.machine->shell().ReadShellLink(kLink); }
    // Refers to the live list, not a copy, so it follows each new message and each clear().
    const auto& Shown() { return laptop_.dialogs.shown; }

    mv::test::SimLaptop laptop_{kLaptop};
};

TEST_F(TazmoltTest, ThreeArgumentsMakeTheLink) {
    EXPECT_EQ(Run({kTarget, "--kiosk https://exam.example.nl/", kLink}), 0);
    // Only the target and the arguments come from the command line. The working directory is the
    // target's folder with its closing backslash, and the icon is number 0 of the target itself.
    const ShellLinkSpec expected{kTarget, "--kiosk https://exam.example.nl/",
                                 R"(C:\Program Files\Exam Browser\)", kTarget, 0};
    EXPECT_EQ(Link(), expected);
    EXPECT_TRUE(Shown().empty());
}

TEST_F(TazmoltTest, AnExistingLinkIsReplaced) {
    // The old link differs in target, arguments and icon number, so a field left over from it
    // would show below.
    ASSERT_TRUE(
        laptop_.machine->shell().CreateShellLink({R"(C:\Old\old.exe)", "old", "", "", 3}, kLink));
    EXPECT_EQ(Run({kTarget, "new", kLink}), 0);
    ASSERT_TRUE(Link());
    EXPECT_EQ(Link()->target, kTarget);
    EXPECT_EQ(Link()->arguments, "new");
    EXPECT_EQ(Link()->iconIndex, 0);
    EXPECT_TRUE(Shown().empty());
}

// These quotes did not pass through SplitCommandLine, so it is TazmoltMain that must take them
// out.
TEST_F(TazmoltTest, QuotesLeftInTheArgumentsAreRemoved) {
    EXPECT_EQ(Run({kTarget, R"(--url="https://exam.example.nl/")", kLink}), 0);
    ASSERT_TRUE(Link());
    EXPECT_EQ(Link()->arguments, "--url=https://exam.example.nl/");
}

TEST_F(TazmoltTest, AMissingTargetLeavesAnExistingLinkUntouched) {
    const fs::path link = laptop_.Native(kLink);
    // The stream is a temporary and closes at the end of this statement, so the text is on disk
    // before Run starts. It is no valid link, which is why the test compares bytes instead of
    // calling Link().
    std::ofstream(link, std::ios::binary) << "an old link";
    EXPECT_EQ(Run({R"(C:\Program Files\Exam Browser\gone.exe)", "x", kLink}), 0);
    EXPECT_EQ(ReadAll(link), "an old link");
    EXPECT_TRUE(Shown().empty());
}

// Exactly three arguments that are not empty make a link. The last case has three elements but
// counts as two.
TEST_F(TazmoltTest, AnyOtherNumberOfArgumentsDoesNothing) {
    const Args cases[] = {
        {},
        {kTarget},
        {kTarget, kLink},
        {kTarget, "x", kLink, "extra"},
        {kTarget, "", kLink},  // an empty pair of quotes is not counted
    };
    for (const auto& args : cases) {
        EXPECT_EQ(Run(args), 0);
        EXPECT_FALSE(fs::exists(laptop_.Native(kLink))) << args.size();
    }
    // The same, from the command line as Windows hands it over.
    EXPECT_EQ(mv::app::TazmoltMain(mv::SplitCommandLine(std::string("Tazmolt.exe \"") + kTarget +
                                                        "\" \"\" \"" + kLink + "\"")),
              0);
    EXPECT_FALSE(fs::exists(laptop_.Native(kLink)));
    EXPECT_TRUE(Shown().empty());
}

TEST_F(TazmoltTest, ALinkThatCannotBeSavedShowsTheMessage) {
    const std::string cases[] = {
        R"(C:\Users\Public\No Such Folder\Exam Browser.lnk)",
        R"(C:\Users\Public\Desktop\Taken.lnk)",  // a folder stands where the link should go
    };
    // Must come before the loop: the folder takes the name of the second link, so that saving
    // there fails.
    fs::create_directories(laptop_.Native(R"(C:\Users\Public\Desktop\Taken.lnk)"));
    for (const auto& link : cases) {
        // Without this the second case would also count the message of the first.
        laptop_.dialogs.shown.clear();
        // The exit code is 0 here as well, so only the message tells that saving failed.
        EXPECT_EQ(Run({kTarget, "x", link}), 0);
        // ASSERT, because the lines below read element 0.
        ASSERT_EQ(Shown().size(), 1u) << link;
        EXPECT_EQ(Shown()[0].text, "Could not create shortcut!");
        EXPECT_EQ(Shown()[0].type, mv::ui::DlgType::Error);
        EXPECT_EQ(Shown()[0].buttons, mv::ui::DlgButtons::OK);
    }
    // The failed attempt must not create the missing folder on the way.
    EXPECT_FALSE(fs::exists(laptop_.Native(R"(C:\Users\Public\No Such Folder)")));
    EXPECT_TRUE(fs::is_directory(laptop_.Native(R"(C:\Users\Public\Desktop)")));
}

// Tazmolt runs elevated: a third argument that names anything but a shell link is not
// written, whatever it is.
TEST_F(TazmoltTest, OnlyALinkFileIsWritten) {
    // Only the last extension counts, and the name must have one: "Exam Browser.lnk.exe" ends in
    // .exe, and a file called "lnk" has no extension.
    const std::string cases[] = {
        R"(C:\Windows\System32\drivers\etc\hosts)",
        R"(C:\Users\Public\Desktop\Exam Browser.lnk.exe)",
        R"(C:\Users\Public\Desktop\lnk)",
        R"(C:\Users\Public\Desktop)",
    };
    for (const auto& target : cases) {
        EXPECT_EQ(Run({kTarget, "x", target}), 0);
        // Asks for a regular file and not for mere existence, because the last case names the
        // desktop folder, which is there.
        EXPECT_FALSE(fs::is_regular_file(laptop_.Native(target))) << target;
    }
    // A refused name is passed over in silence, unlike a link that fails to save.
    EXPECT_TRUE(Shown().empty());
    // The letter case of the extension does not matter.
    EXPECT_EQ(Run({kTarget, "x", R"(C:\Users\Public\Desktop\Exam Browser.LNK)"}), 0);
    EXPECT_TRUE(fs::is_regular_file(laptop_.Native(R"(C:\Users\Public\Desktop\Exam Browser.LNK)")));
}

// The native program, started as a user starts it.
TEST(TazmoltProgramTest, MakesALinkThatLnkinfoReads) {
    // /proc/self/exe leads to the running test program, so tazmolt must be built into the same
    // folder.
    const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "tazmolt";
    if (!fs::exists(program))
        GTEST_FAIL() << program << " is missing; build the target tazmolt";
    // The process id keeps test runs at the same time apart; an old folder with the same id is
    // removed first.
    const fs::path dir = fs::temp_directory_path() / ("mv-tazmolt-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "laptop.json") << kLaptop;
    // Single quotes keep the shell away from spaces, backslashes and the question mark, so
    // `params` must not hold a single quote itself. Each run overwrites the file "out".
    const auto run = [&](const std::string& params) {
        const std::string command = "'" + program.string() + "' --profile '" +
                                    (dir / "laptop.json").string() + "' --sandbox '" +
                                    (dir / "sandbox").string() + "' '" + kTarget + "' '" + params +
                                    "' '" + kLink + "' >'" + (dir / "out").string() + "' 2>&1";
        const int status = std::system(command.c_str());
        // The result of system() is a wait status, not an exit code; a command that did not end
        // normally counts as -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // The sandbox keeps drive C: as the folder "c".
    const fs::path link = dir / "sandbox/c/Users/Public/Desktop/Exam Browser.lnk";

    EXPECT_EQ(run(""), 0);  // an empty argument is not counted: nothing is made
    EXPECT_FALSE(fs::exists(link));
    EXPECT_EQ(run("--kiosk https://exam.example.nl/"), 0);
    EXPECT_EQ(ReadAll(dir / "out"), "");
    const auto back = mv::sim::DecodeShellLink(
        ReadAll(link), [](std::string_view text) { return std::string(text); });
    ASSERT_TRUE(back);
    EXPECT_EQ(back->target, kTarget);
    EXPECT_EQ(back->arguments, "--kiosk https://exam.example.nl/");
    EXPECT_EQ(back->workingDirectory, R"(C:\Program Files\Exam Browser\)");

    // The check with lnkinfo is an extra: where the tool is not installed the block is skipped and
    // the test can still pass.
    if (std::system("command -v lnkinfo >/dev/null 2>&1") == 0) {
        const std::string command =
            "lnkinfo '" + link.string() + "' >'" + (dir / "info").string() + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
        const std::string info = ReadAll(dir / "info");
        EXPECT_NE(info.find(kTarget), std::string::npos) << info;
        EXPECT_NE(info.find("--kiosk https://exam.example.nl/"), std::string::npos) << info;
    }
    fs::remove_all(dir);
}

}  // namespace
