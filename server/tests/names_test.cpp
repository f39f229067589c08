#include "names.h"

#include <gtest/gtest.h>

namespace mv::server {
namespace {

TEST(ServerNamesTest, FileNamesAreReducedToAPlainName) {
    const struct {
        std::string sent, plain;
    } cases[] = {
        {"LAPTOP-1_20261215.log", "LAPTOP-1_20261215.log"},
        {"..\\..\\x", "x"},
        {"../../etc/passwd", "passwd"},
        {"C:\\Program Files\\Morvane\\log\\a.json", "a.json"},
        {"..", ""},
        {".", ""},
        {"a/", ""},
        {"..\\..", ""},
        {"   ", ""},
        {"report.json. . ", "report.json"},
        {"  lead.txt", "lead.txt"},
        {"a<b>c:d\"e|f?g*h.txt", "a_b_c_d_e_f_g_h.txt"},
        {std::string("tab\there\x01.log"), "tab_here_.log"},
        {"CON", "_CON"},
        {"nul.txt", "_nul.txt"},
        {"com1.log", "_com1.log"},
        {"console.log", "console.log"},
        {"com10.log", "com10.log"},
        {"CONIN$", "_CONIN$"},
        {"conout$.txt", "_conout$.txt"},
        {"COM\xC2\xB9.log", "_COM\xC2\xB9.log"},  // superscript one, UTF-8
        {"COM\xB9.log", "_COM\xC2\xB9.log"},      // and in Windows-1252
        {"LPT\xC2\xB2", "_LPT\xC2\xB2"},
        {"aux .log", "_aux .log"},
        {"CONIN.log", "CONIN.log"},
        // A right-to-left override would show "report\u202Egpj.exe" as "reportexe.jpg".
        {"report\xE2\x80\xAEgpj.exe", "reportgpj.exe"},
        {"\xE2\x81\xA6"
         "a\xE2\x81\xA9\xE2\x80\x8E.log",
         "a.log"},
        {"\xE2\x80\xAE", ""},
        {"caf\xe9.txt", "caf\xc3\xa9.txt"},      // Windows-1252 becomes UTF-8
        {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},  // UTF-8 stays
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlainFileName(c.sent), c.plain) << c.sent;
}

TEST(ServerNamesTest, NamesWithAParentFolderPartTryToLeaveTheirFolder) {
    const struct {
        const char* sent;
        bool leaves;
    } cases[] = {
        {"..", true},
        {"..\\..\\x", true},
        {"../../etc/passwd", true},
        {"logs/../x.log", true},
        {"C:\\logs\\..\\x.log", true},
        {"logs\\..", true},
        {"a/..\\b", true},
        {"x.log", false},
        {"C:\\logs\\x.log", false},
        {"/var/log/x.log", false},
        {"..x.log", false},
        {"x..log", false},
        {"...\\x.log", false},  // three dots are a name, not the parent folder
        {".\\x.log", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LeavesItsFolder(c.sent), c.leaves) << c.sent;
}

TEST(ServerNamesTest, LongNamesAreCutOnACharacterKeepingTheExtension) {
    std::string name;
    for (int i = 0; i < 150; ++i)
        name += "\xc3\xa9";  // two bytes each
    const std::string plain = PlainFileName(name + ".log");
    EXPECT_LE(plain.size(), 200u);
    EXPECT_TRUE(plain.ends_with("\xc3\xa9.log")) << plain;
}

TEST(ServerNamesTest, SameNamesInAnyCaseGetANumber) {
    std::set<std::string> taken;
    EXPECT_EQ(UniqueName("x.log", taken), "x.log");
    EXPECT_EQ(UniqueName("X.LOG", taken), "X (2).LOG");
    EXPECT_EQ(UniqueName("x (2).log", taken), "x (2) (2).log");
    EXPECT_EQ(UniqueName("x.log", taken), "x (3).log");
    EXPECT_EQ(UniqueName("README", taken), "README");
    EXPECT_EQ(UniqueName("README", taken), "README (2)");
    EXPECT_EQ(UniqueName(".address", taken), ".address");
    EXPECT_EQ(UniqueName(".address", taken), ".address (2)");
}

TEST(ServerNamesTest, UserAgentFields) {
    const AgentFields full = ParseUserAgent("Brevold;1.0.21.3;LAPTOP-7;141503");
    EXPECT_EQ(full.program, "Brevold");
    EXPECT_EQ(full.version, "1.0.21.3");
    EXPECT_EQ(full.computer, "LAPTOP-7");
    EXPECT_EQ(full.time, "141503");
    const AgentFields other = ParseUserAgent("curl/7.88.1");
    EXPECT_EQ(other.program, "curl/7.88.1");
    EXPECT_EQ(other.version, "");
    EXPECT_EQ(other.computer, "");
    EXPECT_EQ(ParseUserAgent("Brevold;1.0;PC;1;2").time, "1;2");
}

}  // namespace
}  // namespace mv::server
