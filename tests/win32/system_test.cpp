// Names and folders of the machine, checked against what the environment and the
// file system say independently.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32/win32_machine.h"

namespace {

using mv::platform::Current;
using mv::platform::ISystem;
using mv::platform::ShellFolder;
using mv::platform::win32::Win32Machine;

// Asks the platform's system interface for folders, names and the program path, and compares the
// answers with environment variables and file attributes fetched directly from Win32. The helpers
// here do the independent half: they read a variable, turn UTF-8 into UTF-16, compare without
// regard to case and test for a folder. One test changes TMP for the whole process and puts it
// back at its end.
std::string Environment(const char* name) {
    char buffer[32768];
    // The result is the length without the NUL if the value fits, the size needed if it does not,
    // and 0 if the variable is missing; the last two both become an empty string.
    const DWORD length = GetEnvironmentVariableA(name, buffer, sizeof(buffer));
    return length > 0 && length < sizeof(buffer) ? std::string(buffer, length) : std::string();
}

std::wstring FromUtf8(const std::string& text) {
    // UTF-16 never needs more units than UTF-8 has bytes, so this size is enough; the resize then
    // cuts it to the units written, such as 1 for the two bytes of "é".
    std::wstring wide(text.size(), L'\0');
    wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                                        static_cast<int>(text.size()), wide.data(),
                                                        static_cast<int>(wide.size()))));
    return wide;
}

bool SameText(const std::string& a, const std::string& b) {
    const std::wstring wa = FromUtf8(a), wb = FromUtf8(b);
    // TRUE ignores case, and the ordinal comparison does not depend on the user's locale.
    return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(),
                                static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

bool IsFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(FromUtf8(path).c_str());
    // The failure value has all bits set, so the folder bit alone would accept a missing path.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

class SystemTest : public ::testing::Test {
  protected:
    ISystem& System() { return *Current().system; }
    Win32Machine machine_;
};

TEST_F(SystemTest, ShellFoldersAreTheExistingFoldersWithoutTrailingSeparator) {
    struct Case {
        ShellFolder folder;
        const char* variable;  // the environment variable that names the same folder
        const char* suffix;
    };
    const Case cases[] = {
        {ShellFolder::AppData, "APPDATA", ""},
        {ShellFolder::LocalAppData, "LOCALAPPDATA", ""},
        {ShellFolder::CommonDesktop, "PUBLIC", "\\Desktop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        const std::string path = System().ShellFolderPath(c.folder);
        ASSERT_FALSE(path.empty());
        EXPECT_NE(path.back(), '\\');
        EXPECT_TRUE(IsFolder(path)) << path;
        const std::string expected = Environment(c.variable);
        // An unset variable stops the test here instead of leaving only the suffix to compare
        // with.
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(SameText(path, expected + c.suffix)) << path << " vs " << expected;
    }
}

TEST_F(SystemTest, UnknownShellFolderGivesEmptyPath) {
    EXPECT_EQ(System().ShellFolderPath(static_cast<ShellFolder>(0x7F)), "");
}

TEST_F(SystemTest, TempPathIsAnExistingFolderWithTrailingSeparator) {
    const std::string path = System().TempPath();
    // The shortest full path is a drive root such as "C:\", three characters.
    ASSERT_GE(path.size(), 3u);
    EXPECT_EQ(path.back(), '\\');
    EXPECT_TRUE(IsFolder(path)) << path;
}

// The temporary folder comes from TMP. Windows caps its length near MAX_PATH (Wine
// below it); a longer setting must give the whole path or nothing, never a cut one.
TEST_F(SystemTest, TempPathIsReadWholeOrNotAtAll) {
    const std::string saved = Environment("TMP");
    struct Case {
        size_t length;  // of the folder with its trailing separator
        bool mustFit;
    };
    for (const Case c : {Case{20, true}, Case{200, true}, Case{259, true}, Case{260, false},
                         Case{261, false}, Case{262, false}, Case{400, false}}) {
        SCOPED_TRACE(c.length);
        // The 4 stands for "C:\" and the separator added later: for 20 this gives 3 + 16 = 19
        // characters, and 20 with the backslash.
        const std::string folder = "C:\\" + std::string(c.length - 4, 't');
        ASSERT_TRUE(SetEnvironmentVariableA("TMP", folder.c_str()));
        const std::string path = System().TempPath();
        // Where the path need not fit, an empty answer passes, but any other answer must be
        // complete.
        if (c.mustFit || !path.empty()) {
            EXPECT_EQ(path, folder + "\\");
        }
    }
    // Null removes the variable, which restores the state in which TMP was not set.
    SetEnvironmentVariableA("TMP", saved.empty() ? nullptr : saved.c_str());
}

TEST_F(SystemTest, ComputerAndUserNamesMatchTheEnvironment) {
    const std::string computer = System().ComputerName();
    ASSERT_FALSE(computer.empty());
    EXPECT_TRUE(SameText(computer, Environment("COMPUTERNAME"))) << computer;

    const auto workstation = System().Workstation();
    ASSERT_TRUE(workstation.has_value());
    EXPECT_TRUE(SameText(workstation->computerName, computer)) << workstation->computerName;
    EXPECT_FALSE(workstation->lanGroup.empty());

    const std::string user = System().UserName();
    ASSERT_FALSE(user.empty());
    // The name must come without a domain or machine prefix.
    EXPECT_EQ(user.find('\\'), std::string::npos);
    EXPECT_TRUE(SameText(user, Environment("USERNAME"))) << user;
}

TEST_F(SystemTest, ProgramPathIsTheFullPathOfThisProgram) {
    const std::string path = System().ProgramPath();
    const std::string name = "\\win32_tests.exe";
    // Keeps the subtraction below from wrapping round on a short path.
    ASSERT_GT(path.size(), name.size());
    EXPECT_TRUE(SameText(path.substr(path.size() - name.size()), name)) << path;
    // Skips the drive letter, which may be any.
    EXPECT_EQ(path.substr(1, 2), ":\\") << path;
    const DWORD attributes = GetFileAttributesW(FromUtf8(path).c_str());
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace
