// The URL pieces of a request: the target's path and query, form and query pairs, links'
// percent-encoding and cookies, at their edges.
#include "url.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "server_test_support.h"

namespace mv::server::test {
namespace {

// One bad escape empties the whole result: "a=1&q=%zz" loses its good first pair too, so a refused
// text and an empty one give the same empty list.
TEST(ParseParams, DecodesPairsInOrderAndRefusesBadEscapes) {
    // 60000 characters take 180000 bytes once each is written as "%41", so a length limit on
    // either form would show as a shortened value.
    const std::string longValue(60000, 'A');
    std::string longEncoded;
    for (std::size_t i = 0; i < longValue.size(); ++i)
        longEncoded += "%41";
    const struct {
        const char* what;
        std::string text;
        Params pairs;
    } cases[] = {
        {"plain pairs", "a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"'+' is a space, %2B a plus", "q=a+b%2Bc", {{"q", "a b+c"}}},
        {"escapes in either case", "n%61me=caf%c3%A9", {{"name", "caf\xC3\xA9"}}},
        {"%00 is kept as a byte", "q=%00x", {{"q", std::string("\0x", 2)}}},
        {"a repeated key keeps both, in order", "k=1&k=2", {{"k", "1"}, {"k", "2"}}},
        {"no '=': an empty value", "a&b=", {{"a", ""}, {"b", ""}}},
        {"empty pairs are skipped", "&&a=1&", {{"a", "1"}}},
        {"'=' in a value", "a=b=c", {{"a", "b=c"}}},
        {"an empty name", "=x", {{"", "x"}}},
        {"an over-long value whole", "q=" + longEncoded, {{"q", longValue}}},
        {"a bad escape", "a=1&q=%zz", {}},
        {"an escape cut short", "q=%4", {}},
        {"a '%' at the end", "q=100%", {}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseParams(c.text), c.pairs) << c.what;
    // Of a repeated key, Param returns the first value.
    EXPECT_EQ(Param(ParseParams("k=1&k=2"), "k"), "1");
    // A name without "=" has an empty value, so only HasParam tells it from an absent one.
    EXPECT_TRUE(HasParam(ParseParams("a"), "a"));
    EXPECT_FALSE(HasParam(ParseParams("a"), "b"));
}

// The path is decoded but not normalised: "..%2Fsecret.txt" comes out as "../secret.txt", and "+"
// stays a plus. The query stays encoded for ParseParams, yet its escapes are checked here, so
// "/x?a=%zz" is refused as a whole.
TEST(ParseTarget, DecodesThePathKeepsTheQueryAndRefusesWhatIsNoUrl) {
    const struct {
        const char* target;
        // nullopt means refused; a target without a query still parses, with an empty one.
        std::optional<Target> parsed;
    } cases[] = {
        {"/morvane/showconfig.php", Target{"/morvane/showconfig.php", ""}},
        {"/staff/reports?q=a+b%25&page=2", Target{"/staff/reports", "q=a+b%25&page=2"}},
        {"/a%20b/c+d", Target{"/a b/c+d", ""}},
        {"/morvane/downloads/..%2Fsecret.txt", Target{"/morvane/downloads/../secret.txt", ""}},
        {"/q?", Target{"/q", ""}},
        {"/x%zz", std::nullopt},
        {"/x%4", std::nullopt},
        {"/x?a=%zz", std::nullopt},
        {"/setup.exe%00.txt", std::nullopt},
        {"/a b", std::nullopt},
        {"http://host/x", std::nullopt},
        {"*", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<Target> parsed = ParseTarget(c.target);
        // The assertion ends the test on a mismatch, so c.parsed holds a value wherever it is
        // dereferenced below.
        ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << c.target;
        if (parsed) {
            EXPECT_EQ(parsed->path, c.parsed->path) << c.target;
            EXPECT_EQ(parsed->query, c.parsed->query) << c.target;
        }
    }
}

TEST(UrlEncode, KeepsUnreservedBytesOnly) {
    // Each byte of a multi-byte character gets its own escape, with upper-case digits, and a space
    // becomes "%20", not "+".
    EXPECT_EQ(UrlEncode("a b/\xC3\xA9~-._+&=%"), "a%20b%2F%C3%A9~-._%2B%26%3D%25");
    // A bare "+" would read back as a space and a bare "&" would end the pair, so both must be
    // escaped to survive.
    EXPECT_EQ(ParseParams("q=" + UrlEncode("a b+c&d")), (Params{{"q", "a b+c&d"}}));
}

TEST(QueryString, EncodesEveryPairAndReadsBackTheSame) {
    // Without pairs there is no "?" either.
    EXPECT_EQ(QueryString({}), "");
    const Params params{{"q", "a&b=c d"}, {"page", "2"}, {"empty", ""}};
    const std::string query = QueryString(params);
    EXPECT_EQ(query, "?q=a%26b%3Dc%20d&page=2&empty=");
    // substr(1) drops the leading "?", which belongs to the URL and not to the first name.
    EXPECT_EQ(ParseParams(query.substr(1)), params);
}

TEST(CookieValue, FindsTheNamedCookieOnly) {
    // The longer name comes first, so matching by prefix would give "1" for mv_staff. The missing
    // space after one ";" and the extra one before another must not reach a name or value.
    const std::string header = "mv_staff_old=1; mv_staff=abc;mv_signin=def ; x";
    EXPECT_EQ(CookieValue(header, "mv_staff"), "abc");
    EXPECT_EQ(CookieValue(header, "mv_signin"), "def");
    EXPECT_EQ(CookieValue(header, "mv_staff_old"), "1");
    EXPECT_EQ(CookieValue(header, "mv"), "");
    EXPECT_EQ(CookieValue(header, "x"), "");
    EXPECT_EQ(CookieValue("", "mv_staff"), "");
}

// A target that is no URL is answered 400 before any handler sees it.
TEST(ParseTarget, TheServerAnswersABadTarget400) {
    // Declared before the server, the folder is destroyed after it.
    TempDir data;
    Settings settings;
    settings.plainHttp = true;
    settings.data = data.path;
    RunningServer server(settings);
    // The second target's escape is well formed; it is refused for the zero byte it decodes to.
    for (const char* target : {"/morvane/showconfig.php%zz", "/morvane/downloads/a.exe%00"}) {
        const int fd = Connect(server.Port());
        ASSERT_GE(fd, 0);
        SendAll(fd, std::string("GET ") + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
        const std::string answer = ReadAll(fd);
        ::close(fd);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << target << answer;
        // The text ties the 400 to the target check rather than to another fault in the request.
        EXPECT_NE(answer.find("The request target is not a valid URL."), std::string::npos);
    }
}

}  // namespace
}  // namespace mv::server::test
