// Tazmolt on Windows: links made by the system's shell-link component and read back
// through it, from the command line as Windows hands it over, and Tazmolt.exe itself.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/shortcut.h"
#include "platform/platform.h"
#include "platform/shell.h"
#include "platform/win32/win32_machine.h"
#include "recording_dialogs.h"
#include "ui/dialogs.h"

namespace {

namespace fs = std::filesystem;
using mv::platform::Current;
using mv::platform::win32::Win32Machine;

// Checks the shortcut maker in two ways: in process, where a command line is split and passed to
// RunShortcutMaker, and through a started Tazmolt.exe whose exit code is read. The fixture gives
// each test a fresh folder holding a copy of the test program as link target, and recording
// dialogs that collect the messages. Outcomes are judged on disk: a link is read back through the
// shell, while plain text in place of an old link shows whether it was touched.
std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TazmoltTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id in the name keeps two runs at the same time out of each other's folder.
        folder_ = Current().system->TempPath() + "morvane-tazmolt-" +
                  std::to_string(GetCurrentProcessId()) + "\\";
        fs::remove_all(Native(folder_));
        fs::create_directories(Native(folder_ + "Exam Browser"));
        target_ = folder_ + "Exam Browser\\browser.exe";
        // The running test program serves as a real executable to link to. copy_file fails on an
        // existing target, so the folder is emptied first.
        fs::copy_file(Native(Current().system->ProgramPath()), Native(target_));
        link_ = folder_ + "Exam Browser.lnk";
        mv::ui::SetDialogs(&dialogs_);
    }
    void TearDown() override {
        // The registered pointer leads to a member of this fixture, so it is withdrawn before the
        // fixture is destroyed.
        mv::ui::SetDialogs(nullptr);
        std::error_code ec;
        // A link left read-only by a test that ended early could not be deleted on Windows. Where
        // there is no link, the error lands in ec and is ignored.
        fs::permissions(Native(link_), fs::perms::owner_write, fs::perm_options::add, ec);
        fs::remove_all(Native(folder_), ec);
    }
    fs::path Native(const std::string& path) { return Current().files->Native(path); }
    // Adds the outer quotes only. A quote inside the text is not escaped, so callers pass text
    // without one.
    static std::string Quoted(const std::string& text) { return "\"" + text + "\""; }
    // Runs the shortcut maker on a command line as Windows hands it over.
    void Run(const std::string& arguments) {
        mv::RunShortcutMaker(mv::SplitCommandLine("Tazmolt.exe " + arguments));
    }

    // Built anew with the fixture for each test, so it exists before SetUp first calls Current()
    // and until after TearDown.
    Win32Machine machine_;
    mv::test::RecordingDialogs dialogs_;
    std::string folder_, target_, link_;
};

TEST_F(TazmoltTest, MakesTheLinkAndReplacesAnOldOne) {
    // The second pass finds the link of the first still in place; reading back "--second" proves
    // that it was replaced.
    for (const std::string params : {"--kiosk https://exam.example.nl/", "--second"}) {
        Run(Quoted(target_) + " " + Quoted(params) + " " + Quoted(link_));
        const auto link = Current().shell->ReadShellLink(link_);
        ASSERT_TRUE(link.has_value());
        // Compares the files themselves, so another spelling of the same path still passes.
        EXPECT_TRUE(fs::equivalent(Native(link->target), Native(target_))) << link->target;
        EXPECT_EQ(link->arguments, params);
        EXPECT_EQ(link->workingDirectory, folder_ + "Exam Browser\\");
        EXPECT_TRUE(fs::equivalent(Native(link->iconLocation), Native(target_)));
        EXPECT_EQ(link->iconIndex, 0);
    }
    EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(TazmoltTest, DoesNothingWithoutTargetOrThreeArguments) {
    const std::string cases[] = {
        Quoted(target_) + " " + Quoted(link_),
        Quoted(target_) + " x " + Quoted(link_) + " extra",
        Quoted(target_) + " \"\" " + Quoted(link_),  // empty quotes are not counted
        Quoted(folder_ + "gone.exe") + " x " + Quoted(link_),
    };
    // The first round shows that a refused call leaves an old link alone, the second that it
    // creates none.
    std::ofstream(Native(link_), std::ios::binary) << "an old link";
    for (const auto& arguments : cases) {
        Run(arguments);
        EXPECT_EQ(ReadAll(Native(link_)), "an old link") << arguments;
    }
    fs::remove(Native(link_));
    for (const auto& arguments : cases) {
        Run(arguments);
        EXPECT_FALSE(fs::exists(Native(link_))) << arguments;
    }
    EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(TazmoltTest, AnOldLinkThatCannotBeDeletedStaysAndTheMessageShows) {
    std::ofstream(Native(link_), std::ios::binary) << "an old link";
    // Windows refuses to delete a read-only file, which forces the failure. Without the attribute
    // the test would prove nothing, hence the ASSERT.
    ASSERT_TRUE(SetFileAttributesW(Native(link_).c_str(), FILE_ATTRIBUTE_READONLY));
    Run(Quoted(target_) + " x " + Quoted(link_));
    EXPECT_EQ(ReadAll(Native(link_)), "an old link");
    EXPECT_EQ(dialogs_.shown, std::vector<std::string>{"Could not create shortcut!"});
    SetFileAttributesW(Native(link_).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(TazmoltTest, AFolderThatIsMissingShowsTheMessage) {
    Run(Quoted(target_) + " x " + Quoted(folder_ + "missing\\Exam Browser.lnk"));
    EXPECT_EQ(dialogs_.shown, std::vector<std::string>{"Could not create shortcut!"});
}

// Tazmolt.exe beside the tests, started with a command line, as Morvane starts it.
int StartAndWait(const std::wstring& commandLine) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line it is given, so it gets a modifiable copy.
    std::wstring line = commandLine;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return -1;
    // If the wait runs out, the exit code reads as STILL_ACTIVE (259), so a comparison with 0
    // fails, as it does with the -1 of a failed start.
    WaitForSingleObject(process.hProcess, 30000);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

TEST_F(TazmoltTest, TheProgramSplitsItsOwnCommandLine) {
    const fs::path program = Native(Current().system->ProgramPath()).parent_path() / "Tazmolt.exe";
    if (!fs::exists(program))
        GTEST_SKIP() << "Tazmolt.exe is not built beside the tests";
    const std::wstring start = L"\"" + program.wstring() + L"\" ";
    const std::wstring target = L"\"" + Native(target_).wstring() + L"\" ";
    const std::wstring link = L" \"" + Native(link_).wstring() + L"\"";

    // The exit code is 0 even when no link is made, so each run is also checked on disk.
    EXPECT_EQ(StartAndWait(start + target + L"\"\"" + link), 0);
    EXPECT_FALSE(fs::exists(Native(link_)));
    // It runs elevated: a file that is no shell link is never written.
    const fs::path other = Native(folder_ + "hosts");
    EXPECT_EQ(StartAndWait(start + target + L"x \"" + other.wstring() + L"\""), 0);
    EXPECT_FALSE(fs::exists(other));
    EXPECT_EQ(StartAndWait(start + target + L"\"--kiosk https://exam.example.nl/\"" + link), 0);
    const auto made = Current().shell->ReadShellLink(link_);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->arguments, "--kiosk https://exam.example.nl/");
}

}  // namespace
