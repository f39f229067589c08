/*
 * Pins down a JSON value type together with its parser and serializer, mostly through tables of
 * inputs and exact results. Values are built in code or parsed from text, read through typed
 * getters and written out again, and many tests close the circle by parsing the output and
 * comparing it with the start. Wrong use of a value must give TypeError, malformed text ParseError
 * with a line and column, and a value that JSON cannot express std::invalid_argument. Truncated,
 * corrupted and very deeply nested documents check that bad input ends in a ParseError and nothing
 * else.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace mv::json {
namespace {

using namespace std::string_literals;

// Parses `text`, and on success checks that writing and reading the value back gives the same
// value. Any exception other than ParseError fails the test.
void expectParsesOrRejects(const std::string& text) {
    try {
        const Value v = parse(text);
        EXPECT_EQ(parse(serialize(v)), v) << "input: " << text;
    } catch (const ParseError&) {
    } catch (const std::exception& e) {
        // The std::invalid_argument that serialize throws for invalid UTF-8 ends up here too, so a
        // parser that lets such bytes into a string fails the test.
        ADD_FAILURE() << "unexpected exception '" << e.what() << "' for input: " << text;
    }
}

// A depth of 3 gives "[[[]]]": the innermost array is empty, and opening bracket number n stands
// in column n.
std::string nestedArrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// One sample for each type is asked every question. Its Type alone decides which queries must be
// true and which getters may be called without a TypeError.
TEST(JsonValue, TypeQueriesAndGettersRejectOtherTypes) {
    const std::pair<Value, Type> samples[] = {
        {Value(), Type::Null},           {Value(true), Type::Bool},
        {Value(-7), Type::Int},          {Value(2.5), Type::Float},
        {Value("text"), Type::String},   {Value::array(), Type::Array},
        {Value::object(), Type::Object},
    };
    for (const auto& [v, t] : samples) {
        SCOPED_TRACE(serialize(v));
        EXPECT_EQ(v.type(), t);
        EXPECT_EQ(v.isNull(), t == Type::Null);
        EXPECT_EQ(v.isBool(), t == Type::Bool);
        EXPECT_EQ(v.isInt(), t == Type::Int);
        EXPECT_EQ(v.isFloat(), t == Type::Float);
        // The one query that is true for two types; asNumber below is the matching getter. The Int
        // sample -7 thus allows asInt and asNumber, while the other getters throw.
        EXPECT_EQ(v.isNumber(), t == Type::Int || t == Type::Float);
        EXPECT_EQ(v.isString(), t == Type::String);
        EXPECT_EQ(v.isArray(), t == Type::Array);
        EXPECT_EQ(v.isObject(), t == Type::Object);

        // The getter is a generic parameter because each lambda passed in has its own type. It is
        // called inside the macro so that its exception is caught and judged there.
        auto check = [&](bool allowed, auto getter) {
            if (allowed) {
                EXPECT_NO_THROW(getter());
            } else {
                EXPECT_THROW(getter(), TypeError);
            }
        };
        check(t == Type::Bool, [&] { return v.asBool(); });
        check(t == Type::Int, [&] { return v.asInt(); });
        // asFloat is strict and throws for an Int. Code that accepts both kinds of number has to
        // use asNumber, which converts an Int to double.
        check(t == Type::Float, [&] { return v.asFloat(); });
        check(v.isNumber(), [&] { return v.asNumber(); });
        check(t == Type::String, [&] { return v.asString(); });
        // The exception is expected from items() itself; size() only gives the lambda a small
        // result to return.
        check(t == Type::Array, [&] { return v.items().size(); });
        check(t == Type::Object, [&] { return v.members().size(); });
    }
    EXPECT_EQ(Value(std::int64_t{-7}).asNumber(), -7.0);
}

TEST(JsonValue, ConstructorsPickTheExpectedType) {
    EXPECT_TRUE(Value(42).isInt());
    EXPECT_EQ(Value(42u).asInt(), 42);
    EXPECT_EQ(Value(std::int64_t{-1}).asInt(), -1);
    EXPECT_TRUE(Value(1.5f).isFloat());
    EXPECT_TRUE(Value(nullptr).isNull());
    EXPECT_EQ(Value("abc").asString(), "abc");  // a literal must not decay to bool
    EXPECT_EQ(Value(std::string_view("sv")).asString(), "sv");
    // The largest uint64 does not fit in a signed 64-bit integer, so it is stored as a Float and
    // rounded to 2^64 instead of wrapping to -1. The value 2^62 below fits and stays an Int.
    const auto big = std::numeric_limits<std::uint64_t>::max();
    ASSERT_TRUE(Value(big).isFloat());
    EXPECT_EQ(Value(big).asFloat(), static_cast<double>(big));
    EXPECT_EQ(Value(std::uint64_t{1} << 62).asInt(), std::int64_t{1} << 62);
}

TEST(JsonValue, BuildersKeepOrderAndDuplicates) {
    Value doc = Value::object();
    // add and push return the value they were called on, which makes chaining work; on a returned
    // copy the later members would be lost.
    doc.add("zeta", 1).add("alpha", "a").add("zeta", 2);
    Value list = Value::array();
    list.push(true).push(Value()).push(3.5);
    doc.add("list", list);

    // The second "zeta" is a member of its own and does not replace the first: three added in the
    // chain plus the list make four.
    ASSERT_EQ(doc.members().size(), 4u);
    EXPECT_EQ(doc.members()[0].first, "zeta");
    EXPECT_EQ(doc.members()[1].first, "alpha");
    EXPECT_EQ(doc.members()[2].first, "zeta");
    EXPECT_EQ(serialize(doc), R"({"zeta":1,"alpha":"a","zeta":2,"list":[true,null,3.5]})");

    // A builder of the wrong kind throws and does not turn the value into another type. A scalar
    // accepts neither of the two.
    EXPECT_THROW(list.add("k", 1), TypeError);
    EXPECT_THROW(doc.push(1), TypeError);
    Value scalar(5);
    EXPECT_THROW(scalar.push(1), TypeError);
    EXPECT_THROW(scalar.add("k", 1), TypeError);
}

TEST(JsonValue, FindReturnsFirstMemberOfThatName) {
    Value doc = parse(R"({"id": 1, "name": "first", "id": 2})");
    ASSERT_NE(doc.find("id"), nullptr);
    EXPECT_EQ(doc.find("id")->asInt(), 1);
    EXPECT_EQ(doc.find("name")->asString(), "first");
    EXPECT_EQ(doc.find("missing"), nullptr);
    EXPECT_EQ(doc.find("Id"), nullptr);  // keys are case-sensitive

    *doc.find("id") = Value("changed");
    // find gives access to the member inside the document, so the assignment changes doc itself.
    // Only the first "id" is affected; the second keeps its 2.
    EXPECT_EQ(serialize(doc), R"({"id":"changed","name":"first","id":2})");

    // Asking something other than an object for a member gives a null pointer, not the TypeError
    // that members() throws. Callers can therefore look up a key without checking the type first.
    EXPECT_EQ(parse("[1]").find("id"), nullptr);
    EXPECT_EQ(Value("id").find("id"), nullptr);
    EXPECT_EQ(Value().find(""), nullptr);
}

// The spelling decides the type: a fraction or an exponent makes a Float even when the value is
// whole, so "1e2" is a Float of 100. Plain digits are an Int as long as they fit in 64 bits, and
// become a Float beyond that.
TEST(JsonParse, DistinguishesIntegersFromFloats) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* text;
        bool isInt;
        // Compared through asNumber, which works for both types. "-0" is expected to be an Int,
        // and an Int has no negative zero.
        double value;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"-0", true, 0},
        {"42", true, 42},
        {"-17", true, -17},
        {"1.0", false, 1.0},
        {"1e2", false, 100},
        {"1E2", false, 100},
        {"-2.5e-3", false, -0.0025},
        {"6.02E+23", false, 6.02e23},
        {"0.5", false, 0.5},
        {"9223372036854775808", false, 9223372036854775808.0},
        {"-9223372036854775809", false, -9223372036854775809.0},
        {"123456789012345678901234567890", false, 1.2345678901234568e29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Value v = parse(c.text);
        ASSERT_EQ(v.isInt(), c.isInt);
        ASSERT_EQ(v.isFloat(), !c.isInt);
        EXPECT_EQ(v.asNumber(), c.value);
    }
    // The two limits are compared as integers, because a double cannot hold 9223372036854775807
    // exactly and would also accept a neighbouring value.
    EXPECT_EQ(parse("9223372036854775807").asInt(), kMax);
    EXPECT_EQ(parse("-9223372036854775808").asInt(), kMin);
    // -0.0 and 0.0 compare equal, so only the sign bit shows that the minus was kept.
    EXPECT_TRUE(std::signbit(parse("-0.0").asFloat()));
}

TEST(JsonParse, DecodesEscapesAndUtf8) {
    // Both sides are std::string and not character pointers, so that the decoded null character
    // counts as content. The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which
    // is F0 9F 98 80 in UTF-8.
    const std::pair<std::string, std::string> cases[] = {
        {R"("\"\\\/")", "\"\\/"},
        {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
        {R"("\u0000")", "\0"s},
        {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
        {R"("\udbff\udfff")", "\xF4\x8F\xBF\xBF"},
        {"\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"\"\x7F\"", "\x7F"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse(text).asString(), expected);
    }
}

TEST(JsonParse, AcceptsWhitespaceAndByteOrderMark) {
    EXPECT_EQ(parse(" \t\r\n[ 1 ,\n2 ] \n").items().size(), 2u);
    // A single byte order mark is skipped at the very start. The cases below show the limits:
    // alone it leaves an empty document, and inside an array or repeated it is an ordinary
    // unexpected character.
    EXPECT_EQ(parse("\xEF\xBB\xBF{\"a\":1}").find("a")->asInt(), 1);
    EXPECT_THROW(parse("\xEF\xBB\xBF"), ParseError);
    EXPECT_THROW(parse("[\xEF\xBB\xBF]"), ParseError);
    EXPECT_THROW(parse("\xEF\xBB\xBF\xEF\xBB\xBF[]"), ParseError);
}

TEST(JsonParse, ReportsPositionOfMalformedInput) {
    struct Case {
        // Lines and columns count from 1. The position is where parsing had to stop, after any
        // whitespace, or the start of the token that is wrong as a whole.
        std::string text;
        std::size_t line;
        std::size_t column;
        const char* reason;
    };
    const Case cases[] = {
        {"{\n  \"a\": 1,\n  \"b\": 2\n  \"c\": 3\n}", 4, 3, "expected ',' or '}'"},
        {"[1, 2 3]", 1, 7, "expected ',' or ']'"},
        {"[1, 2,]", 1, 7, "expected a value"},
        {"{\"a\" 1}", 1, 6, "expected ':'"},
        {"{a: 1}", 1, 2, "expected a string key"},
        {"{\"a\": 1,}", 1, 9, "expected a string key"},
        {"", 1, 1, "unexpected end of input"},
        {"  \n ", 2, 2, "unexpected end of input"},
        {"\"abc", 1, 5, "unexpected end of input"},
        {"[1] x", 1, 5, "unexpected data after the document"},
        {"1 2", 1, 3, "unexpected data after the document"},
        {"[01]", 1, 2, "leading zeros are not allowed"},
        {"-01", 1, 1, "leading zeros are not allowed"},
        {"-x", 1, 2, "expected a digit"},
        {"1.x", 1, 3, "expected a digit after '.'"},
        {"1.e5", 1, 3, "expected a digit after '.'"},
        {"1e+]", 1, 4, "expected a digit in the exponent"},
        {".5", 1, 1, "expected a value"},
        {"+1", 1, 1, "expected a value"},
        {"NaN", 1, 1, "expected a value"},
        {"[\f]", 1, 2, "expected a value"},
        {"1e400", 1, 1, "number out of range"},
        {"trve", 1, 3, "expected 'true'"},
        {"nul", 1, 4, "unexpected end of input"},
        {"\"a\tb\"", 1, 3, "control character in string"},
        {"\"a\nb\"", 1, 3, "control character in string"},
        {"\"\x1F\"", 1, 2, "control character in string"},
        {"\"\\q\"", 1, 2, "invalid escape sequence"},
        {"\"\\u12G4\"", 1, 6, "expected a hex digit in \\u escape"},
        {"\"\\ud800\"", 1, 2, "unpaired surrogate in \\u escape"},
        {"\"x\\ud800\\u0041\"", 1, 3, "unpaired surrogate in \\u escape"},
        {"\"\\udc00\\ud800\"", 1, 2, "unpaired surrogate in \\u escape"},
        {"\"\\ud800\\n\"", 1, 2, "unpaired surrogate in \\u escape"},
        // Columns count characters: the two-byte "é" is one column.
        {"[\"\xC3\xA9\", x]", 1, 7, "expected a value"},
        {"\xEF\xBB\xBF[x]", 1, 2, "expected a value"},
        {"\xC3\xA9", 1, 1, "expected a value"},
        {"\"\xC3\"", 1, 2, "invalid UTF-8 in string"},
        {"\"\xC0\xAF\"", 1, 2, "invalid UTF-8 in string"},
        {"\"\xE0\x80\xAF\"", 1, 2, "invalid UTF-8 in string"},
        {"\"\xED\xA0\x80\"", 1, 2, "invalid UTF-8 in string"},
        {"\"\xF4\x90\x80\x80\"", 1, 2, "invalid UTF-8 in string"},
        {"\"ab\x80\"", 1, 4, "invalid UTF-8 in string"},
        {"\"\xFF\"", 1, 2, "invalid UTF-8 in string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parse(c.text);
            // Reached only when parse returned. ADD_FAILURE records this without leaving the test,
            // so the remaining rows are still tried.
            ADD_FAILURE() << "no ParseError";
        } catch (const ParseError& e) {
            EXPECT_EQ(e.line(), c.line);
            EXPECT_EQ(e.column(), c.column);
            EXPECT_EQ(std::string(e.what()), "line " + std::to_string(c.line) + ", column " +
                                                 std::to_string(c.column) + ": " + c.reason);
        }
    }
}

TEST(JsonParse, LimitsNestingDepth) {
    // The limit is inclusive: 256 levels pass, and the 257th opening bracket is the error, which
    // is why the column below is 257.
    EXPECT_NO_THROW(parse(nestedArrays(256)));
    try {
        parse(nestedArrays(257));
        ADD_FAILURE() << "257 levels accepted";
    } catch (const ParseError& e) {
        EXPECT_EQ(e.column(), 257u);
        EXPECT_STREQ(e.what(), "line 1, column 257: nesting deeper than 256 levels");
    }

    // Objects must count towards the same limit. Each level opens with the five characters {"k":
    // and the innermost value is 1.
    std::string objects;
    for (int i = 0; i < 257; ++i)
        objects += "{\"k\":";
    objects += "1" + std::string(257, '}');
    EXPECT_THROW(parse(objects), ParseError);
    // Dropping the first five characters and the last one removes exactly the outermost object:
    // 1543 characters become 1537.
    EXPECT_NO_THROW(parse(objects.substr(5, objects.size() - 6)));  // 256 levels

    // Far deeper input is rejected without exhausting the stack.
    EXPECT_THROW(parse(nestedArrays(1'000'000)), ParseError);
    // Without any closing bracket the result is the same, because the depth has to be checked
    // while descending and not once an array is complete.
    EXPECT_THROW(parse(std::string(1'000'000, '[')), ParseError);
}

// A raw string, so the backslashes reach the parser as escapes. Later tests depend on its content:
// the non-ASCII characters and the slash in "machine" make the serializer options visible, "id"
// appears twice, and the closing brace at the very end makes every shorter prefix incomplete.
const char* const kProfile = R"({
  "machine": "WS-\u00e9\ud83d\ude00 /x",
  "cpu": {"cores": 8, "load": [0.25, -1.5e-3, 1E+2], "ok": true},
  "disks": [{"id": 0, "free": null}, {"id": 1, "free": 123456789012}],
  "tags": [], "meta": {}, "id": 1, "id": false, "note": "tab\there \"q\" \\"
})";

TEST(JsonParse, EveryPrefixOfADocumentIsRejectedCleanly) {
    const std::string docs[] = {kProfile, "{\"k\":[\"caf\xC3\xA9\xF0\x9F\x98\x80\", 1.5e-3]}"};
    for (const std::string& doc : docs) {
        ASSERT_NO_THROW(parse(doc));
        // Starts with the empty input and stops one short of the full length, since the whole
        // document is valid.
        for (std::size_t n = 0; n < doc.size(); ++n) {
            // An exactly sized heap copy with no terminator, so that reading past the end of
            // the input is caught by the address sanitizer.
            const std::vector<char> bytes(doc.begin(),
                                          doc.begin() + static_cast<std::ptrdiff_t>(n));
            EXPECT_THROW(parse(std::string_view(bytes.data(), bytes.size())), ParseError)
                << "prefix: " << doc.substr(0, n);
        }
    }
    // Scalars have prefixes that are valid documents themselves.
    const std::string number = "-12.5e+3";
    // Here the full length is included. "-12" is a number, while "-", "-12." and "-12.5e+" are
    // not, so the helper that accepts both outcomes is used.
    for (std::size_t n = 0; n <= number.size(); ++n)
        expectParsesOrRejects(number.substr(0, n));
}

TEST(JsonParse, SurvivesSingleByteCorruption) {
    const std::string doc = kProfile;
    // Structural characters, parts of numbers and escapes, a null byte, and bytes that are invalid
    // or incomplete as UTF-8. Each is tried at every position.
    const char replacements[] = {'\0', '"',    '\\',   '{',    '}',    '[',   ']',
                                 ',',  ':',    '0',    '-',    'e',    'u',   ' ',
                                 '\n', '\x7F', '\x80', '\xC3', '\xED', '\xFF'};
    for (std::size_t i = 0; i < doc.size(); ++i) {
        for (const char r : replacements) {
            std::string mutated = doc;
            // The result may still be valid JSON, for example when a digit becomes 0 or the byte
            // was already the same, so either outcome is accepted.
            mutated[i] = r;
            expectParsesOrRejects(mutated);
        }
        // Also tries the document with byte i missing. At the last index substr(i + 1) starts
        // exactly at the end, which is allowed and gives an empty string.
        expectParsesOrRejects(doc.substr(0, i) + doc.substr(i + 1));
    }
}

TEST(JsonSerialize, CompactOutputRoundTripsExactly) {
    // The texts are already in the serializer's own compact form, so they must come back byte for
    // byte. This covers member order, duplicate names, empty containers, and the difference
    // between 1 and 1.0.
    const std::string texts[] = {
        R"({"name":"PC-01","cores":8,"load":0.75,"tags":["a","b"],"gpu":null,"ok":true,)"
        R"("nested":{"x":[],"y":{}},"name":"dup","big":-9223372036854775808})",
        R"([1,1.0,-0.0,"",[[]],{"":""}])",
        "\"caf\xC3\xA9\"",
        "null",
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(serialize(parse(text)), text);
    }
}

TEST(JsonSerialize, PrettyOutputIndentsByTwoSpaces) {
    const Value doc = parse(R"({"a":1,"b":[true,null,{"c":"d"}],"e":{},"f":[],"a":2})");
    // Empty containers stay on one line, a colon is followed by a space, and there is no newline
    // after the last brace. The repeated "a" is kept here as well.
    EXPECT_EQ(serialize(doc, {.pretty = true}),
              "{\n"
              "  \"a\": 1,\n"
              "  \"b\": [\n"
              "    true,\n"
              "    null,\n"
              "    {\n"
              "      \"c\": \"d\"\n"
              "    }\n"
              "  ],\n"
              "  \"e\": {},\n"
              "  \"f\": [],\n"
              "  \"a\": 2\n"
              "}");
    EXPECT_EQ(serialize(Value(3), {.pretty = true}), "3");
}

TEST(JsonSerialize, EveryOptionCombinationReadsBackAsTheSameValue) {
    const Value doc = parse(kProfile);
    // Each of the three bits switches one option, so 0 to 7 covers all combinations; 5, for
    // example, is pretty with escapeSlash.
    for (int bits = 0; bits < 8; ++bits) {
        const SerializeOptions options{.pretty = (bits & 1) != 0,
                                       .escapeNonAscii = (bits & 2) != 0,
                                       .escapeSlash = (bits & 4) != 0};
        const std::string text = serialize(doc, options);
        SCOPED_TRACE(text);
        EXPECT_EQ(parse(text), doc);
        // A newline can come only from the layout, since one inside a string is written as \n in
        // two characters.
        EXPECT_EQ(text.find('\n') != std::string::npos, options.pretty);
        // Testing the top bit works whether char is signed or not; a comparison such as c > 127
        // would fail where it is signed.
        const bool hasNonAscii =
            std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
        EXPECT_EQ(hasNonAscii, !options.escapeNonAscii);
        EXPECT_EQ(text.find("\\/") != std::string::npos, options.escapeSlash);
    }
}

TEST(JsonSerialize, EscapesStrings) {
    struct Case {
        std::string input;
        SerializeOptions options;
        const char* expected;
    };
    const Case cases[] = {
        {"say \"hi\" \\ bye", {}, R"("say \"hi\" \\ bye")"},
        {"\b\f\n\r\t", {}, R"("\b\f\n\r\t")"},
        {"a\0b\x01\x1F"s, {}, R"("a\u0000b\u0001\u001f")"},
        {"\x7F", {}, "\"\x7F\""},
        {"a/b", {}, R"("a/b")"},
        {"a/b", {.escapeSlash = true}, R"("a\/b")"},
        {"caf\xC3\xA9\xF0\x9F\x98\x80", {}, "\"caf\xC3\xA9\xF0\x9F\x98\x80\""},
        {"caf\xC3\xA9\xF0\x9F\x98\x80", {.escapeNonAscii = true}, R"("caf\u00e9\ud83d\ude00")"},
        {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", {.escapeNonAscii = true}, R"("\uffff\udbff\udfff")"},
        {"\xE2\x82\xAC/", {.escapeNonAscii = true, .escapeSlash = true}, R"("\u20ac\/")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(serialize(Value(c.input), c.options), c.expected);
        // Whatever the options were, the written text must read back as the input, so an option
        // changes the spelling but not the value.
        EXPECT_EQ(parse(c.expected).asString(), c.input);
    }
    // Keys follow the same rules.
    Value obj = Value::object();
    // One key holds a slash, a non-ASCII character and a newline, so all three rules have to be
    // applied to it.
    obj.add("k/\xC3\xA9\n", 1);
    EXPECT_EQ(serialize(obj, {.escapeNonAscii = true, .escapeSlash = true}),
              R"({"k\/\u00e9\n":1})");
}

TEST(JsonSerialize, WritesShortestRoundTripFloats) {
    // A float is written with the fewest digits that read back as the same double, and with a
    // fraction or an exponent. Without the added ".0", 100.0 would come back as an Int.
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},
        {100.0, "100.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {0.30000000000000004, "0.30000000000000004"},
        {-2.5e-3, "-0.0025"},
        {1e16, "1e+16"},
        {1e300, "1e+300"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {123456789.0, "123456789.0"},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(serialize(Value(value)), expected);
        const Value back = parse(expected);
        ASSERT_TRUE(back.isFloat());
        const double got = back.asFloat();
        EXPECT_EQ(std::memcmp(&value, &got, sizeof value), 0);  // also tells -0.0 from 0.0
    }
    // Integers are written exactly and without a fraction, down to the smallest one.
    EXPECT_EQ(serialize(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(serialize(Value(0)), "0");
}

TEST(JsonSerialize, RejectsValuesJsonCannotHold) {
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (const double d : bad) {
        // The number sits inside an array, so the check has to reach nested values. Adding it is
        // allowed; only writing it throws.
        Value arr = Value::array();
        arr.push(d);
        EXPECT_THROW(serialize(arr), std::invalid_argument);
    }
    for (const char* s : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "ok\xFF"}) {
        EXPECT_THROW(serialize(Value(s)), std::invalid_argument);
        // A key is checked like a string value. The add stands outside EXPECT_THROW, so a bad key
        // must be accepted while building and refused when written.
        Value obj = Value::object();
        obj.add(s, 1);
        EXPECT_THROW(serialize(obj), std::invalid_argument);
    }
}

}  // namespace
}  // namespace mv::json
