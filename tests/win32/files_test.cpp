// Windows paths handed to the standard library through IFiles::Native.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "platform/win32/win32_machine.h"

namespace {

using mv::platform::Current;
using mv::platform::win32::Win32Machine;

// The process ID in the names keeps test programs running at the same time from touching each
// other's files.
std::wstring Pid() {
    return std::to_wstring(GetCurrentProcessId());
}

TEST(FilesTest, NonAsciiFolderNamesReachTheFileSystemIntact) {
    Win32Machine machine;
    const std::string temp = Current().system->TempPath();
    // UTF-8 bytes of the name spelt in UTF-16 below, mixing Latin and Japanese letters so that a
    // detour through a Western code page would lose some.
    const std::string name = "M\xC3\xB8rv\xC3\xA5ne-\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88-" +
                             std::to_string(GetCurrentProcessId());
    const std::filesystem::path folder = Current().files->Native(temp + name);
    // Returns false when the folder already exists, so a leftover stops the test here.
    ASSERT_TRUE(std::filesystem::create_directory(folder));

    // Looked up with the name spelt in UTF-16 directly, not through the code under test.
    wchar_t wideTemp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, wideTemp), 0u);
    const std::wstring expected = std::wstring(wideTemp) + L"Mørvåne-テスト-" + Pid();
    const DWORD attributes = GetFileAttributesW(expected.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set and would pass the directory check below by
    // itself, so it is ruled out first.
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);

    std::filesystem::remove(folder);
    EXPECT_EQ(GetFileAttributesW(expected.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(FilesTest, RelativePathsStayRelativeToTheWorkingFolder) {
    Win32Machine machine;
    const std::string name = "morvane-relative-" + std::to_string(GetCurrentProcessId()) + ".txt";
    const std::filesystem::path native = Current().files->Native(name);
    EXPECT_TRUE(native.is_relative());
    {
        // The block closes the stream, so the file is written out and no longer open when it is
        // looked up and removed.
        std::ofstream out(native);
        out << "x";
    }
    wchar_t current[MAX_PATH + 1];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH + 1, current), 0u);
    std::wstring expected = current;
    // Only a drive's root comes back with a trailing backslash: "C:\" has one, "C:\work" needs one
    // added.
    if (expected.back() != L'\\')
        expected += L'\\';
    expected += L"morvane-relative-" + Pid() + L".txt";
    EXPECT_NE(GetFileAttributesW(expected.c_str()), INVALID_FILE_ATTRIBUTES);
    std::filesystem::remove(native);

    EXPECT_EQ(Current().files->Native("sub\\file.txt"), std::filesystem::path(L"sub\\file.txt"));
}

}  // namespace
