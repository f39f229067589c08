// Console commands on Windows: output captured through a pipe, programs started in a
// new console and waited for, with console_printer.exe (built beside this program) as
// the command.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "core/commands.h"
#include "core/config.h"
#include "core/files.h"
#include "core/windows.h"
#include "platform/platform.h"
#include "platform/win32/win32_machine.h"

namespace mv {
namespace {

class CommandsOnWindows : public ::testing::Test {
  protected:
    static std::string PrinterPath() {
        return ExtractFilePath(platform::Current().system->ProgramPath()) + "console_printer.exe";
    }
    // The fixture program's command line, quoted, with its arguments.
    static std::string Printer(const std::string& arguments) {
        return "\"" + PrinterPath() + "\" " + arguments;
    }

    static TStringList Run(const std::string& commandLine) {
        TStringList output = {"left over"};
        RunDosInMemo(commandLine, output);
        return output;
    }

    platform::win32::Win32Machine machine;
};

TEST_F(CommandsOnWindows, LargeOutputArrivesWholeAndInOrder) {
    // Far more than a pipe holds: the child blocks unless the output is read meanwhile.
    constexpr unsigned kBytes = 1024 * 1024;
    const TStringList output = Run(Printer("bytes " + std::to_string(kBytes)));
    constexpr unsigned kLines = kBytes / 9;  // "0000000\r\n"
    ASSERT_EQ(output.size(), kLines + 1);
    char expected[16];
    for (unsigned i = 0; i < kLines; ++i) {
        std::snprintf(expected, sizeof expected, "%07u", i);
        ASSERT_EQ(output[i], expected) << "line " << i;
    }
    std::snprintf(expected, sizeof expected, "%07u", kLines);
    EXPECT_EQ(output.back(), std::string(expected, kBytes % 9));
}

TEST_F(CommandsOnWindows, OutputIsDecodedWithTheOemCodePage) {
    ASSERT_EQ(platform::Current().locale->OemCodePage(), 437u);
    // 437: 0x82 is e acute, 0xE9 capital theta.
    EXPECT_EQ(Run(Printer("oem")), TStringList{"\xC3\xA9\xCE\x98"});
}

TEST_F(CommandsOnWindows, StandardOutputAndErrorBothCaptured) {
    EXPECT_EQ(Run(Printer("stderr")), (TStringList{"out", "err"}));
}

TEST_F(CommandsOnWindows, LineBreakSplitAcrossReads) {
    EXPECT_EQ(Run(Printer("split")), (TStringList{std::string(2399, 'a'), "b"}));
}

TEST_F(CommandsOnWindows, PowerShellCommandRunsWithDoneAppended) {
    const std::string folder = GetTempDirectory() + "MorvanePowerShellTest\\";
    ASSERT_TRUE(ForceDirectories(folder));
    const std::string powerShell = folder + "powershell.exe";
    const std::string printer = Printer("");
    ASSERT_TRUE(
        CopyFileA(printer.substr(1, printer.size() - 3).c_str(), powerShell.c_str(), FALSE));
    const TStringList output = Run("\"" + powerShell + "\" cmdline \"Get-Date\"");
    EXPECT_EQ(output, TStringList{"\"" + powerShell + "\" cmdline \"Get-Date; 'Done'\""});
    DeleteFileAt(powerShell);
}

TEST_F(CommandsOnWindows, MissingProgramGivesAnEmptyList) {
    EXPECT_TRUE(Run("C:\\nowhere\\missing.exe /g").empty());
    EXPECT_TRUE(Run("\"C:\\nowhere\\powershell.exe\" -Command \"x\"").empty());
}

TEST_F(CommandsOnWindows, ProbesWithoutTheirProgramsGiveEmptyResults) {
    TLConfig config;
    config.PowerShellExe = "C:\\nowhere\\WindowsPowerShell\\v1.0\\powershell.exe";
    EXPECT_EQ(GetUpdatesLastSearchDate(config), "");
    EXPECT_EQ(GetUpdatesInstallationDate(config), "");
    // Wine has no tzutil.exe.
    ASSERT_FALSE(FileExists("C:\\windows\\system32\\tzutil.exe"));
    std::string standardName = "old", bias;
    GetSystemTimeZone(standardName, bias);
    EXPECT_EQ(standardName, "");
}

TEST_F(CommandsOnWindows, WinExecAndWait32WaitsForTheExitCode) {
    EXPECT_EQ(WinExecAndWait32("C:\\nowhere\\setup.exe", "", SW_HIDE), -1);
    EXPECT_EQ(WinExecAndWait32(Printer("exit 7"), GetTempDirectory(), SW_HIDE), 7);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WinExecAndWait32(Printer("sleep 500"), "", SW_HIDE), 0);
    // Returning only after the program ended, not a speed limit.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
}

TEST_F(CommandsOnWindows, WinExecAndWait32TakesALongCommandLine) {
    // Longer than a fixed 512-character buffer would hold.
    const std::string padding(2000, 'x');
    EXPECT_EQ(WinExecAndWait32(Printer("exit 5 " + padding), "", SW_HIDE), 5);
}

}  // namespace
}  // namespace mv
