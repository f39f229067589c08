// Moving a server's SQLite data folder into a PostgreSQL database: every report arrives
// once under its own id with its files, index, code and hand-in mark, the logins and the
// waiting notices with it; a cut-off run is continued; a damaged file and a database that
// holds someone else's reports are reported, never passed over.
#include "export.h"
#include "sizes.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sstream>

#include "findings_index.h"
#include "postgres_cluster.h"
#include "server_test_support.h"
#include "store.h"

namespace mv::server::test {
namespace {

// A file of several chunks with every byte value in it.
std::string BigFile() {
    std::string data;
    for (int i = 0; data.size() < 600 * 1024; ++i)
        data += static_cast<char>(i * 7 % 256);
    return data;
}

struct SourceReport {
    std::int64_t id = 0;
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
};

class ExportToPostgreSQLTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto source = std::make_unique<Store>(data.path);
        Add(*source, {{"PC.log", "the log"}, {"diagnose.json", "{}"}, {"big.zip", BigFile()}},
            "K7QM4ZP2", false, nullptr);
        // Ids the folder skipped (reports removed by hand, say) stay skipped.
        SetNextId("reports", 40);
        IndexedReport index;
        index.stamp = "v1";
        index.computer = "LAPTOP-7";
        index.windows = "10.0.19045";
        index.findings = {{"timezone", "wrong-time-zone", "timezone", "Wrong time zone"}};
        index.facts = {{"location", "Room 12"}};
        Add(*source, {{"handed-in.json", "{\"a\":1}"}, {"empty.txt", ""}}, "", true, &index);
        Add(*source, {{"PC.log", "another log"}}, "QM4ZP2K7", false, nullptr);
        for (const char* computer : {"LAPTOP-1", "LAPTOP-2", "LAPTOP-3"}) {
            Login l;
            l.received = UtcNow();
            l.channel = "morvane";
            l.computerName = computer;
            l.user = "student";
            logins.push_back(source->AddLogin(l));
        }
        // The first report's notice went out; the others wait.
        const auto first = source->ClaimNotice(std::chrono::seconds(60));
        ASSERT_TRUE(first);
        source->FinishNotice(first->id, true);
        // A server may go on running on the folder: the export only reads it.
        server = std::move(source);
    }

    void Add(Store& store, const std::vector<std::pair<std::string, std::string>>& files,
             const std::string& code, bool handedIn, const IndexedReport* index) {
        const fs::path staged = store.StagingRoot() / ("up" + std::to_string(reports.size()));
        Report r;
        r.received = "2026-03-0" + std::to_string(reports.size() + 1) + " 09:30:00";
        r.channel = "morvane";
        r.computerName = "LAPTOP-7";
        r.sender = "student@example.org";
        r.description = "the wifi drops";
        r.reportCode = code;
        r.handedIn = handedIn;
        for (const auto& [name, bytes] : files) {
            WriteFile(staged / name, bytes);
            r.files.push_back({name, bytes.size(), Sha256Hex(bytes), "application/octet-stream"});
        }
        const std::int64_t id = store.AddReport(r, staged, nullptr, index, [](std::int64_t n) {
            return "{\"report\":" + std::to_string(n) + "}";
        });
        reports.push_back({id, files});
    }

    void SetNextId(const std::string& table, int after) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((data.path / "morvane.sqlite").c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        const std::string sql = "UPDATE sqlite_sequence SET seq = " + std::to_string(after) +
                                " WHERE name = '" + table + "'";
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    ExportSummary Run(std::int64_t limit = 0) {
        ExportOptions options;
        options.source = data.path;
        options.database = database;
        options.progress = &progress;
        options.reportLimit = limit;
        return ExportToDatabase(options);
    }

    std::string Value(const std::string& sql) {
        return PostgresCluster::Get().Value(PostgresCluster::NameOf(database), sql);
    }

    // Every report is in the database once, under its id, as the folder has it: its fields,
    // its index, and each file's bytes read back through a store on the database.
    void ExpectAllArrived() {
        EXPECT_EQ(Value("SELECT count(*) FROM reports"), std::to_string(reports.size()));
        EXPECT_EQ(Value("SELECT count(*) FROM report_files"), "6");
        TempDir elsewhere;
        Store target(StoreConfig{elsewhere.path, database, {}});
        for (const SourceReport& want : reports) {
            SCOPED_TRACE("report " + std::to_string(want.id));
            const auto mine = server->FindReport(want.id);
            const auto copy = target.FindReport(want.id);
            ASSERT_TRUE(mine && copy);
            EXPECT_EQ(copy->received, mine->received);
            EXPECT_EQ(copy->folder, mine->folder);
            EXPECT_EQ(copy->sender, mine->sender);
            EXPECT_EQ(copy->reportCode, mine->reportCode);
            EXPECT_EQ(copy->handedIn, mine->handedIn);
            ASSERT_EQ(copy->files.size(), want.files.size());
            const fs::path folder = target.ReportFolder(*copy);
            for (std::size_t i = 0; i < want.files.size(); ++i) {
                EXPECT_EQ(copy->files[i].name, want.files[i].first);
                EXPECT_EQ(copy->files[i].sha256, Sha256Hex(want.files[i].second));
                EXPECT_EQ(ReadFile(folder / want.files[i].first), want.files[i].second);
            }
        }
        // The staff pages find the report by its code, and its index as it was made.
        EXPECT_EQ(target.Reports("QM4Z-P2K7", 10, 0).at(0).id, 42);
        EXPECT_EQ(Value("SELECT computer || ' ' || stamp FROM report_index WHERE report_id = 41"),
                  "LAPTOP-7 v1");
        EXPECT_EQ(Value("SELECT finding FROM report_findings WHERE report_id = 41"),
                  "wrong-time-zone");
        EXPECT_EQ(Value("SELECT value FROM report_facts WHERE report_id = 41"), "Room 12");
        const auto copied = target.Logins(10, 0);
        ASSERT_EQ(copied.size(), 3u);
        EXPECT_EQ(copied[0].id, logins[2]);
        EXPECT_EQ(copied[0].computerName, "LAPTOP-3");
        // The notices not sent yet wait in the database, each once.
        EXPECT_EQ(target.WaitingNotices(), 2);
        // What the servers on the database store next comes after what was copied.
        const fs::path staged = target.StagingRoot() / "new";
        WriteFile(staged / "a.log", "new");
        Report r;
        r.files = {{"a.log", 3, Sha256Hex("new"), "text/plain"}};
        EXPECT_EQ(target.AddReport(r, staged), 43);
        EXPECT_EQ(target.AddLogin(Login{}), logins[2] + 1);
    }

    TempDir data;
    std::unique_ptr<Store> server;
    std::vector<SourceReport> reports;
    std::vector<std::int64_t> logins;
    std::string database = PostgresCluster::Get().NewDatabase();
    std::ostringstream progress;
};

TEST_F(ExportToPostgreSQLTest, EveryReportArrivesUnderItsIdAndEveryFileIsChecked) {
    const ExportSummary summary = Run();
    EXPECT_TRUE(summary.problems.empty()) << SummaryText(summary, database);
    EXPECT_EQ(summary.reports, 3);
    EXPECT_EQ(summary.copied, 3);
    EXPECT_EQ(summary.files, 6);
    EXPECT_EQ(summary.notices, 2);
    EXPECT_NE(progress.str().find("exported 3 of 3 reports"), std::string::npos) << progress.str();
    EXPECT_NE(progress.str().find("checked 3 of 3 reports"), std::string::npos);
    EXPECT_NE(SummaryText(summary, database).find("export complete: all 6 files"),
              std::string::npos);
    ExpectAllArrived();
}

TEST_F(ExportToPostgreSQLTest, ARunCutOffIsContinuedAndEachReportArrivesOnce) {
    const ExportSummary first = Run(1);
    EXPECT_EQ(first.copied, 1);
    // What did not arrive yet is said, by report.
    EXPECT_EQ(first.problems, (std::vector<std::string>{"report 41: not in the database",
                                                        "report 42: not in the database"}));
    // A notice waits for the run that copies its report.
    EXPECT_EQ(Value("SELECT count(*) FROM webhook_outbox"), "0");
    const ExportSummary second = Run();
    EXPECT_TRUE(second.problems.empty()) << SummaryText(second, database);
    EXPECT_EQ(second.copied, 2);
    EXPECT_EQ(second.found, 1);
    // A third run finds everything there and adds nothing.
    const ExportSummary third = Run();
    EXPECT_TRUE(third.problems.empty());
    EXPECT_EQ(third.copied, 0);
    EXPECT_EQ(Value("SELECT count(*) FROM report_chunks WHERE report_id = 1"), "5");
    ExpectAllArrived();
}

TEST_F(ExportToPostgreSQLTest, ADamagedOrMissingFileIsReportedWithItsReport) {
    const Report handedIn = *server->FindReport(41);
    const Report last = *server->FindReport(42);
    WriteFile(data.path / "reports" / handedIn.folder / "handed-in.json", "{\"a\":2}");
    fs::remove(data.path / "reports" / last.folder / "PC.log");
    const ExportSummary summary = Run();
    EXPECT_EQ(summary.copied, 1);
    const std::vector<std::string> expected = {
        "report 41: not in the database",
        "report 41: handed-in.json: the file in " +
            (data.path / "reports" / handedIn.folder).string() + " does not match its SHA-256",
        "report 42: not in the database",
        "report 42: PC.log: cannot be read in " + (data.path / "reports" / last.folder).string(),
    };
    EXPECT_EQ(summary.problems, expected);
    EXPECT_NE(progress.str().find("report 41 not copied: the file handed-in.json does not match"),
              std::string::npos)
        << progress.str();
    EXPECT_NE(SummaryText(summary, database).find("export incomplete: 4 problems"),
              std::string::npos);
    EXPECT_EQ(Value("SELECT count(*) FROM reports"), "1");
    // A file damaged in the database after it arrived is found by the next run's check.
    PostgresCluster::Get().Exec(PostgresCluster::NameOf(database),
                                "UPDATE report_chunks SET data = 'forged'::bytea WHERE "
                                "report_id = 1 AND position = 0");
    const ExportSummary again = Run();
    EXPECT_NE(std::find(again.problems.begin(), again.problems.end(),
                        "report 1: PC.log: the database's copy does not match its SHA-256"),
              again.problems.end())
        << SummaryText(again, database);
}

TEST_F(ExportToPostgreSQLTest, ADatabaseWithOtherReportsIsRefusedUntouched) {
    {
        TempDir other;
        Store elsewhere(StoreConfig{other.path, database, {}});
        const fs::path staged = elsewhere.StagingRoot() / "x";
        WriteFile(staged / "a.log", "someone else's");
        Report r;
        r.files = {{"a.log", 14, Sha256Hex("someone else's"), "text/plain"}};
        elsewhere.AddReport(r, staged);
    }
    try {
        Run();
        ADD_FAILURE() << "a database with another server's report was written";
    } catch (const ExportError& e) {
        EXPECT_NE(std::string(e.what()).find("holds 1 reports and 0 logins that are not from " +
                                             data.path.string() + " (report 1 first)"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(Value("SELECT count(*) FROM reports"), "1");
    EXPECT_EQ(Value("SELECT count(*) FROM logins"), "0");
    // Nor does another data folder continue this folder's export.
    TempDir second;
    { Store(second.path).AddLogin(Login{}); }
    ExportOptions options;
    options.source = second.path;
    options.database = PostgresCluster::Get().NewDatabase();
    database = options.database;
    ASSERT_TRUE(Run().problems.empty());
    EXPECT_THROW(ExportToDatabase(options), ExportError);
}

TEST(ExportProgressTest, CountsAndSizesReadAsOperatorsWriteThem) {
    const std::pair<std::int64_t, const char*> numbers[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {123456, "123,456"}, {1234567, "1,234,567"}};
    for (const auto& [n, text] : numbers)
        EXPECT_EQ(GroupedNumber(n), text);
    const std::pair<std::uint64_t, const char*> sizes[] = {
        {0, "0 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.0 KiB"},
        {812ull << 20, "812 MiB"},
        {2254857830ull, "2.1 GiB"},
    };
    for (const auto& [n, text] : sizes)
        EXPECT_EQ(ByteSize(n), text);
}

}  // namespace
}  // namespace mv::server::test
