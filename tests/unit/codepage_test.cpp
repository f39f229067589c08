/*
 * Checks the conversion between 8-bit code pages and UTF-8 in both directions, together with the
 * validity test for UTF-8. Each test feeds literal bytes to the two converters and compares exact
 * results, and no state is shared between tests. Pages 1252, 850 and 437 must map all 256 bytes,
 * 65001 is UTF-8 itself, and the other pages tried behave as ASCII. Input that cannot be converted
 * is replaced, with U+FFFD in UTF-8 and with a question mark in an 8-bit page.
 */
#include "core/codepage.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/utf8.h"

namespace {

using mv::CodePageToUtf8;
using mv::IsValidUtf8;
using mv::Utf8ToCodePage;

const std::string kFffd = "\xEF\xBF\xBD";

std::string AllBytes() {
    std::string bytes;
    // The counter is an int because a char cannot hold 256, so the loop would not end. The first
    // byte is NUL, so the result must be handled by its length.
    for (int b = 0; b < 256; ++b) {
        bytes += static_cast<char>(b);
    }
    return bytes;
}

TEST(CodePage, EveryByteOfEachTablePageRoundTripsThroughDistinctCharacters) {
    const std::string bytes = AllBytes();
    for (const unsigned page : {1252u, 850u, 437u}) {
        SCOPED_TRACE(page);
        const std::string utf8 = CodePageToUtf8(page, bytes);
        // The text is well-formed UTF-8: decoding it as UTF-8 changes nothing.
        EXPECT_EQ(CodePageToUtf8(65001, utf8), utf8);
        // This needs a table without holes or doubles: two bytes that shared a character could not
        // both come back.
        EXPECT_EQ(Utf8ToCodePage(page, utf8), bytes);
        // Each byte on its own gives a different character.
        std::set<std::string> seen;
        for (const char c : bytes) {
            seen.insert(CodePageToUtf8(page, std::string(1, c)));
        }
        EXPECT_EQ(seen.size(), 256u);
    }
}

// One character can sit at different bytes, and one byte can mean different characters: é is 0xE9
// in 1252 but 0x82 in 850 and 437, while 0xB5 is Á in 850 and ╡ in 437. Swapped tables would fail
// here.
TEST(CodePage, TableCharactersMapBothWays) {
    struct Case {
        unsigned page;
        std::string byte;
        std::string utf8;
    };
    const std::vector<Case> cases = {
        {1252, "\xE9", "é"},
        {1252, "\x80", "€"},
        {1252, "\xDF", "ß"},
        {1252, "\xFF", "ÿ"},
        {1252, "\x9F", "Ÿ"},
        {1252, "\x85", "…"},
        // The five bytes Windows leaves undefined stand for the C1 controls.
        {1252, "\x81", "\xC2\x81"},
        {1252, "\x8D", "\xC2\x8D"},
        {1252, "\x8F", "\xC2\x8F"},
        {1252, "\x90", "\xC2\x90"},
        {1252, "\x9D", "\xC2\x9D"},
        {850, "\x82", "é"},
        {850, "\xE1", "ß"},
        {850, "\x98", "ÿ"},
        {850, "\xBD", "¢"},
        {850, "\xD5", "ı"},
        {850, "\xB5", "Á"},
        {850, "\xC9", "╔"},
        {850, "\xCD", "═"},
        {850, "\xBB", "╗"},
        {850, "\xB3", "│"},
        {850, "\xDB", "█"},
        {437, "\x82", "é"},
        {437, "\xE1", "ß"},
        {437, "\x98", "ÿ"},
        {437, "\x9B", "¢"},
        {437, "\xB5", "╡"},
        {437, "\xC9", "╔"},
        {437, "\xCD", "═"},
        {437, "\xBA", "║"},
        {437, "\xDA", "┌"},
        {437, "\xB0", "░"},
        {437, "\xE3", "π"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.page) + " " + c.utf8);
        EXPECT_EQ(CodePageToUtf8(c.page, c.byte), c.utf8);
        EXPECT_EQ(Utf8ToCodePage(c.page, c.utf8), c.byte);
    }
    // The expected literal is split after \xDF because a hex escape takes in every hex digit that
    // follows, and the e would become part of it. The same holds for \xBA before the a below.
    EXPECT_EQ(Utf8ToCodePage(1252, "Café Größe 5€"),
              "Caf\xE9 Gr\xF6\xDF"
              "e 5\x80");
    EXPECT_EQ(CodePageToUtf8(437,
                             "\xC9\xCD\xBB\n\xBA"
                             "a\xBA"),
              "╔═╗\n║a║");
}

TEST(CodePage, CharactersThePageLacksBecomeOneQuestionMarkEach) {
    struct Case {
        unsigned page;
        std::string utf8;
        std::string expected;
    };
    // The count goes by character, not by byte: the four UTF-8 bytes of the emoji in "x😀y" become
    // a single question mark.
    const std::vector<Case> cases = {
        {850, "a€b", "a?b"},       {437, "€", "?"},      {437, "ı", "?"}, {1252, "╔═╗", "???"},
        {1252, "日本", "??"},      {1252, "x😀y", "x?y"}, {850, "Ω", "?"}, {20127, "é", "?"},
        {20127, "naïve", "na?ve"}, {1250, "ß€", "??"},  // a page without a table is treated as
                                                        // ASCII
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.page) + " " + c.utf8);
        EXPECT_EQ(Utf8ToCodePage(c.page, c.utf8), c.expected);
    }
}

TEST(CodePage, AsciiAndUnknownPagesKeepSevenBitTextAndReplaceHighBytes) {
    for (const unsigned page : {20127u, 1250u, 0u}) {
        SCOPED_TRACE(page);
        std::string ascii;
        for (int b = 0; b < 128; ++b) {
            ascii += static_cast<char>(b);
        }
        EXPECT_EQ(CodePageToUtf8(page, ascii), ascii);
        EXPECT_EQ(Utf8ToCodePage(page, ascii), ascii);
        // 0xE9 is outside ASCII and becomes one U+FFFD, while its neighbours stay. Page 0 is
        // treated the same way and does not stand for a system default.
        EXPECT_EQ(CodePageToUtf8(page, "a\xE9z"), "a" + kFffd + "z");
    }
}

TEST(CodePage, Utf8PageKeepsWellFormedTextUnchanged) {
    // The NUL is added as a char, since a literal converted to std::string would end at it.
    const std::string text = std::string("plain, é, €, ╔, 日本, 😀, nul:") + '\0' + "end";
    EXPECT_EQ(Utf8ToCodePage(65001, text), text);
    EXPECT_EQ(CodePageToUtf8(65001, text), text);
    // The highest code point and the ones on either side of the surrogate block.
    const std::string edges = "\xF4\x8F\xBF\xBF\xED\x9F\xBF\xEE\x80\x80";
    // These are U+10FFFF, U+D7FF and U+E000, so a range check that is off by one would replace one
    // of them.
    EXPECT_EQ(CodePageToUtf8(65001, edges), edges);
}

// Bytes that could still begin a valid character are replaced together, others one by one. E2 82
// before z gives one mark because only the third byte is lacking. E0 80 AF gives three, because 80
// may not follow E0 and neither 80 nor AF can start a character.
TEST(CodePage, MalformedUtf8IsReplacedPerBadSequence) {
    struct Case {
        std::string name;
        std::string input;
        std::string as1252;
        std::string asUtf8;
    };
    const std::string r = kFffd;
    const std::vector<Case> cases = {
        {"lone continuation", "a\x80z", "a?z", "a" + r + "z"},
        {"truncated at end", "a\xC3", "a?", "a" + r},
        {"truncated three-byte", "\xE2\x82z", "?z", r + "z"},
        {"lead then ASCII", "\xC3(", "?(", r + "("},
        {"never-valid bytes", "\xC0\xC1\xF5\xFF", "????", r + r + r + r},
        {"overlong slash", "\xC0\xAF", "??", r + r},
        {"overlong three-byte", "\xE0\x80\xAF", "???", r + r + r},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", "????", r + r + r + r},
        {"surrogate", "\xED\xA0\x80", "???", r + r + r},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "????", r + r + r + r},
        {"bad byte starts next", "\xE2\x82\xC3\xA9", "?\xE9", r + "é"},
        {"valid after invalid", "\xFF\xE2\x82\xAC", "?\x80", r + "€"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8ToCodePage(1252, c.input), c.as1252);
        EXPECT_EQ(Utf8ToCodePage(65001, c.input), c.asUtf8);
        EXPECT_EQ(CodePageToUtf8(65001, c.input), c.asUtf8);
        EXPECT_FALSE(IsValidUtf8(c.input));
    }
}

TEST(CodePage, AnyByteSequenceDecodesToWellFormedUtf8) {
    // Every one- and two-byte sequence, and every lead byte followed by each truncated
    // or damaged tail: the UTF-8 result is always well-formed, so decoding it again
    // leaves it unchanged, and the 8-bit result never has more bytes than the input.
    std::vector<std::string> inputs;
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            inputs.push_back({static_cast<char>(a), static_cast<char>(b)});
        }
        for (const char* tail : {"\x80\x80", "\xBF\xBF\xBF", "\x90\x80", "\xA0\x80\x80"}) {
            // With these tails some inputs become complete characters, such as F0 BF BF BF, and
            // others stay broken, so both outcomes of the validity test occur.
            inputs.push_back(static_cast<char>(a) + std::string(tail));
        }
    }
    for (const auto& in : inputs) {
        const std::string out = CodePageToUtf8(65001, in);
        ASSERT_EQ(CodePageToUtf8(65001, out), out);
        // Well-formed exactly when decoding changes nothing.
        ASSERT_TRUE(IsValidUtf8(out));
        ASSERT_EQ(IsValidUtf8(in), out == in) << ::testing::PrintToString(in);
        ASSERT_EQ(Utf8ToCodePage(65001, in), out);
        for (const unsigned page : {1252u, 850u, 437u, 20127u}) {
            // This holds because a character or a bad sequence takes at least one input byte and
            // gives exactly one output byte.
            ASSERT_LE(Utf8ToCodePage(page, in).size(), in.size());
        }
    }
}

TEST(CodePage, SupportedPages) {
    for (const unsigned page : {1252u, 850u, 437u, 65001u}) {
        EXPECT_TRUE(mv::IsSupportedCodePage(page)) << page;
    }
    // 20127 converts as ASCII in the tests above and still counts as unsupported, so a working
    // conversion does not prove support.
    for (const unsigned page : {0u, 20127u, 1250u, 858u, 65000u}) {
        EXPECT_FALSE(mv::IsSupportedCodePage(page)) << page;
    }
}

}  // namespace
