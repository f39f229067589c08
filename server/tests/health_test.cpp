// /healthz: whether the server and its store answer, for a load balancer or a monitor.
#include <gtest/gtest.h>

#include "server_test_support.h"
#include "store_backends.h"

namespace mv::server::test {
namespace {

class HealthTest : public ::testing::TestWithParam<Backend> {
  protected:
    Settings MakeSettings() const {
        Settings s;
        s.plainHttp = true;
        s.data = data.path;
        s.database = config.database;
        return s;
    }
    TempDir data;
    StoreConfig config = ConfigFor(GetParam(), data.path);
};

TEST_P(HealthTest, AnswersOkWhileTheStoreAnswersAndNeedsNoSession) {
    RunningServer server(MakeSettings());
    const Answer answer = Get(server.Url("/healthz"));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "ok\n");
    EXPECT_EQ(answer.Header("cache-control"), "no-store");
}

MV_ON_EVERY_BACKEND(HealthTest);

// The database goes away under a running server and comes back: the server says so
// meanwhile, and goes on by itself afterwards.
TEST(PostgreSQLOutageTest, TheServerSaysTheStoreIsGoneAndRecoversByItself) {
    TempDir data;
    Settings s;
    s.plainHttp = true;
    s.data = data.path;
    s.database = PostgresCluster::Get().NewDatabase();
    RunningServer server(s);
    const std::string upload = server.Url("/morvane/logfilesubmitter.php");
    ASSERT_EQ(PostParts(upload, {{"files[]", "a.log", "before"}}).status, 200);

    PostgresCluster::Get().Stop();
    const Answer down = Get(server.Url("/healthz"));
    EXPECT_EQ(down.status, 503);
    EXPECT_NE(down.body.find("The store does not answer"), std::string::npos) << down.body;
    // An upload meanwhile is a server fault, and nothing half is kept.
    EXPECT_EQ(PostParts(upload, {{"files[]", "b.log", "during"}}).status, 500);
    // What a laptop fetches from files goes on.
    EXPECT_EQ(Get(server.Url("/morvane/showconfig.php")).status, 404);

    PostgresCluster::Get().Start();
    EXPECT_TRUE(Eventually([&] { return Get(server.Url("/healthz")).status == 200; }));
    ASSERT_EQ(PostParts(upload, {{"files[]", "c.log", "after"}}).status, 200) << server.Log();
    const auto reports = server.Server().Reports().Reports("", 10, 0);
    ASSERT_EQ(reports.size(), 2u);
    const auto newest = server.Server().Reports().FindReport(reports[0].id);
    ASSERT_TRUE(newest);
    EXPECT_EQ(ReadFile(server.Server().Reports().ReportFolder(*newest) / "c.log"), "after");
    EXPECT_TRUE(FilesUnder(data.path / "incoming").empty());
}

}  // namespace
}  // namespace mv::server::test
