#include "multipart.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace mv::server {
namespace {

// What a body turned into: one entry per part with its data, then how it ended.
struct Parsed {
    std::vector<PartHead> heads;
    std::vector<std::string> data;
    bool fed = true, done = false;
    std::string error;
};

// Feeds `body` in pieces of the given sizes (repeated; the whole body when empty).
Parsed Parse(const std::string& body, const std::string& boundary,
             const std::vector<std::size_t>& pieces = {}) {
    Parsed out;
    MultipartParser parser(
        boundary,
        [&](const PartHead& head) {
            out.heads.push_back(head);
            out.data.emplace_back();
            return true;
        },
        [&](std::string_view data) {
            out.data.back().append(data);
            return true;
        });
    std::size_t at = 0, piece = 0;
    while (out.fed && at < body.size()) {
        const std::size_t size = pieces.empty() ? body.size() : pieces[piece++ % pieces.size()];
        out.fed = parser.Feed(std::string_view(body).substr(at, size));
        at += size;
    }
    out.done = parser.Done();
    out.error = parser.Error();
    return out;
}

// As curl and the Windows client write it: a transfer encoding, a Windows path with
// backslashes, data that holds almost-boundaries.
const std::string kBoundary = "------------------------d74496d66958873e";
const std::string kBody =
    "--" + kBoundary +
    "\r\nContent-Disposition: form-data; name=\"files[]\"; filename=\"C:\\logs\\PC_1.log\"\r\n"
    "Content-Type: text/plain\r\nContent-Transfer-Encoding: binary\r\n\r\n"
    "line one\r\n--" +
    kBoundary.substr(0, 20) + "\r\n\r\n--\r\n" + std::string(1, '\0') + "\xff" + "\r\n--" +
    kBoundary +
    "\r\ncontent-disposition: FORM-DATA;name=files[];  filename = \"a;b.json\"\r\n\r\n"
    "{}\r\n--" +
    kBoundary + "\r\nContent-Disposition: form-data; name=\"empty\"\r\n\r\n\r\n--" + kBoundary +
    "--\r\n";

TEST(MultipartParserTest, PartsComeOutTheSameWhateverPiecesTheBodyArrivesIn) {
    std::mt19937 random(7);
    std::vector<std::vector<std::size_t>> splits{{}, {1}, {2}, {3, 1}, {64}, {kBoundary.size()}};
    for (int i = 0; i < 20; ++i)
        splits.push_back({random() % 50 + 1, random() % 7 + 1, random() % 100 + 1});
    for (const auto& split : splits) {
        SCOPED_TRACE(::testing::PrintToString(split));
        const Parsed p = Parse(kBody, kBoundary, split);
        EXPECT_TRUE(p.fed) << p.error;
        EXPECT_TRUE(p.done);
        ASSERT_EQ(p.heads.size(), 3u);
        EXPECT_EQ(p.heads[0].field, "files[]");
        EXPECT_EQ(p.heads[0].fileName, "C:\\logs\\PC_1.log");
        EXPECT_EQ(p.heads[0].contentType, "text/plain");
        EXPECT_EQ(p.data[0], "line one\r\n--" + kBoundary.substr(0, 20) + "\r\n\r\n--\r\n" +
                                 std::string(1, '\0') + "\xff");
        EXPECT_EQ(p.heads[1].field, "files[]");
        EXPECT_EQ(p.heads[1].fileName, "a;b.json");
        EXPECT_EQ(p.heads[1].contentType, "");
        EXPECT_EQ(p.data[1], "{}");
        EXPECT_EQ(p.heads[2].field, "empty");
        EXPECT_EQ(p.heads[2].fileName, "");
        EXPECT_EQ(p.data[2], "");
    }
}

// Large pieces are parsed where they lie and only their joins are copied: a header, a
// delimiter or an almost-delimiter split across two pieces at any point of a large body
// still comes out whole.
TEST(MultipartParserTest, LargePiecesGiveTheSamePartsAsSmallOnes) {
    std::mt19937 random(11);
    std::string big(300 * 1024, '\0');
    for (char& c : big)
        c = static_cast<char>(random());
    // Almost-delimiters at a few places, one of them right where a join falls.
    for (const std::size_t at : {std::size_t{100}, std::size_t{16380}, std::size_t{65530}})
        big.replace(at, kBoundary.size() + 3,
                    "\r\n--" + kBoundary.substr(0, kBoundary.size() - 1) + "x");
    const std::string head = "\r\nContent-Disposition: form-data; name=\"files[]\"; filename=\"";
    const std::string body = "--" + kBoundary + head + "big.bin\"\r\n\r\n" + big + "\r\n--" +
                             kBoundary + head + std::string(6000, 'n') + "\"\r\n\r\nsmall\r\n--" +
                             kBoundary + "--\r\n";
    const std::vector<std::vector<std::size_t>> splits{
        {}, {16384}, {16385, 7}, {65536}, {262144}, {100003, 5}, {kBoundary.size() + 200, 70000}};
    for (const auto& split : splits) {
        SCOPED_TRACE(::testing::PrintToString(split));
        const Parsed p = Parse(body, kBoundary, split);
        EXPECT_TRUE(p.fed) << p.error;
        EXPECT_TRUE(p.done);
        ASSERT_EQ(p.heads.size(), 2u);
        EXPECT_EQ(p.heads[0].fileName, "big.bin");
        EXPECT_TRUE(p.data[0] == big) << "the large part's bytes differ";
        EXPECT_EQ(p.heads[1].fileName, std::string(6000, 'n'));
        EXPECT_EQ(p.data[1], "small");
    }
}

TEST(MultipartParserTest, PreambleEpiloguePaddingAndAPartWithoutHeaderLines) {
    const std::string body =
        "ignored preamble\r\n--b \t\r\nContent-Disposition: form-data; name=x\r\n\r\n1\r\n--b\r\n"
        "\r\nno header\r\n--b--  epilogue --b\r\n--b\r\nContent-Disposition: form-data; name=y\r\n";
    // The part without header lines has no disposition: refused as malformed.
    Parsed p = Parse(body, "b");
    EXPECT_FALSE(p.fed);
    EXPECT_EQ(p.error, "A part has no Content-Disposition.");
    ASSERT_EQ(p.data.size(), 1u);
    EXPECT_EQ(p.data[0], "1");

    const std::string good =
        "preamble--b\r\n--b\r\nContent-Disposition: form-data; name=x\r\n\r\n1\r\n--b--"
        "\r\n--b\r\nContent-Disposition: form-data; name=late\r\n\r\nafter the end";
    p = Parse(good, "b", {1});
    EXPECT_TRUE(p.fed);
    EXPECT_TRUE(p.done);
    ASSERT_EQ(p.heads.size(), 1u) << "nothing after the closing boundary counts";
    EXPECT_EQ(p.data[0], "1");
}

TEST(MultipartParserTest, MalformedBodiesStopWithAReason) {
    const std::string part = "Content-Disposition: form-data; name=\"f\"\r\n\r\ndata";
    const struct {
        const char* what;
        std::string body;
        std::string error;  // empty: fed without error but never done
    } cases[] = {
        {"no closing boundary", "--b\r\n" + part + "\r\n--b", ""},
        {"cut in the data", "--b\r\n" + part, ""},
        {"no boundary at all", "just text", ""},
        {"garbage after a boundary", "--b\r\n" + part + "\r\n--bx\r\n",
         "A boundary is followed by something other than a line end."},
        {"endless padding", "--b" + std::string(100, ' ') + "\r\n",
         "A boundary line is padded with too many spaces."},
        {"header line without colon", "--b\r\nContent-Disposition form-data\r\n\r\nx\r\n--b--",
         "A part's header has a malformed line."},
        {"folded header line", "--b\r\nContent-Disposition: form-data;\r\n name=x\r\n\r\n",
         "A part's header has a malformed line."},
        {"not form-data", "--b\r\nContent-Disposition: attachment; name=x\r\n\r\nx\r\n--b--",
         "A part is not form-data."},
        {"no field name", "--b\r\nContent-Disposition: form-data; filename=x\r\n\r\nx\r\n--b--",
         "A part has no field name."},
        {"endless header", "--b\r\nX: " + std::string(9000, 'h'),
         "A part's header is longer than 8192 bytes."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::vector<std::size_t>& split : {std::vector<std::size_t>{}, {1}}) {
            const Parsed p = Parse(c.body, "b", split);
            EXPECT_FALSE(p.done);
            EXPECT_EQ(p.fed, c.error.empty());
            EXPECT_EQ(p.error, c.error);
        }
    }
}

TEST(MultipartParserTest, ACallbackStopsTheParser) {
    int parts = 0;
    std::string data;
    MultipartParser parser(
        "b", [&](const PartHead&) { return ++parts < 2; },
        [&](std::string_view d) {
            data.append(d);
            return true;
        });
    EXPECT_FALSE(
        parser.Feed("--b\r\nContent-Disposition: form-data; name=a\r\n\r\nfirst\r\n--b\r\n"
                    "Content-Disposition: form-data; name=b\r\n\r\nsecond\r\n--b--"));
    EXPECT_EQ(parts, 2);
    EXPECT_EQ(data, "first");
    EXPECT_EQ(parser.Error(), "");
    EXPECT_FALSE(parser.Feed("more")) << "a stopped parser stays stopped";
}

TEST(MultipartParserTest, TheBoundaryComesFromTheContentType) {
    const struct {
        const char* type;
        std::optional<std::string> boundary;
    } cases[] = {
        {"multipart/form-data; boundary=abc", "abc"},
        {"Multipart/Form-Data;BOUNDARY=\"a b;c\"", "a b;c"},
        {"multipart/form-data; charset=utf-8; boundary=x", "x"},
        {"multipart/form-data", std::nullopt},
        {"multipart/form-data; boundary=", std::nullopt},
        {"multipart/form-data; boundary=\"\"", std::nullopt},
        {"multipart/mixed; boundary=abc", std::nullopt},
        {"text/plain; boundary=abc", std::nullopt},
        {"multipart/form-data; boundary=a\x01", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MultipartParser::BoundaryOf(c.type), c.boundary) << c.type;
    const std::string longest(70, 'b');
    EXPECT_EQ(MultipartParser::BoundaryOf("multipart/form-data; boundary=" + longest), longest);
    EXPECT_EQ(MultipartParser::BoundaryOf("multipart/form-data; boundary=" + longest + "b"),
              std::nullopt);
}

}  // namespace
}  // namespace mv::server
