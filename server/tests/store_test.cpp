// The store itself, on each of its databases: reports with their files, logins, and the
// webhook's outbox, whose notices are written with their reports and handed to one sender
// at a time.
#include "store.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <set>
#include <thread>

#include "postgres_cluster.h"
#include "server_test_support.h"
#include "store_backends.h"

namespace mv::server::test {
namespace {

class StoreTest : public ::testing::TestWithParam<Backend> {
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

    // A report whose staged folder is gone: it cannot be stored.
    void AddBroken(const std::string& name) {
        Report r;
        r.received = UtcNow();
        r.channel = "morvane";
        r.files = {{"a.log", 1, Sha256Hex("a"), "text/plain"}};
        store->AddReport(r, store->StagingRoot() / name, nullptr, nullptr,
                         [](std::int64_t) { return std::string("{}"); });
    }
    // Each of `ids` is stored once, with its file as sent (the reports made by Add with
    // the names in `names`), and has its notice.
    void ExpectStored(const std::vector<std::int64_t>& ids, const std::vector<std::string>& names) {
        ASSERT_EQ(ids.size(), names.size());
        EXPECT_EQ(std::set<std::int64_t>(ids.begin(), ids.end()).size(), ids.size());
        EXPECT_EQ(store->Reports("", 1000, 0).size(), ids.size());
        EXPECT_EQ(store->WaitingNotices(), static_cast<std::int64_t>(ids.size()));
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const auto found = store->FindReport(ids[i]);
            ASSERT_TRUE(found) << names[i];
            EXPECT_EQ(ReadFile(store->ReportFolder(*found) / "a.log"), "log of " + names[i]);
        }
    }

    // The same store opened again, as after a restart.
    void Reopen() {
        store.reset();
        store = std::make_unique<Store>(config);
    }

    TempDir data;
    StoreConfig config = ConfigFor(GetParam(), data.path);
    std::unique_ptr<Store> store = std::make_unique<Store>(config);
};

TEST_P(StoreTest, ANoticeIsKeptWithItsReportAndOnlyWithIt) {
    const std::int64_t first = Add("r1", "K7QM4ZP2");
    bool stored = true;
    // The same report again stores nothing, so it gets no second notice.
    EXPECT_EQ(Add("r2", "K7QM4ZP2", &stored), first);
    EXPECT_FALSE(stored);
    // A report that cannot be stored leaves no notice behind.
    Report broken;
    broken.files = {{"a.log", 1, Sha256Hex("a"), "text/plain"}};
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

TEST_P(StoreTest, ANoticeGoesToOneSenderAtATimeAndIsDoneOnceDelivered) {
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

TEST_P(StoreTest, AClaimThatRunsOutOrAStoppedServersClaimIsHandedOutAgain) {
    Add("r1");
    ASSERT_TRUE(store->ClaimNotice(std::chrono::seconds(0)));
    // A lease of no time has run out at once: another sender may take it.
    EXPECT_TRUE(store->ClaimNotice(std::chrono::seconds(60)));
    EXPECT_FALSE(store->ClaimNotice(std::chrono::seconds(60)));
}

// One server per data folder: the claim a stopped server held is its next start's.
TEST(SqliteStoreTest, AStoppedServersClaimIsHandedOutAgainAtTheNextStart) {
    TempDir data;
    auto store = std::make_unique<Store>(data.path);
    WriteFile(store->StagingRoot() / "r1" / "a.log", "a");
    Report r;
    r.files = {{"a.log", 1, Sha256Hex("a"), "text/plain"}};
    store->AddReport(r, store->StagingRoot() / "r1", nullptr, nullptr,
                     [](std::int64_t) { return std::string("{}"); });
    ASSERT_TRUE(store->ClaimNotice(std::chrono::seconds(60)));
    store.reset();
    store = std::make_unique<Store>(data.path);
    EXPECT_TRUE(store->ClaimNotice(std::chrono::seconds(60)));
}

// Servers before the outbox kept the notices a stop left in a table "notices".
TEST(SqliteStoreTest, NoticesKeptByAnOlderServerWaitInTheOutboxInOrder) {
    TempDir data;
    auto store = std::make_unique<Store>(data.path);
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

TEST_P(StoreTest, ReportsAndTheirFilesAreKeptAsSentAndSurviveARestart) {
    // Larger than one chunk of the database's, and an empty file.
    const std::string big(600 * 1024 + 7, 'x'), empty;
    const fs::path staged = store->StagingRoot() / "up";
    WriteFile(staged / "big.log", big);
    WriteFile(staged / "empty.txt", empty);
    Report r;
    r.received = "2026-12-18 10:00:00";
    r.channel = "morvane";
    r.computerName = "LAPTOP-1";
    r.sender = "a@b.nl";
    r.description = "It does not work";
    r.reportCode = "K7QM4ZP2";
    r.files = {{"big.log", big.size(), Sha256Hex(big), "text/plain"},
               {"empty.txt", 0, Sha256Hex(empty), "text/plain"}};
    const std::int64_t id = store->AddReport(r, staged);
    EXPECT_FALSE(fs::exists(staged));
    Login login{0,           "2026-12-18 10:01:00",
                "morvane",   "127.0.0.1",
                "Pondrel;1", "18-12-2026",
                "10:01",     "SPARE-1",
                "Hall 2",    "student",
                "Student"};
    store->AddLogin(login);
    Reopen();
    const auto found = store->FindReport(id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->computerName, "LAPTOP-1");
    EXPECT_EQ(found->reportCode, "K7QM4ZP2");
    ASSERT_EQ(found->files.size(), 2u);
    EXPECT_EQ(found->files[0].sha256, Sha256Hex(big));
    const fs::path folder = store->ReportFolder(*found);
    EXPECT_EQ(ReadFile(folder / "big.log"), big);
    EXPECT_TRUE(fs::exists(folder / "empty.txt"));
    EXPECT_EQ(ReadFile(folder / "empty.txt"), "");
    // Found by part of the computer name in any letter case, or by its code with the dash.
    EXPECT_EQ(store->Reports("laptop", 10, 0).size(), 1u);
    EXPECT_EQ(store->Reports("k7qm-4zp2", 10, 0).size(), 1u);
    EXPECT_EQ(store->Reports("nobody", 10, 0).size(), 0u);
    const auto logins = store->Logins(10, 0);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].user, "student");
    EXPECT_EQ(logins[0].computerName, "SPARE-1");
}

// Uploads finish at once on the server's workers: each report is stored once with its files
// and its notice, the same report sent twice at once is stored once, and a report that
// cannot be stored takes none of the others with it.
TEST_P(StoreTest, ReportsSentAtOnceAreEachStoredOnceAndAFailureTakesNoOtherWithIt) {
    constexpr int kThreads = 8;
    constexpr int kEach = 5;
    std::vector<std::vector<std::int64_t>> ids(kThreads);
    std::vector<std::int64_t> sameCode(kThreads);
    std::atomic<int> failed{0}, repeated{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                const std::string me = "t" + std::to_string(t);
                for (int i = 0; i < kEach; ++i) {
                    ids[t].push_back(Add(me + "-" + std::to_string(i)));
                    if (i == 2) {
                        try {
                            AddBroken(me + "-missing");
                        } catch (const std::exception&) {
                            ++failed;
                        }
                        bool stored = true;
                        sameCode[t] = Add(me + "-code", "K7QM4ZP2", &stored);
                        repeated += stored ? 0 : 1;
                    }
                }
            });
        }
    }
    EXPECT_EQ(failed, kThreads);
    EXPECT_EQ(repeated, kThreads - 1);
    std::vector<std::int64_t> all;
    std::vector<std::string> names;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(sameCode[t], sameCode[0]);
        for (int i = 0; i < kEach; ++i) {
            all.push_back(ids[t][i]);
            names.push_back("t" + std::to_string(t) + "-" + std::to_string(i));
        }
    }
    const auto coded = store->FindReport(sameCode[0]);
    ASSERT_TRUE(coded);
    all.push_back(sameCode[0]);
    names.push_back(coded->folder);
    ExpectStored(all, names);
}

MV_ON_EVERY_BACKEND(StoreTest);

class SqliteLockTest : public StoreTest {
  protected:
    // Another connection's write lock on the database, held until Release.
    void Lock() {
        ASSERT_EQ(sqlite3_open((data.path / "morvane.sqlite").c_str(), &other_), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    void Release() {
        sqlite3_exec(other_, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(other_);
        other_ = nullptr;
    }
    ~SqliteLockTest() override {
        if (other_ != nullptr)
            Release();
    }
    sqlite3* other_ = nullptr;
};

// Uploads that finish while the database is locked wait for it and are then stored
// together, each as if alone.
TEST_P(SqliteLockTest, ReportsThatWaitedForALockAreStoredWhenItEnds) {
    Lock();
    std::vector<std::int64_t> ids(6);
    std::atomic<int> failed{0}, repeated{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 6; ++t) {
            threads.emplace_back([&, t] {
                bool stored = true;
                ids[t] = Add("r" + std::to_string(t), t >= 4 ? "K7QM4ZP2" : "", &stored);
                repeated += stored ? 0 : 1;
            });
        }
        threads.emplace_back([&] {
            try {
                AddBroken("missing");
            } catch (const std::exception&) {
                ++failed;
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Release();
    }
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(repeated, 1);
    EXPECT_EQ(ids[4], ids[5]);
    const auto coded = store->FindReport(ids[4]);
    ASSERT_TRUE(coded);
    ExpectStored({ids[0], ids[1], ids[2], ids[3], ids[4]}, {"r0", "r1", "r2", "r3", coded->folder});
}

// Each upload waits for the lock for the busy time-out (5 s) from when it was ready, even
// when it waits together with others that were ready earlier.
TEST_P(SqliteLockTest, EachWaitsForALockItsOwnTimeAndNoLonger) {
    Lock();
    std::vector<std::string> results(3);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 3; ++t) {
            threads.emplace_back([&, t] {
                std::this_thread::sleep_for(std::chrono::seconds(t));
                try {
                    Add("r" + std::to_string(t));
                    results[t] = "stored";
                } catch (const StoreError& e) {
                    results[t] = e.what();
                }
            });
        }
        // The first gives up after 5 s, the second (ready at 1 s) after 6 s; the third
        // (ready at 2 s) gets the database when the lock ends at 6.5 s.
        std::this_thread::sleep_for(std::chrono::milliseconds(6500));
        Release();
    }
    EXPECT_EQ(results[0], "SQL: database is locked");
    EXPECT_EQ(results[2], "stored");
    EXPECT_EQ(store->Reports("", 10, 0).size(), results[1] == "stored" ? 2u : 1u);
    EXPECT_TRUE(fs::exists(store->StagingRoot() / "r0"));
}

INSTANTIATE_TEST_SUITE_P(Backends, SqliteLockTest, ::testing::Values(Backend::SQLite),
                         ::mv::server::test::BackendName);

// What only the shared database does: its tables are made and brought up to date by the
// server, and the files it keeps are checked when they are read.
class PostgreSQLStoreTest : public ::testing::Test {
  protected:
    TempDir data;
    StoreConfig config = ConfigFor(Backend::PostgreSQL, data.path);
    std::string Database() const { return PostgresCluster::NameOf(config.database); }
};

TEST_F(PostgreSQLStoreTest, AFileThatNoLongerMatchesItsHashIsNotServed) {
    Store store(config);
    const fs::path staged = store.StagingRoot() / "up";
    WriteFile(staged / "a.log", "the real log");
    Report r;
    r.files = {{"a.log", 12, Sha256Hex("the real log"), "text/plain"}};
    const std::int64_t id = store.AddReport(r, staged);
    PostgresCluster::Get().Exec(Database(), "UPDATE report_chunks SET data = 'forged'::bytea");
    const auto found = store.FindReport(id);
    ASSERT_TRUE(found);
    EXPECT_THROW(store.ReportFolder(*found), StoreError);
    // A staged file that changed after it was hashed is not stored either.
    const fs::path changed = store.StagingRoot() / "up2";
    WriteFile(changed / "a.log", "changed");
    Report c;
    c.files = {{"a.log", 7, Sha256Hex("original"), "text/plain"}};
    EXPECT_THROW(store.AddReport(c, changed), StoreError);
    EXPECT_EQ(store.Reports("", 10, 0).size(), 1u);
}

TEST_F(PostgreSQLStoreTest, TheTablesAreMadeOnceAndAFailedStepLeavesThemAsTheyWere) {
    { Store first(config); }
    // A second server on the same database finds them made.
    { Store second(config); }
    auto& cluster = PostgresCluster::Get();
    EXPECT_EQ(
        cluster.Value(Database(), "SELECT string_agg(version::text, ',') FROM schema_version"),
        "1");
    // A database whose tables cannot be made (a table of that name is in the way) is
    // refused with the reason, and nothing of the step is kept.
    TempDir other;
    const StoreConfig broken = ConfigFor(Backend::PostgreSQL, other.path);
    const std::string name = PostgresCluster::NameOf(broken.database);
    cluster.Exec(name,
                 "CREATE TABLE report_index (x TEXT); ALTER TABLE report_index OWNER TO morvane");
    try {
        Store refused(broken);
        ADD_FAILURE() << "a failed step was not reported";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot bring the database to version 1"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(cluster.Value(name, "SELECT count(*) FROM pg_tables WHERE tablename = 'reports'"),
              "0");
    EXPECT_EQ(cluster.Value(name, "SELECT count(*) FROM schema_version"), "0");
}

// Servers started at once on a new, empty database (a deployment bringing all instances
// up together) all start, and the tables are made once.
TEST_F(PostgreSQLStoreTest, ServersStartingAtOnceOnAnEmptyDatabaseAllStart) {
    constexpr int kServers = 6;
    std::vector<TempDir> folders(kServers);
    std::vector<std::string> failures(kServers);
    {
        std::vector<std::jthread> servers;
        for (int i = 0; i < kServers; ++i) {
            servers.emplace_back([&, i] {
                try {
                    Store store(StoreConfig{folders[i].path, config.database, {}});
                } catch (const std::exception& e) {
                    failures[i] = e.what();
                }
            });
        }
    }
    EXPECT_EQ(failures, std::vector<std::string>(kServers));
    EXPECT_EQ(PostgresCluster::Get().Value(
                  Database(), "SELECT string_agg(version::text, ',') FROM schema_version"),
              "1");
}

// The copies of report files a server fetches for the staff pages take no more than their
// room: the copies used longest ago go first, never one in use in the last minute, and a
// copy that went is fetched again as it was.
TEST_F(PostgreSQLStoreTest, CopiesOfReportFilesTakeNoMoreThanTheirRoom) {
    config.fileCopiesBytes = 150 * 1024;
    Store store(config);
    std::vector<std::int64_t> ids;
    for (char c : std::string("abc")) {
        const fs::path staged = store.StagingRoot() / std::string(1, c);
        WriteFile(staged / "a.log", std::string(100 * 1024, c));
        Report r;
        r.files = {{"a.log", 100 * 1024, Sha256Hex(std::string(100 * 1024, c)), "text/plain"}};
        ids.push_back(store.AddReport(r, staged));
    }
    const auto copy = [&](int i) { return store.ReportFolder(*store.FindReport(ids[i])); };
    const auto age = [](const fs::path& folder, int minutes) {
        fs::last_write_time(folder,
                            fs::file_time_type::clock::now() - std::chrono::minutes(minutes));
    };
    const fs::path a = copy(0);
    age(a, 60);
    const fs::path b = copy(1);
    EXPECT_FALSE(fs::exists(a));  // 200 KiB: the old one went
    // Used again just now: kept although the room is exceeded.
    age(b, 60);
    copy(1);
    const fs::path c = copy(2);
    EXPECT_TRUE(fs::exists(b));
    EXPECT_TRUE(fs::exists(c));
    // The oldest first, until they fit.
    age(b, 60);
    age(c, 30);
    EXPECT_EQ(ReadFile(copy(0) / "a.log"), std::string(100 * 1024, 'a'));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_FALSE(fs::exists(c));
}

TEST_F(PostgreSQLStoreTest, AnOutageIsRiddenOut) {
    Store store(config);
    store.Ping();
    PostgresCluster::Get().Stop();
    EXPECT_THROW(store.Ping(), StoreError);
    EXPECT_THROW(store.Reports("", 10, 0), StoreError);
    PostgresCluster::Get().Start();
    // No restart of the server: the next question reaches the database again.
    EXPECT_NO_THROW(store.Ping());
    EXPECT_NO_THROW(store.Reports("", 10, 0));
    const fs::path staged = store.StagingRoot() / "up";
    WriteFile(staged / "a.log", "a");
    Report r;
    r.files = {{"a.log", 1, Sha256Hex("a"), "text/plain"}};
    EXPECT_NO_THROW(store.AddReport(r, staged));
}

}  // namespace
}  // namespace mv::server::test
