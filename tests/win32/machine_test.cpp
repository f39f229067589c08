// Installing the Windows machine and reading the command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/win32_machine.h"

namespace {

using mv::platform::Current;
using mv::platform::Install;
using mv::platform::Machine;
using mv::platform::win32::ArgumentsUtf8;
using mv::platform::win32::Win32Machine;

bool Complete(const Machine& m) {
    return m.clock && m.system && m.locale && m.files && m.registry && m.versions;
}

TEST(MachineTest, InstallsEveryServiceAndRestoresThePreviousMachine) {
    // Starts from an empty machine, so the null checks at the end show that the outer machine put
    // back what it had replaced.
    Install(Machine{});
    {
        Win32Machine outer;
        // A copy of the pointers, kept to compare with what is current while the inner machine
        // exists and after it is gone.
        const Machine installed = Current();
        EXPECT_TRUE(Complete(installed));
        {
            Win32Machine inner;
            EXPECT_TRUE(Complete(Current()));
            // Both machines are alive here, so equal pointers would mean that the inner one had
            // not taken over.
            EXPECT_NE(Current().registry, installed.registry);
        }
        // The inner machine's services are gone; the outer ones are current again.
        EXPECT_EQ(Current().registry, installed.registry);
        EXPECT_EQ(Current().clock, installed.clock);
        EXPECT_FALSE(Current().system->ComputerName().empty());
    }
    EXPECT_EQ(Current().clock, nullptr);
    EXPECT_EQ(Current().registry, nullptr);
}

TEST(MachineTest, ArgumentsArriveAsUtf8) {
    wchar_t program[] = L"C:\\Program Files\\Morvane\\Morvane.exe";
    wchar_t option[] = L"/log=C:\\temp\\x.log";
    // With 16-bit wchar_t the last character is a surrogate pair, which must become one four-byte
    // UTF-8 sequence, F0 9F 98 80.
    wchar_t unicode[] = L"na\u00EFve-\u65E5\u672C-\U0001F600";
    wchar_t empty[] = L"";
    wchar_t* argv[] = {program, option, unicode, empty, nullptr};

    EXPECT_EQ(
        ArgumentsUtf8(4, argv),
        (std::vector<std::string>{"C:\\Program Files\\Morvane\\Morvane.exe", "/log=C:\\temp\\x.log",
                                  "na\xC3\xAFve-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x98\x80", ""}));
    // The count decides, not the closing null: 1 yields the program alone although more arguments
    // follow.
    EXPECT_EQ(ArgumentsUtf8(1, argv),
              (std::vector<std::string>{"C:\\Program Files\\Morvane\\Morvane.exe"}));
    EXPECT_TRUE(ArgumentsUtf8(0, argv).empty());
    // A null array gives an empty list even with a count of 3.
    EXPECT_TRUE(ArgumentsUtf8(3, nullptr).empty());
}

}  // namespace
