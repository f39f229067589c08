// The Windows shell: trust verification of program files, and shell links made and read
// back by the system's own shell-link component.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "platform/shell.h"
#include "platform/win32/win32_machine.h"

namespace {

namespace fs = std::filesystem;
using mv::platform::Current;
using mv::platform::IShell;
using mv::platform::ShellLinkSpec;
using mv::platform::SignatureState;
using mv::platform::win32::Win32Machine;

class ShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = Current().system->TempPath() + "morvane-shell-" +
                  std::to_string(GetCurrentProcessId()) + "\\";
        // Clears what an earlier process with the same id may have left.
        fs::remove_all(Native(folder_));
        fs::create_directories(Native(folder_));
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a file that cannot be deleted from throwing during
        // teardown.
        fs::remove_all(Native(folder_), ec);
    }
    IShell& Shell() { return *Current().shell; }
    fs::path Native(const std::string& path) { return Current().files->Native(path); }

    Win32Machine machine_;
    std::string folder_;
};

TEST_F(ShellTest, UnsignedProgramMissingFileAndFolder) {
    // The test program itself carries no signature.
    EXPECT_EQ(Shell().VerifySignature(Current().system->ProgramPath()), SignatureState::Unsigned);
    EXPECT_EQ(Shell().VerifySignature(folder_ + "no-such.exe"), SignatureState::Missing);
    EXPECT_EQ(Shell().VerifySignature(folder_), SignatureState::Missing);
}

TEST_F(ShellTest, ShellLinkIsMadeAndReadBackByTheShell) {
    const std::string target = Current().system->ProgramPath();
    // The + 1 keeps the trailing backslash.
    const std::string targetFolder = target.substr(0, target.rfind('\\') + 1);
    const std::string linkPath = folder_ + "Browser ü.lnk";
    // Both links go to one path and differ in arguments and icon index, so data left from the
    // first would show in the second pass.
    const ShellLinkSpec links[] = {
        {target, "--kiosk https://exam.example.nl/?a=1&b=2", targetFolder, target, 0},
        {target, "other arguments", targetFolder, target, 2},  // replaces the first
    };
    for (const auto& link : links) {
        ASSERT_TRUE(Shell().CreateShellLink(link, linkPath));
        const auto back = Shell().ReadShellLink(linkPath);
        ASSERT_TRUE(back.has_value());
        // Compares the files themselves, because the same file can be spelled in several ways.
        EXPECT_TRUE(fs::equivalent(Native(back->target), Native(link.target))) << back->target;
        EXPECT_EQ(back->arguments, link.arguments);
        EXPECT_EQ(back->workingDirectory, link.workingDirectory);
        EXPECT_TRUE(fs::equivalent(Native(back->iconLocation), Native(link.iconLocation)))
            << back->iconLocation;
        EXPECT_EQ(back->iconIndex, link.iconIndex);
    }
}

TEST_F(ShellTest, ShellLinkFailuresAreReported) {
    const ShellLinkSpec link = {Current().system->ProgramPath(), "", folder_, "", 0};
    EXPECT_FALSE(Shell().CreateShellLink(link, folder_ + "missing\\folder\\x.lnk"));
    EXPECT_FALSE(Shell().ReadShellLink(folder_ + "none.lnk").has_value());
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // read.
    std::ofstream(Native(folder_ + "text.lnk")) << "not a link";
    EXPECT_FALSE(Shell().ReadShellLink(folder_ + "text.lnk").has_value());
}

TEST_F(ShellTest, OpeningAMissingProgramFails) {
    // ShellExecute reports success by a value above 32.
    EXPECT_LE(Shell().ShellExecute("open", folder_ + "no-such-program.exe", ""), 32);
}

}  // namespace
