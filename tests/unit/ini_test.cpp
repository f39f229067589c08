/*
 * Checks how TIniFile reads INI text handed to it as a string, with no file involved. Most tests
 * walk a table: each row builds its own object, asks for one value and compares the result, which
 * is the caller's default when the value is missing or unusable. Text reading comes first because
 * the numbers build on its trimming and quote removal, and the booleans build on the numbers. The
 * last tests cover which names count as present, random bytes and a very long section.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "core/ini.h"

namespace mv {
namespace {

// Passed as the default, so that a key that is missing can be told from one that is present but
// empty; no table row has this text as a real value.
constexpr const char* kAbsent = "<default>";

// Builds the long inputs. The space is reserved up front, so a million short pieces do not make
// the string grow step by step.
std::string Repeat(std::string_view piece, std::size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        text.append(piece);
    return text;
}

TEST(IniFile, ReadsTextValuesByTheProfileRules) {
    struct Case {
        const char* name;
        // A std::string and not a C string, because one row has a NUL in the middle of its text.
        std::string text;
        const char* section;
        const char* key;
        std::string value;  // kAbsent: the default came back
    };
    // A value is trimmed first, then cut to 2047 characters. With 50 blanks before 2100 letters,
    // cutting first would leave 1997 letters instead of 2047. The limit counts characters, not
    // bytes: 2047 two-byte letters are kept as 4094 bytes. Of several sections with one name the
    // first alone is searched, so a key that stands in the second is absent. The length 14 in the
    // NUL row is the full text, including what follows the NUL.
    const Case cases[] = {
        {"plain", "[diagnose]\r\nVersion=1.0.21.3\r\n", "diagnose", "Version", "1.0.21.3"},
        {"names without regard to case", "[DIAGNOSE]\r\nversion=x\r\n", "Diagnose", "VERSION", "x"},
        {"absent key", "[s]\r\nk=v\r\n", "s", "other", kAbsent},
        {"absent section", "[s]\r\nk=v\r\n", "t", "k", kAbsent},
        {"key of another section", "[a]\r\nk=v\r\n[b]\r\nj=w\r\n", "b", "k", kAbsent},
        {"key before any section", "k=v\r\n[s]\r\nj=w\r\n", "s", "k", kAbsent},
        {"empty value is empty", "[s]\r\nk=\r\n", "s", "k", ""},
        {"blank value is empty", "[s]\r\nk=  \t \r\n", "s", "k", ""},
        {"blanks around names and value", "[s]\r\n \t k \t= \t v w \t\r\n", "s", "k", "v w"},
        {"blanks inside the brackets", "[ s ]\r\nk=v\r\n", "s", "k", "v"},
        {"text after the bracket", "[s] note\r\nk=v\r\n", "s", "k", "v"},
        {"header without bracket", "[s\r\nk=v\r\n", "s", "k", "v"},
        {"first key wins", "[s]\r\nk=1\r\nK=2\r\n", "s", "k", "1"},
        {"first section wins", "[s]\r\nj=1\r\n[S]\r\nk=2\r\n", "s", "k", kAbsent},
        {"equals sign in the value", "[s]\r\nk=a=b%3D\r\n", "s", "k", "a=b%3D"},
        {"double quotes removed", "[s]\r\nk=\" v \"\r\n", "s", "k", " v "},
        {"single quotes removed", "[s]\r\nk='v'\r\n", "s", "k", "v"},
        {"mixed quotes kept", "[s]\r\nk=\"v'\r\n", "s", "k", "\"v'"},
        {"lone quote kept", "[s]\r\nk=\"\r\n", "s", "k", "\""},
        {"inner quotes kept", "[s]\r\nk=a \"b\"\r\n", "s", "k", "a \"b\""},
        {"comment line skipped", "[s]\r\n;k=1\r\nk=2\r\n", "s", "k", "2"},
        {"semicolon in a value kept", "[s]\r\nk=v ; note\r\n", "s", "k", "v ; note"},
        {"line without equals sign", "[s]\r\nk\r\nk=v\r\n", "s", "k", "v"},
        {"LF line ends", "[s]\nj=1\nk=v\n", "s", "k", "v"},
        {"CR line ends", "[s]\rj=1\rk=v", "s", "k", "v"},
        {"byte order mark skipped", "\xEF\xBB\xBF[s]\r\nk=v\r\n", "s", "k", "v"},
        {"NUL ends the value", std::string("[s]\r\nk=ab\0cd\r\n", 14), "s", "k", "ab"},
        {"value at the limit", "[s]\r\nk=" + Repeat("a", 2047), "s", "k", Repeat("a", 2047)},
        {"long value cut", "[s]\r\nk=" + Repeat("a", 3000) + "\r\nj=1", "s", "k",
         Repeat("a", 2047)},
        {"cut counts characters", "[s]\r\nk=" + Repeat("\xC3\xA9", 2100), "s", "k",
         Repeat("\xC3\xA9", 2047)},
        {"blanks trimmed before the cut", "[s]\r\nk=" + Repeat(" ", 50) + Repeat("b", 2100), "s",
         "k", Repeat("b", 2047)},
        {"empty text", "", "s", "k", kAbsent},
    };
    for (const auto& c : cases) {
        const TIniFile ini(c.text);
        EXPECT_EQ(ini.ReadString(c.section, c.key, kAbsent), c.value) << c.name;
    }
}

TEST(IniFile, ReadsIntegersInDecimalOrHexadecimal) {
    // A number that none of the valid rows yields, so a result of 42 can only be the default.
    constexpr std::int32_t kDefault = 42;
    struct Case {
        const char* value;
        std::int32_t expected;
    };
    // The whole value must be a number: "12abc" gives the default, not 12. Both $ and 0x mark
    // hexadecimal, while leading zeros do not mean octal. Decimal values have to fit the signed
    // 32-bit range, so 2147483648 gives the default. Hexadecimal ones may fill all 32 bits and are
    // taken as a bit pattern, so $FFFFFFFF is -1, and $100000000, one digit longer, gives the
    // default.
    const Case cases[] = {
        {"9", 9},
        {"0x9", 9},
        {"$9", 9},
        {"0X1f", 31},
        {"$fF", 255},
        {"0x0000000A", 10},
        {"007", 7},
        {"-5", -5},
        {"+5", 5},
        {"-$10", -16},
        {" 7 ", 7},
        {"\"5\"", 5},
        {"2147483647", std::numeric_limits<std::int32_t>::max()},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"$FFFFFFFF", -1},
        {"0x80000000", std::numeric_limits<std::int32_t>::min()},
        {"2147483648", kDefault},
        {"-2147483649", kDefault},
        {"$100000000", kDefault},
        {"99999999999999999999999", kDefault},
        {"", kDefault},
        {"0x", kDefault},
        {"$", kDefault},
        {"-", kDefault},
        {"1.5", kDefault},
        {"12abc", kDefault},
        {"1 2", kDefault},
        {"0xG", kDefault},
        {"x10", kDefault},
        {"0b1", kDefault},
        {"true", kDefault},
    };
    for (const auto& c : cases) {
        const TIniFile ini(std::string("[s]\r\nn=") + c.value + "\r\n");
        EXPECT_EQ(ini.ReadInteger("s", "n", kDefault), c.expected) << '"' << c.value << '"';
    }
    // A missing key ends in the same default as an unreadable value, so a caller cannot tell the
    // two apart by the result.
    EXPECT_EQ(TIniFile("[s]\r\n").ReadInteger("s", "n", kDefault), kDefault);
}

// A boolean is a number compared with zero, so -1 and $10 are true. Words are not numbers: "true"
// gives the default, which is false in its row.
TEST(IniFile, ReadsBooleansAsIntegers) {
    struct Case {
        const char* text;
        bool defaultValue;
        bool expected;
    };
    // The numeric rows use the opposite of the expected result as default, which proves that the
    // value was read and not the default returned.
    const Case cases[] = {
        {"[s]\r\nb=1", false, true},   {"[s]\r\nb=-1", false, true},
        {"[s]\r\nb=$10", false, true}, {"[s]\r\nb=0", true, false},
        {"[s]\r\nb=0x0", true, false}, {"[s]\r\nb=true", false, false},
        {"[s]\r\nb=yes", true, true},  {"[s]\r\nb=", false, false},
        {"[s]\r\n", true, true},       {"[s]\r\n", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TIniFile(c.text).ReadBool("s", "b", c.defaultValue), c.expected)
            << c.text << " with default " << c.defaultValue;
    }
}

TEST(IniFile, TellsWhichSectionsAndKeysExist) {
    // One section with an empty value, one holding just a comment, and one with a normal key, to
    // separate "no value" from "no key".
    const TIniFile ini(
        "[Browser]\r\nLabel=\r\n[Empty]\r\n; only a note\r\n[Spares]\r\nSendReport=1\r\n");
    EXPECT_TRUE(ini.SectionExists("browser"));
    EXPECT_TRUE(ini.SectionExists("SPARES"));
    // The profile functions list no keys for it, so a section without keys is absent.
    EXPECT_FALSE(ini.SectionExists("Empty"));
    EXPECT_FALSE(ini.SectionExists("diagnose"));
    EXPECT_TRUE(ini.ValueExists("Browser", "label"));  // present though empty
    EXPECT_FALSE(ini.ValueExists("Browser", "Name"));
    // The key exists in another section, so the search must stop at the end of the one asked for.
    EXPECT_FALSE(ini.ValueExists("Spares", "Label"));
    EXPECT_TRUE(ini.ValueExists("spares", "sendreport"));
}

TEST(IniFile, BinaryGarbageGivesDefaults) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(20240302);
    // One mebibyte of arbitrary bytes, NULs and stray line ends and brackets included. The reader
    // has to get through it without failing and find none of the names asked for.
    std::string garbage(1 << 20, '\0');
    for (char& c : garbage)
        c = static_cast<char>(random() & 0xFF);
    const TIniFile ini(garbage);
    EXPECT_EQ(ini.ReadString("diagnose", "Version", kAbsent), kAbsent);
    EXPECT_EQ(ini.ReadInteger("diagnose", "LogLevel", 1), 1);
    EXPECT_FALSE(ini.SectionExists("Browser"));
}

// The wanted key stands behind about 13 MB of repeated lines of 13 bytes each, so a limit on the
// size of a section or the number of its keys would show up here as the default.
TEST(IniFile, FindsAKeyAfterAMillionOthers) {
    const std::string text =
        "[Browser]\r\n" + Repeat("Other=value\r\n", 1'000'000) + "Name=Edge\r\n";
    const TIniFile ini(text);
    EXPECT_EQ(ini.ReadString("Browser", "Name", kAbsent), "Edge");
    // A million keys of the same name do not get in each other's way; one value comes back, as for
    // a single key.
    EXPECT_EQ(ini.ReadString("Browser", "Other", kAbsent), "value");
}

}  // namespace
}  // namespace mv
