#include "upload.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "server_test_support.h"

namespace mv::server::test {
namespace {

// Small pieces are gathered and large ones written where they lie, each after what was
// gathered before it: whatever the pieces, each file holds its bytes in order, with
// their size and hash.
TEST(IncomingReportTest, PiecesOfAnySizeEndUpWholeInTheirFiles) {
    std::mt19937 random(5);
    std::string big(400 * 1024, '\0');
    for (char& c : big)
        c = static_cast<char>(random());
    const std::string small = "a short part";
    const std::vector<std::vector<std::size_t>> splits{
        {big.size()},            // one piece
        {1},                     // gathered throughout
        {65535, 1, 3},           // just under, at and over the gathering size
        {65536},                 // every piece written as it came
        {10, 200000, 7, 70000},  // a large piece after a gathered one, and the reverse
        {64 * 1024 - 10, 30},    // the gathered bytes pass the size mid-piece
    };
    for (const auto& split : splits) {
        SCOPED_TRACE(::testing::PrintToString(split));
        TempDir staging;
        IncomingReport incoming(staging.path);
        ASSERT_FALSE(incoming.BeginPart(kUploadField, "big.bin", ""));
        for (std::size_t at = 0, i = 0; at < big.size(); ++i) {
            const std::size_t size = std::min(split[i % split.size()], big.size() - at);
            ASSERT_TRUE(incoming.Append(big.data() + at, size));
            at += size;
        }
        ASSERT_FALSE(incoming.BeginPart(kUploadField, "small.txt", "text/plain"));
        ASSERT_TRUE(incoming.Append(small.data(), small.size()));
        ASSERT_FALSE(incoming.Finish());
        ASSERT_EQ(incoming.Files().size(), 2u);
        EXPECT_EQ(incoming.Files()[0].size, big.size());
        EXPECT_EQ(incoming.Files()[0].sha256, Sha256Hex(big));
        EXPECT_TRUE(ReadFile(incoming.Folder() / "big.bin") == big) << "the stored bytes differ";
        EXPECT_EQ(incoming.Files()[1].sha256, Sha256Hex(small));
        EXPECT_EQ(ReadFile(incoming.Folder() / "small.txt"), small);
    }
}

}  // namespace
}  // namespace mv::server::test
