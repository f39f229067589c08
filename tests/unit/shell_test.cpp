// The simulated laptop's shell: what opening a program or address answers, code
// signatures from the profile, and shell-link files in the published format, checked
// with an independent reader (lnkinfo) where it is installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/shell.h"
#include "platform/sim/shell_link.h"
#include "sim_laptop.h"

namespace {

namespace fs = std::filesystem;
using mv::platform::ShellLinkSpec;
using mv::platform::SignatureState;

constexpr const char* kShellProfile = R"({
  "identity": {"computerName": "PC-01", "userName": "jan"},
  "shell": [
    {"verb": "open", "target": "https://diagnose.example.nl/help"},
    {"verb": "runas", "target": "C:\\Program Files (x86)\\KVX Morvane\\Tazmolt.exe", "result": 5},
    {"verb": "open", "target": "intunemanagementextension://*", "result": 33},
    {"verb": "open", "target": "https://*", "result": 50}
  ],
  "files": [
    {"path": "C:\\Installers\\good.exe", "signature": "valid"},
    {"path": "C:\\Installers\\tampered.exe", "signature": "invalid"},
    {"path": "C:\\Installers\\plain.exe", "signature": "unsigned"},
    {"path": "C:\\Installers\\unknown.exe", "signature": "none"},
    {"path": "C:\\Installers\\later.exe", "signature": "valid"},
    {"path": "C:\\Program Files\\Browser\\browser.exe", "content": "MZ"}
  ]
})";

// Asks for the current platform at each call and keeps no reference, because each test sets up its
// own laptop. Build the laptop first.
mv::platform::IShell& Shell() {
    return *mv::platform::Current().shell;
}

TEST(SimShellTest, ShellExecuteAnswersFromTheFirstMatchingRule) {
    mv::test::SimLaptop laptop(kShellProfile);
    struct Case {
        const char* verb;
        const char* target;
        int result;
    };
    const Case cases[] = {
        {"open", "https://diagnose.example.nl/help", 42},  // default result
        {"OPEN", "HTTPS://DIAGNOSE.EXAMPLE.NL/HELP", 42},  // verb and letters ignore case
        {"", "https://diagnose.example.nl/help", 42},      // the default verb is open
        {"runas", "C:\\Program Files (x86)\\KVX Morvane\\Tazmolt.exe", 5},
        {"open", "C:\\Program Files (x86)\\KVX Morvane\\Tazmolt.exe", 2},  // other verb
        {"open", "intunemanagementextension://syncapp", 33},
        {"open", "intunemanagementextension://", 33},  // the prefix alone matches
        {"open", "https://elsewhere.example.org/", 50},
        {"runas", "https://elsewhere.example.org/", 2},
        {"open", "intunemanagementextension:/", 2},  // shorter than the prefix
        {"open", "C:\\Windows\\notepad.exe", 2},
    };
    std::vector<std::string> observed;  // what the observer saw, as each call was made
    // The observer runs during ShellExecute, with the result already decided, so the loop can
    // check its newest entry right after each call.
    laptop.machine->shell().SetObserver([&](const mv::sim::SimShell::Call& call) {
        observed.push_back(call.target + " " + std::to_string(call.result));
    });
    for (const auto& c : cases) {
        EXPECT_EQ(Shell().ShellExecute(c.verb, c.target, "p"), c.result)
            << c.verb << " " << c.target;
        ASSERT_FALSE(observed.empty());
        EXPECT_EQ(observed.back(), std::string(c.target) + " " + std::to_string(c.result));
    }
    // Calls that found no rule are recorded as well, so the list is as long as the table.
    const auto& calls = laptop.machine->shell().calls();
    ASSERT_EQ(calls.size(), std::size(cases));
    EXPECT_EQ(observed.size(), std::size(cases));
    // Index 3 is the runas row of the table; inserting a row above it shifts these checks.
    EXPECT_EQ(calls[3].verb, "runas");
    EXPECT_EQ(calls[3].target, "C:\\Program Files (x86)\\KVX Morvane\\Tazmolt.exe");
    EXPECT_EQ(calls[3].params, "p");
    EXPECT_EQ(calls[3].result, 5);
}

TEST(SimShellTest, WithoutRulesNothingOpens) {
    mv::test::SimLaptop laptop;
    EXPECT_EQ(Shell().ShellExecute("open", "https://example.org/", ""), 2);
    // The call is kept even though nothing was opened.
    ASSERT_EQ(laptop.machine->shell().calls().size(), 1u);
}

TEST(SimShellTest, SignaturesComeFromTheProfileFiles) {
    mv::test::SimLaptop laptop(kShellProfile);
    // Both changes are made after the laptop has read its profile. A listed file that is gone must
    // be Missing despite its "valid" entry, and a new file without an entry must be Unsigned.
    fs::remove(laptop.Native("C:\\Installers\\later.exe"));
    std::ofstream(laptop.Native("C:\\Installers\\download.exe")) << "MZ";
    struct Case {
        const char* path;
        SignatureState state;
    };
    // The second path names the first file in another way: "sub\.." cancels out and letter case is
    // ignored, so the profile entry must still be found.
    const Case cases[] = {
        {"C:\\Installers\\good.exe", SignatureState::Valid},
        {"c:\\installers\\sub\\..\\GOOD.EXE", SignatureState::Valid},  // same file
        {"C:\\Installers\\tampered.exe", SignatureState::Invalid},
        {"C:\\Installers\\plain.exe", SignatureState::Unsigned},
        {"C:\\Installers\\unknown.exe", SignatureState::Unsigned},   // "none"
        {"C:\\Installers\\download.exe", SignatureState::Unsigned},  // written at run time
        {"C:\\Installers\\later.exe", SignatureState::Missing},      // listed, but gone
        {"C:\\Installers\\never.exe", SignatureState::Missing},
        {"C:\\Installers", SignatureState::Missing},  // a folder is no program file
    };
    for (const auto& c : cases)
        EXPECT_EQ(Shell().VerifySignature(c.path), c.state) << c.path;
}

// Shared by several tests. The quotes and the ampersand in the arguments have to survive
// unchanged, and the target exists in kShellProfile.
const ShellLinkSpec kBrowserLink = {
    "C:\\Program Files\\Browser\\browser.exe", "--kiosk https://exam.example.nl/?a=1&b=\"2\"",
    "C:\\Program Files\\Browser\\", "C:\\Program Files\\Browser\\browser.exe", 0};

TEST(SimShellTest, ShellLinkIsWrittenAndReadBack) {
    mv::test::SimLaptop laptop(kShellProfile);
    // All of these are written to the same path, one after another, so a short link following a
    // longer one also shows that nothing of the old file is left.
    const ShellLinkSpec links[] = {
        kBrowserLink,
        // Letters beyond ASCII and the code page, and a negative icon index.
        {"C:\\Programme\\Prüfung €\\app.exe", "über ✓ 𝄞", "C:\\Programme\\Prüfung €\\",
         "C:\\Windows\\System32\\shell32.dll", -3},
        {"\\\\server\\share\\tools\\app.exe", "", "\\\\server\\share\\tools\\", "", 0},
        {"\\\\server\\share", "", "", "", 0},
        {"app.exe", "/x", "", "", 7},  // neither on a drive nor on a share
        {"C:\\Tools\\app.exe", "", "", "", 0},
    };
    const std::string linkPath = "C:\\Users\\Public\\Desktop\\Browser.lnk";
    // CreateShellLink does not make the folder itself; without this line every link would be
    // refused.
    fs::create_directories(laptop.Native("C:\\Users\\Public\\Desktop"));
    for (const auto& link : links) {
        ASSERT_TRUE(Shell().CreateShellLink(link, linkPath)) << link.target;
        const auto back = Shell().ReadShellLink(linkPath);
        ASSERT_TRUE(back.has_value()) << link.target;
        // Compares the complete spec, so the empty fields and the icon indexes -3 and 7 must come
        // back exactly too.
        EXPECT_EQ(*back, link) << link.target;
    }
}

TEST(SimShellTest, ShellLinkNeedsItsFolderAndReplacesAnOldFile) {
    mv::test::SimLaptop laptop(kShellProfile);
    EXPECT_FALSE(Shell().CreateShellLink(kBrowserLink, "C:\\No Such Folder\\Browser.lnk"));
    // The refused call must not leave a new folder behind.
    EXPECT_FALSE(fs::exists(laptop.Native("C:\\No Such Folder")));

    // A folder already has the link's name, so no file can be written there. This line also
    // creates C:\Desk, which the next step needs.
    fs::create_directories(laptop.Native("C:\\Desk\\Folder.lnk"));
    EXPECT_FALSE(Shell().CreateShellLink(kBrowserLink, "C:\\Desk\\Folder.lnk"));

    const fs::path old = laptop.Native("C:\\Desk\\Browser.lnk");
    // The old file is made much larger than a link. A size below 5000 afterwards proves it was
    // replaced and not just overwritten at its start.
    std::ofstream(old) << std::string(5000, 'x');
    ASSERT_TRUE(Shell().CreateShellLink(kBrowserLink, "C:\\Desk\\Browser.lnk"));
    EXPECT_LT(fs::file_size(old), 5000u);
    EXPECT_EQ(Shell().ReadShellLink("c:\\desk\\BROWSER.LNK"), kBrowserLink);
}

TEST(SimShellTest, ReadingSomethingElseGivesNothing) {
    mv::test::SimLaptop laptop(kShellProfile);
    // Stands in for the code page conversion in both directions. Passing the text through is
    // enough because kBrowserLink is plain ASCII.
    const auto noAnsi = [](std::string_view text) { return std::string(text); };
    EXPECT_FALSE(Shell().ReadShellLink("C:\\Desk\\missing.lnk"));
    EXPECT_FALSE(Shell().ReadShellLink("C:\\Program Files\\Browser\\browser.exe"));
    EXPECT_FALSE(Shell().ReadShellLink("C:\\Program Files\\Browser"));

    // Every cut-short copy of a real link is refused, never read past its end.
    const auto bytes = mv::sim::EncodeShellLink(kBrowserLink, {}, noAnsi);
    ASSERT_TRUE(bytes);
    // The format ends with a four-byte terminal block, so the longest copy tried is five bytes
    // short. Adding 4 on the left also avoids an unsigned subtraction.
    for (std::size_t n = 0; n + 4 < bytes->size(); ++n) {
        EXPECT_FALSE(mv::sim::DecodeShellLink(bytes->substr(0, n), noAnsi)) << n;
    }
    // The header's class identifier must be the shell link's.
    std::string other = *bytes;
    // The identifier follows the four-byte header size, so this is its first byte. The rest of the
    // link is still intact, so only this change can cause the refusal.
    other[4] = 0x02;
    EXPECT_FALSE(mv::sim::DecodeShellLink(other, noAnsi));
}

TEST(SimShellTest, TextsTooLongForTheFormatAreRefused) {
    mv::test::SimLaptop laptop(kShellProfile);
    ShellLinkSpec link = kBrowserLink;
    // The format counts a text's characters in 16 bits, so 65535 is the most it can hold; this is
    // one more.
    link.arguments.assign(0x10000, 'a');
    EXPECT_FALSE(Shell().CreateShellLink(link, "C:\\Users\\jan\\Desktop\\Long.lnk"));
    // Now exactly 65535, the longest text allowed, which must be written and read back whole.
    link.arguments.resize(0xFFFF);
    fs::create_directories(laptop.Native("C:\\Users\\jan\\Desktop"));
    ASSERT_TRUE(Shell().CreateShellLink(link, "C:\\Users\\jan\\Desktop\\Long.lnk"));
    EXPECT_EQ(Shell().ReadShellLink("C:\\Users\\jan\\Desktop\\Long.lnk"), link);
}

// Returns what lnkinfo prints, errors included. The path stands in single quotes for the shell, so
// it must not contain one itself.
std::string RunLnkinfo(const fs::path& file) {
    std::string output;
    const std::string command = "lnkinfo '" + file.string() + "' 2>&1";
    // If the command cannot be started the result is an empty string, and the searches in the test
    // then fail.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        // The buffer is not ended by a zero byte, so exactly the n bytes read are appended; a
        // count of 0 ends the loop.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

TEST(SimShellTest, LnkinfoReadsTheLink) {
    // The shell's own lookup returns nonzero when the tool is absent. The test is then skipped, so
    // machines without it still pass.
    if (std::system("command -v lnkinfo >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "lnkinfo is not installed (Debian package liblnk-utils)";
    mv::test::SimLaptop laptop(kShellProfile);
    fs::create_directories(laptop.Native("C:\\Users\\Public\\Desktop"));
    ShellLinkSpec link = kBrowserLink;
    // The ü checks that an independent reader, and not just this code's own, gets letters beyond
    // ASCII right.
    link.arguments = "--kiosk https://exam.example.nl/Prüfung";
    ASSERT_TRUE(Shell().CreateShellLink(link, "C:\\Users\\Public\\Desktop\\Browser.lnk"));

    const std::string info = RunLnkinfo(laptop.Native("C:\\Users\\Public\\Desktop\\Browser.lnk"));
    // The tabs are part of lnkinfo's own layout, so these searches depend on its exact output
    // format; the full output is shown when one fails.
    EXPECT_NE(info.find("Local path\t\t\t: C:\\Program Files\\Browser\\browser.exe"),
              std::string::npos)
        << info;
    EXPECT_NE(info.find("Working directory\t\t: C:\\Program Files\\Browser\\"), std::string::npos)
        << info;
    EXPECT_NE(info.find("Command line arguments\t\t: --kiosk https://exam.example.nl/Prüfung"),
              std::string::npos)
        << info;
    EXPECT_NE(info.find("Icon location\t\t\t: C:\\Program Files\\Browser\\browser.exe"),
              std::string::npos)
        << info;
    // The header's size of the target: browser.exe holds two bytes.
    EXPECT_NE(info.find("File size\t\t\t: 2 bytes"), std::string::npos) << info;
}

}  // namespace
