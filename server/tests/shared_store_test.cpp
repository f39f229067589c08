// Several servers on one PostgreSQL store: what one stored, every other shows, and each
// report's notice goes out once, whichever server stored it.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/json.h"
#include "server_test_support.h"
#include "store_backends.h"
#include "test_server.h"

namespace mv::server::test {
namespace {

TEST(SharedPostgreSQLStoreTest, TwoServersShareReportsAndSendEachNoticeOnce) {
    mv::test::TestServer receiver(
        [](const mv::test::ServedRequest&) { return mv::test::Answer(200, "OK", "ok"); });
    const std::string database = PostgresCluster::Get().NewDatabase();
    TempDir folderA, folderB;
    const auto settings = [&](const fs::path& data) {
        Settings s;
        s.plainHttp = true;
        s.data = data;
        s.database = database;
        s.webhook = receiver.Url("/hook");
        return s;
    };
    RunningServer a(settings(folderA.path)), b(settings(folderB.path));
    const std::string log = std::string(100000, 'l');
    for (int i = 0; i < 6; ++i) {
        RunningServer& server = i % 2 == 0 ? a : b;
        ASSERT_EQ(PostParts(server.Url("/morvane/logfilesubmitter.php"),
                            {{"files[]", "PC.log", log + std::to_string(i)}})
                      .status,
                  200);
    }
    ASSERT_TRUE(Eventually([&] { return receiver.Requests().size() >= 6; }));
    EXPECT_TRUE(Eventually([&] { return a.Server().Reports().WaitingNotices() == 0; }));
    std::vector<std::int64_t> noticed;
    for (const auto& r : receiver.Requests())
        noticed.push_back(json::parse(r.body).find("report")->asInt());
    std::sort(noticed.begin(), noticed.end());
    EXPECT_EQ(noticed, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));

    // A report stored by one is shown by the other, its file fetched from the store.
    const auto onB = b.Server().Reports().FindReport(1);
    ASSERT_TRUE(onB);
    EXPECT_EQ(ReadFile(b.Server().Reports().ReportFolder(*onB) / "PC.log"), log + "0");
    EXPECT_EQ(a.Server().Reports().Reports("", 10, 0).size(), 6u);
}

}  // namespace
}  // namespace mv::server::test
