// The store itself: reports with their files, and the webhook's outbox, whose notices are
// written with their reports and handed to one sender at a time.
#include "store.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "server_test_support.h"

namespace mv::server::test {
namespace {

class StoreTest : public ::testing::Test {
  protected:
    // A staged upload of one file, as the upload path leaves it.
    fs::path Staged(const std::string& name) {
        const fs::path folder = store->StagingRoot() / name;
        WriteFile(folder / "a.log", "log of " + name);
        return folder;
    }
    std::int64_t Add(const std::string& name, const std::string& code = {},
                     bool* stored = nullptr) {
        Report r;
        r.received = UtcNow();
        r.channel = "morvane";
        r.reportCode = code;
        r.files = {{"a.log", 6 + name.size(), Sha256Hex("log of " + name), "text/plain"}};
        return store->AddReport(r, Staged(name), stored, nullptr, [](std::int64_t id) {
            return "{\"report\":" + std::to_string(id) + "}";
        });
    }

    TempDir data;
    std::unique_ptr<Store> store = std::make_unique<Store>(data.path);
};

TEST_F(StoreTest, ANoticeIsKeptWithItsReportAndOnlyWithIt) {
    const std::int64_t first = Add("r1", "K7QM4ZP2");
    bool stored = true;
    // The same report again stores nothing, so it gets no second notice.
    EXPECT_EQ(Add("r2", "K7QM4ZP2", &stored), first);
    EXPECT_FALSE(stored);
    // A report that cannot be stored leaves no notice behind.
    Report broken;
    EXPECT_THROW(store->AddReport(broken, store->StagingRoot() / "missing", nullptr, nullptr,
                                  [](std::int64_t) { return std::string("{}"); }),
                 std::exception);
    EXPECT_EQ(store->WaitingNotices(), 1);
    const auto notice = store->ClaimNotice(std::chrono::seconds(60));
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->what, "report " + std::to_string(first));
    EXPECT_EQ(notice->body, "{\"report\":" + std::to_string(first) + "}");
    EXPECT_EQ(store->Reports("", 10, 0).size(), 1u);
}

TEST_F(StoreTest, ANoticeGoesToOneSenderAtATimeAndIsDoneOnceDelivered) {
    const std::int64_t first = Add("r1");
    const std::int64_t second = Add("r2");
    const auto a = store->ClaimNotice(std::chrono::seconds(60));
    const auto b = store->ClaimNotice(std::chrono::seconds(60));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->what, "report " + std::to_string(first));
    EXPECT_EQ(b->what, "report " + std::to_string(second));
    // Both are claimed: nothing is left to hand out.
    EXPECT_FALSE(store->ClaimNotice(std::chrono::seconds(60)));
    // A released one waits again; a delivered or given-up one is done.
    store->ReleaseNotice(a->id);
    store->FinishNotice(b->id, true);
    EXPECT_EQ(store->WaitingNotices(), 1);
    const auto again = store->ClaimNotice(std::chrono::seconds(60));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, a->id);
    store->FinishNotice(again->id, false);
    EXPECT_EQ(store->WaitingNotices(), 0);
    EXPECT_FALSE(store->ClaimNotice(std::chrono::seconds(60)));
}

TEST_F(StoreTest, AClaimThatRunsOutOrAStoppedServersClaimIsHandedOutAgain) {
    Add("r1");
    ASSERT_TRUE(store->ClaimNotice(std::chrono::seconds(0)));
    // A lease of no time has run out at once: another sender may take it.
    EXPECT_TRUE(store->ClaimNotice(std::chrono::seconds(60)));
    EXPECT_FALSE(store->ClaimNotice(std::chrono::seconds(60)));
    // The server that claimed it ended without a word: its next start sends it.
    store.reset();
    store = std::make_unique<Store>(data.path);
    EXPECT_TRUE(store->ClaimNotice(std::chrono::seconds(60)));
}

// Servers before the outbox kept the notices a stop left in a table "notices".
TEST_F(StoreTest, NoticesKeptByAnOlderServerWaitInTheOutboxInOrder) {
    store.reset();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data.path / "morvane.sqlite").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE notices (id INTEGER PRIMARY KEY AUTOINCREMENT, what TEXT "
                           "NOT NULL, body TEXT NOT NULL);"
                           "INSERT INTO notices (what, body) VALUES ('report 7', '{\"report\":7}'),"
                           "('report 9', '{\"report\":9}')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    store = std::make_unique<Store>(data.path);
    EXPECT_EQ(store->WaitingNotices(), 2);
    const auto first = store->ClaimNotice(std::chrono::seconds(60));
    const auto second = store->ClaimNotice(std::chrono::seconds(60));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->what, "report 7");
    EXPECT_EQ(first->body, "{\"report\":7}");
    EXPECT_EQ(second->what, "report 9");
    // Moved once: a further start finds the same two, not four.
    store.reset();
    store = std::make_unique<Store>(data.path);
    EXPECT_EQ(store->WaitingNotices(), 2);
}

}  // namespace
}  // namespace mv::server::test
