#include <gtest/gtest.h>

#include "core/text.h"

namespace mv {
namespace {

// Windows compares names without regard to the case of ASCII letters only; the bytes of a
// UTF-8 sequence are never touched.
TEST(TextCase, MapsAsciiLettersOnly) {
    EXPECT_EQ(Upper("Café-ß 1a@[`{"), "CAFé-ß 1A@[`{");
    EXPECT_EQ(Lower("CAFÉ Zz@[`{"), "cafÉ zz@[`{");
}

TEST(TextCase, ComparesWithoutRegardToAsciiCase) {
    struct Case {
        const char* a;
        const char* b;
        bool same, starts, ends;
    };
    const Case cases[] = {
        {"S-1-5-32-544", "s-1-5-32-544", true, true, true},
        {"HTTPS://host", "https:", false, true, false},
        {"Link.LNK", ".lnk", false, false, true},
        {"Café", "CAFÉ", false, false, false},  // É is no ASCII letter
        {"abc", "abcd", false, false, false},
        {"", "", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(SameText(c.a, c.b), c.same);
        EXPECT_EQ(StartsText(c.a, c.b), c.starts);
        EXPECT_EQ(EndsText(c.a, c.b), c.ends);
    }
}

TEST(SplitLines, EndsLinesAtEveryBreakKind) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(SplitLines("a\r\nb\nc\rd"), (Lines{"a", "b", "c", "d"}));
    EXPECT_EQ(SplitLines("a\r\n"), (Lines{"a"}));  // no empty line after the last break
    EXPECT_EQ(SplitLines("a\r\n\r\nb"), (Lines{"a", "", "b"}));  // a blank line stays
    EXPECT_EQ(SplitLines("\n\r"), (Lines{"", ""}));              // LF then CR: two breaks
    EXPECT_EQ(SplitLines(""), Lines{});
}

TEST(Trim, RemovesSpacesAndControlCharactersAtBothEnds) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"   ", ""},
        {"\r\n202612140712\r\n", "202612140712"},
        {"\ta b\t", "a b"},
        {"x", "x"},
        {" caf\xC3\xA9 ", "caf\xC3\xA9"},
        {"\v\fkey = \x01", "key ="},
        {"a\x7F", "a\x7F"},
    };
    for (const auto& [text, trimmed] : cases) {
        EXPECT_EQ(Trim(text), trimmed) << text;
        EXPECT_EQ(TrimView(text), trimmed) << text;
    }
    // HTTP's white space is spaces and tabs only: a control character stays to be refused.
    EXPECT_EQ(TrimView(" \t\x01a\r\t ", IsHttpSpace), "\x01a\r");
}

}  // namespace
}  // namespace mv
