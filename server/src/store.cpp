#include "store.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>

#include "core/report_code.h"
#include "crypto.h"
#include "findings_index.h"
#include "pg_db.h"
#include "sqlite_db.h"

namespace mv::server {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS reports (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    received TEXT NOT NULL, channel TEXT NOT NULL, client_address TEXT NOT NULL,
    user_agent TEXT NOT NULL, program_version TEXT NOT NULL, computer_name TEXT NOT NULL,
    client_time TEXT NOT NULL, sender TEXT NOT NULL, description TEXT NOT NULL,
    folder TEXT NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS report_files (
    report_id INTEGER NOT NULL REFERENCES reports(id), position INTEGER NOT NULL,
    name TEXT NOT NULL, size INTEGER NOT NULL, sha256 TEXT NOT NULL,
    content_type TEXT NOT NULL, PRIMARY KEY (report_id, position));
CREATE TABLE IF NOT EXISTS logins (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    received TEXT NOT NULL, channel TEXT NOT NULL, client_address TEXT NOT NULL,
    user_agent TEXT NOT NULL, date TEXT NOT NULL, time TEXT NOT NULL,
    computer_name TEXT NOT NULL, location TEXT NOT NULL, "user" TEXT NOT NULL,
    user_type TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS webhook_outbox (
    id INTEGER PRIMARY KEY AUTOINCREMENT, report_id INTEGER, what TEXT NOT NULL,
    body TEXT NOT NULL, state TEXT NOT NULL DEFAULT 'waiting',
    claimed_by TEXT NOT NULL DEFAULT '', claimed_until INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS webhook_outbox_waiting ON webhook_outbox(id) WHERE state = 'waiting';
CREATE TABLE IF NOT EXISTS server_state (name TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS staff_sessions (
    id_hash TEXT PRIMARY KEY, csrf TEXT NOT NULL, expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS signin_failures (
    id INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT NOT NULL, at INTEGER NOT NULL);
)sql";

// PostgreSQL's tables, step by step: a database at version N gets the steps after N,
// each in a transaction of its own, so a step that fails leaves the tables as the step
// before left them. A step once released never changes; a change is a new step.
constexpr const char* kCodeColumns = R"sql(
ALTER TABLE reports ADD COLUMN report_code TEXT NOT NULL DEFAULT '';
ALTER TABLE reports ADD COLUMN handed_in INTEGER NOT NULL DEFAULT 0;
CREATE UNIQUE INDEX IF NOT EXISTS reports_by_code ON reports(report_code) WHERE report_code <> '';
)sql";
constexpr const char* kSharedOnly = R"sql(
CREATE TABLE IF NOT EXISTS report_chunks (
    report_id INTEGER NOT NULL REFERENCES reports(id), position INTEGER NOT NULL,
    chunk INTEGER NOT NULL, data BYTEA NOT NULL, PRIMARY KEY (report_id, position, chunk));
)sql";

// A report file goes into the database in chunks of this size: memory does not grow with
// the size of an upload.
constexpr std::size_t kChunkBytes = 256 * 1024;

// The version the steps of Migrate bring PostgreSQL's tables to.
constexpr int kSchemaVersion = 1;
// How long a look at whether the database answers may take.
constexpr std::chrono::milliseconds kPingTimeout{3000};

// A copy of a report's files used this recently may still be being read by a page.
constexpr std::chrono::minutes kCopyInUse{1};

// How long a write waits for a lock on the database before it gives up.
constexpr std::chrono::milliseconds kBusyTimeout{5000};

constexpr const char* kReportColumns =
    "id, received, channel, client_address, user_agent, program_version, computer_name, "
    "client_time, sender, description, folder, report_code, handed_in";

Report ReadReport(const Statement& s) {
    Report r;
    r.id = s.Int(0);
    r.received = s.Text(1);
    r.channel = s.Text(2);
    r.clientAddress = s.Text(3);
    r.userAgent = s.Text(4);
    r.programVersion = s.Text(5);
    r.computerName = s.Text(6);
    r.clientTime = s.Text(7);
    r.sender = s.Text(8);
    r.description = s.Text(9);
    r.folder = s.Text(10);
    r.reportCode = s.Text(11);
    r.handedIn = s.Int(12) != 0;
    return r;
}

// For LIKE with ESCAPE '\': the search text matches literally.
std::string LikePattern(std::string_view text) {
    std::string out = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "%";
}

StoreError Busy() {
    return StoreError("the database stayed busy for " + std::to_string(kBusyTimeout.count()) +
                      " ms");
}

std::int64_t UnixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Makes a rename survive a power cut.
void SyncFolder(const fs::path& folder) {
    if (FILE* f = std::fopen(folder.c_str(), "r")) {
        ::fsync(::fileno(f));
        std::fclose(f);
    }
}

}  // namespace

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

Store::FolderLock::FolderLock(const fs::path& dataDir) {
    fs::create_directories(dataDir);
    const fs::path file = dataDir / "morvane.lock";
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0)
        throw StoreError("cannot open " + file.string() + ": " + std::strerror(errno));
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd_);
        throw StoreError("another morvane-server uses the data folder " + dataDir.string());
    }
}

Store::FolderLock::~FolderLock() {
    ::close(fd_);
}

Store::Store(const StoreConfig& config)
    : data_(config.data),
      folderLock_(config.data),
      database_(config.database),
      password_(config.databasePassword),
      fileCopiesBytes_(config.fileCopiesBytes),
      claimant_(RandomHex(8)) {
    fs::create_directories(StagingRoot());
    if (database_.empty())
        OpenSqlite();
    else
        OpenPostgres(config);
}

void Store::OpenSqlite() {
    fs::create_directories(data_ / "reports");
    CheckFolders();
    const fs::path file = data_ / "morvane.sqlite";
    auto db = std::make_unique<SqliteDb>(file, true, kBusyTimeout);
    sqlite_ = db.get();
    db_ = std::move(db);
    try {
        Exec("PRAGMA journal_mode=WAL");
        Exec("PRAGMA synchronous=FULL");
        Exec("PRAGMA foreign_keys=ON");
        Exec(kSchema);
        AddCodeColumns();
        CreateIndexSchema(*db_);
    } catch (const StoreError& e) {
        throw StoreError("cannot open the database " + file.string() + ": " + e.what());
    }
    CheckDatabase();
    MoveKeptNotices();
    RemoveLeftovers();
    try {
        reader_ = std::make_unique<SqliteDb>(file, false, kBusyTimeout);
    } catch (const StoreError& e) {
        throw StoreError(std::string(e.what()) + " (to read)");
    }
    // The staff pages group a month of the index at a time: keep it in memory.
    reader_->Exec("PRAGMA cache_size=-65536; PRAGMA temp_store=MEMORY");
}

std::string Store::Describe() const {
    return database_.empty() ? "SQLite in " + (data_ / "morvane.sqlite").string()
                             : "PostgreSQL at " + database_;
}

std::string Store::PlaceOf(const Report& report) const {
    return database_.empty() ? (data_ / "reports" / report.folder).string() : "the database";
}

void Store::Ping() {
    std::lock_guard guard(healthLock_);
    if (!health_) {
        if (database_.empty())
            health_ = std::make_unique<SqliteDb>(data_ / "morvane.sqlite", false, kPingTimeout);
        else
            health_ = std::make_unique<PgDb>(PgAddress{database_, password_});
    }
    if (!database_.empty())
        health_->Exec("SET statement_timeout = " + std::to_string(kPingTimeout.count()));
    Statement s(*health_, "SELECT count(*) FROM server_state");
    s.Step();
}

std::string Store::Check(const StoreConfig& config) {
    if (config.database.empty()) {
        const fs::path file = config.data / "morvane.sqlite";
        if (!fs::exists(file))
            throw StoreError("no database at " + file.string() +
                             " yet (the server makes it at its first start)");
        SqliteDb db(file, false, kPingTimeout);
        Statement s(db, "SELECT count(*) FROM reports");
        s.Step();
        return "SQLite in " + file.string() + ": " + std::to_string(s.Int(0)) + " reports";
    }
    PgDb db(PgAddress{config.database, config.databasePassword});
    db.Exec("SET statement_timeout = " + std::to_string(kPingTimeout.count()));
    Statement server(db, "SELECT current_setting('server_version')");
    server.Step();
    std::string out = "PostgreSQL " + server.Text(0) + " at " + config.database + ": ";
    Statement made(db, "SELECT to_regclass('schema_version') IS NOT NULL");
    made.Step();
    if (made.Int(0) == 0)
        return out + "no tables yet (the server makes them at its start)";
    Statement version(db, "SELECT coalesce(max(version), 0) FROM schema_version");
    version.Step();
    out += "tables at version " + version.Text(0) +
           " (this server's: " + std::to_string(kSchemaVersion) + ")";
    if (version.Int(0) > 0) {
        Statement reports(db, "SELECT count(*) FROM reports");
        reports.Step();
        out += ", " + reports.Text(0) + " reports";
    }
    return out;
}

Store::~Store() = default;

void Store::Exec(const std::string& sql) {
    db_->Exec(sql);
}

// Data folders of servers before report codes get the columns; their reports keep an
// empty code. The index keeps a code unique and makes it quick to find.
void Store::AddCodeColumns() {
    bool haveCode = false, haveHandedIn = false;
    {
        Statement s(*db_, "PRAGMA table_info(reports)");
        while (s.Step()) {
            haveCode = haveCode || s.Text(1) == "report_code";
            haveHandedIn = haveHandedIn || s.Text(1) == "handed_in";
        }
    }
    if (!haveCode)
        Exec("ALTER TABLE reports ADD COLUMN report_code TEXT NOT NULL DEFAULT ''");
    if (!haveHandedIn)
        Exec("ALTER TABLE reports ADD COLUMN handed_in INTEGER NOT NULL DEFAULT 0");
    Exec(
        "CREATE UNIQUE INDEX IF NOT EXISTS reports_by_code ON reports(report_code) "
        "WHERE report_code <> ''");
}

void Store::CheckFolders() {
    const fs::path kept = data_ / (database_.empty() ? "reports" : "files");
    for (const fs::path& folder : {data_, kept, StagingRoot()}) {
        const fs::path probe = folder / ".write-check";
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool wrote = fd >= 0 && ::write(fd, "x", 1) == 1;
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        ::unlink(probe.c_str());
        if (!wrote)
            throw StoreError("cannot write in the data folder " + folder.string() + ": " +
                             std::strerror(error));
    }
}

void Store::CheckDatabase() {
    const fs::path file = data_ / "morvane.sqlite";
    if (sqlite3_db_readonly(sqlite_->Handle(), "main") != 0)
        throw StoreError("cannot write the database " + file.string() + ": it is read-only");
    // A committed write reaches the write-ahead log and its index as an upload would.
    try {
        Exec("BEGIN IMMEDIATE");
        Statement s(*db_,
                    "INSERT INTO server_state (name, value) VALUES ('started', ?) ON CONFLICT "
                    "(name) DO UPDATE SET value = excluded.value");
        s.Bind(1, UtcNow()).Step();
        Exec("COMMIT");
    } catch (const StoreError& e) {
        db_->Rollback();
        throw StoreError("cannot write the database " + file.string() +
                         " (or its -wal and -shm "
                         "files): " +
                         e.what());
    }
}

void Store::Write(const std::function<void(Db&)>& write) {
    std::lock_guard guard(lock_);
    InTransaction(*db_, [&] { write(*db_); });
}

// Servers before the outbox kept the notices a stop left in a table of their own: they
// wait in the outbox now, in their order. One server per data folder: a claim found at
// start is a stopped server's.
void Store::MoveKeptNotices() {
    InTransaction(*db_, [&] {
        bool kept = false;
        {
            Statement s(*db_,
                        "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'notices'");
            kept = s.Step();
        }
        if (kept)
            Exec(
                "INSERT INTO webhook_outbox (what, body) SELECT what, body FROM notices ORDER BY "
                "id; DROP TABLE notices");
        Exec(
            "UPDATE webhook_outbox SET claimed_by = '', claimed_until = 0 WHERE state = 'waiting'");
    });
}

std::optional<Notice> Store::ClaimNotice(std::chrono::seconds lease) {
    std::lock_guard guard(lock_);
    const std::int64_t now = UnixNow();
    // One statement: of two servers that pick the same notice at once, the second finds it
    // claimed when the first's claim is in, and takes nothing this time.
    Statement s(*db_,
                "UPDATE webhook_outbox SET claimed_by = ?1, claimed_until = ?2 WHERE id = (SELECT "
                "id FROM webhook_outbox WHERE state = 'waiting' AND claimed_until <= ?3 ORDER BY "
                "id LIMIT 1) AND state = 'waiting' AND claimed_until <= ?3 RETURNING id, what, "
                "body");
    s.Bind(1, claimant_).Bind(2, now + lease.count()).Bind(3, now);
    std::optional<Notice> out;
    if (s.Step())
        out = Notice{s.Int(0), s.Text(1), s.Text(2)};
    s.Reset();
    return out;
}

void Store::FinishNotice(std::int64_t id, bool delivered) {
    std::lock_guard guard(lock_);
    Statement s(*db_,
                "UPDATE webhook_outbox SET state = ?, claimed_by = '', claimed_until = 0 "
                "WHERE id = ? AND claimed_by = ?");
    s.Bind(1, delivered ? "delivered" : "given up").Bind(2, id).Bind(3, claimant_).Step();
}

void Store::ReleaseNotice(std::int64_t id) {
    std::lock_guard guard(lock_);
    Statement s(*db_,
                "UPDATE webhook_outbox SET claimed_by = '', claimed_until = 0 WHERE id = ? AND "
                "claimed_by = ? AND state = 'waiting'");
    s.Bind(1, id).Bind(2, claimant_).Step();
}

std::int64_t Store::WaitingNotices() {
    std::lock_guard guard(lock_);
    Statement s(*db_, "SELECT count(*) FROM webhook_outbox WHERE state = 'waiting'");
    s.Step();
    return s.Int(0);
}

void Store::RemoveLeftovers() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(StagingRoot()))
        fs::remove_all(entry.path(), ec);
    std::set<std::string> known;
    Statement s(*db_, "SELECT folder FROM reports");
    while (s.Step())
        known.insert(s.Text(0));
    for (const auto& entry : fs::directory_iterator(data_ / "reports")) {
        if (!known.contains(entry.path().filename().string()))
            fs::remove_all(entry.path(), ec);
    }
}

fs::path Store::ReportFolder(const Report& report) {
    if (database_.empty())
        return data_ / "reports" / report.folder;
    const fs::path folder = data_ / "files" / report.folder;
    std::error_code ec;
    if (fs::exists(folder, ec)) {
        fs::last_write_time(folder, fs::file_time_type::clock::now(), ec);  // used now
        return folder;
    }
    FetchFiles(report, folder);
    TrimFileCopies(folder);
    return folder;
}

// Removes the copies used longest ago until the copies fit their room again, except `keep`
// and those used in the last minute: a page may still be reading them.
void Store::TrimFileCopies(const fs::path& keep) {
    struct Copy {
        fs::file_time_type used;
        fs::path folder;
        std::uintmax_t bytes = 0;
    };
    std::lock_guard guard(copiesLock_);
    std::vector<Copy> copies;
    std::uintmax_t total = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(data_ / "files", ec)) {
        if (entry.path().filename().string().starts_with(".fetch-"))
            continue;  // on its way in
        Copy copy{fs::last_write_time(entry.path(), ec), entry.path()};
        for (const auto& file : fs::directory_iterator(entry.path(), ec)) {
            const std::uintmax_t size = file.file_size(ec);
            copy.bytes += ec ? 0 : size;
        }
        total += copy.bytes;
        copies.push_back(std::move(copy));
    }
    if (total <= fileCopiesBytes_)
        return;
    std::sort(copies.begin(), copies.end(),
              [](const Copy& a, const Copy& b) { return a.used < b.used; });
    const auto recent = fs::file_time_type::clock::now() - kCopyInUse;
    for (const Copy& copy : copies) {
        if (total <= fileCopiesBytes_)
            break;
        if (copy.folder == keep || copy.used > recent)
            continue;
        fs::remove_all(copy.folder, ec);
        total -= copy.bytes;
    }
}

// A report on its way into the database, with what became of it.
struct Store::PendingReport {
    Report report;
    fs::path staged;
    const IndexedReport* index = nullptr;
    const NoticeOf* notice = nullptr;
    std::chrono::steady_clock::time_point deadline;
    // Set by whoever stored it.
    std::int64_t id = 0;
    bool stored = false;
    std::exception_ptr error;
    bool done = false;  // under groupLock_
};

std::int64_t Store::AddReport(Report report, const fs::path& staged, bool* stored,
                              const IndexedReport* index, const NoticeOf& notice) {
    report.folder = staged.filename().string();
    // The busy time-out holds for the whole wait: behind the other uploads here as well
    // as behind another process's lock on the database.
    PendingReport mine;
    mine.report = std::move(report);
    mine.staged = staged;
    mine.index = index;
    mine.notice = notice ? &notice : nullptr;
    mine.deadline = std::chrono::steady_clock::now() + kBusyTimeout;
    if (sqlite_ != nullptr)
        JoinGroup(mine);
    else
        AddShared(mine);
    if (mine.error)
        std::rethrow_exception(mine.error);
    if (stored != nullptr)
        *stored = mine.stored;
    return mine.id;
}

// The rows of one report, in the transaction under way; false when a report with its code
// is stored already (its id is then the stored one's).
bool Store::InsertReport(PendingReport& p) {
    const Report& report = p.report;
    if (!report.reportCode.empty()) {
        Statement s(*db_, "SELECT id FROM reports WHERE report_code = ?");
        s.Bind(1, report.reportCode);
        if (s.Step()) {
            p.id = s.Int(0);
            return false;
        }
    }
    Statement s(*db_,
                "INSERT INTO reports (received, channel, client_address, user_agent, "
                "program_version, computer_name, client_time, sender, description, folder, "
                "report_code, handed_in) VALUES (?,?,?,?,?,?,?,?,?,?,?,?) RETURNING id");
    s.Bind(1, report.received).Bind(2, report.channel).Bind(3, report.clientAddress);
    s.Bind(4, report.userAgent).Bind(5, report.programVersion).Bind(6, report.computerName);
    s.Bind(7, report.clientTime).Bind(8, report.sender).Bind(9, report.description);
    s.Bind(10, report.folder).Bind(11, report.reportCode);
    p.id = s.Bind(12, std::int64_t{report.handedIn ? 1 : 0}).StepForId();
    std::int64_t position = 0;
    for (const StoredFile& f : report.files) {
        Statement fs(*db_,
                     "INSERT INTO report_files (report_id, position, name, size, sha256, "
                     "content_type) VALUES (?,?,?,?,?,?)");
        fs.Bind(1, p.id).Bind(2, position++).Bind(3, f.name);
        fs.Bind(4, static_cast<std::int64_t>(f.size)).Bind(5, f.sha256).Bind(6, f.contentType);
        fs.Step();
    }
    if (p.index != nullptr)
        WriteIndex(*db_, p.id, report.received, *p.index);
    if (p.notice != nullptr) {
        Statement n(*db_, "INSERT INTO webhook_outbox (report_id, what, body) VALUES (?,?,?)");
        n.Bind(1, p.id).Bind(2, "report " + std::to_string(p.id)).Bind(3, (*p.notice)(p.id));
        n.Step();
    }
    return true;
}

// With PostgreSQL: the report and its files in one transaction of its own (the chunks
// make the transaction, not the flush).
void Store::AddShared(PendingReport& p) {
    std::unique_lock guard(lock_, p.deadline);
    if (!guard.owns_lock()) {
        p.error = std::make_exception_ptr(Busy());
        return;
    }
    try {
        InTransaction(*db_, [&] {
            p.stored = InsertReport(p);
            if (p.stored)
                KeepFiles(*db_, p.id, p.staged, p.report.files);
        });
    } catch (...) {
        p.error = std::current_exception();
        return;
    }
    if (p.stored) {
        std::error_code ec;
        fs::remove_all(p.staged, ec);
    }
}

// With SQLite the flushes are what a report costs: the reports folder's and the commit's.
// Reports that arrive while others are being stored wait, and then go in together: the
// first of them that finds nobody storing stores them all in one transaction, with one
// flush of the folder and one commit. Each has a savepoint of its own, so one that fails
// takes no other with it.
void Store::JoinGroup(PendingReport& mine) {
    std::unique_lock g(groupLock_);
    waiting_.push_back(&mine);
    groupDone_.wait(g, [&] { return mine.done || !storing_; });
    if (mine.done)
        return;
    storing_ = true;
    std::vector<PendingReport*> group;
    group.swap(waiting_);
    while (!group.empty()) {
        g.unlock();
        std::vector<PendingReport*> again;
        try {
            again = StoreGroup(group);
        } catch (...) {
            // Whatever it was, nothing of the group is kept and every upload of it hears
            // of it; the next group is stored as usual.
            {
                std::lock_guard guard(lock_);
                db_->Rollback();
            }
            for (PendingReport* p : group) {
                p->stored = false;
                if (!p->error)
                    p->error = std::current_exception();
            }
        }
        g.lock();
        for (PendingReport* p : group)
            p->done = std::find(again.begin(), again.end(), p) == again.end();
        group = std::move(again);
        groupDone_.notify_all();
    }
    storing_ = false;
    groupDone_.notify_all();
}

// Stores `group` in one transaction. Returns those to be tried again: the database was
// busy when the first of them ran out of time, and theirs is not up yet.
std::vector<Store::PendingReport*> Store::StoreGroup(const std::vector<PendingReport*>& group) {
    auto earliest = group.front()->deadline;
    for (const PendingReport* p : group)
        earliest = std::min(earliest, p->deadline);
    std::unique_lock guard(lock_, earliest);
    try {
        if (!guard.owns_lock())
            throw Busy();
        BeginBy(earliest);
    } catch (...) {
        // Those whose time is up are told why; the others wait on, unless nobody ran out
        // of time: then no lock stopped it, and all are told.
        const auto now = std::chrono::steady_clock::now();
        const auto late = [&](const PendingReport* p) { return p->deadline <= now; };
        const bool anyLate = std::any_of(group.begin(), group.end(), late);
        std::vector<PendingReport*> again;
        for (PendingReport* p : group) {
            if (anyLate && !late(p))
                again.push_back(p);
            else
                p->error = std::current_exception();
        }
        return again;
    }
    const fs::path reports = data_ / "reports";
    std::vector<PendingReport*> moved;
    for (PendingReport* p : group) {
        if (AddToGroup(*p, reports / p->report.folder))
            moved.push_back(p);
    }
    try {
        if (!moved.empty())
            SyncFolder(reports);
        db_->Commit();
    } catch (...) {
        db_->Rollback();
        std::error_code ec;
        for (PendingReport* p : moved) {
            fs::remove_all(reports / p->report.folder, ec);
            p->stored = false;
            p->error = std::current_exception();
        }
    }
    return {};
}

// One report of a group, under a savepoint of its own; true when its folder was moved into
// `target`.
bool Store::AddToGroup(PendingReport& p, const fs::path& target) {
    bool moved = false;
    db_->Exec("SAVEPOINT report");
    try {
        p.stored = InsertReport(p);
        if (p.stored) {
            fs::rename(p.staged, target);
            moved = true;
        }
        db_->Exec("RELEASE report");
        return moved;
    } catch (...) {
        p.stored = false;
        p.error = std::current_exception();
        std::error_code ec;
        if (moved)
            fs::rename(target, p.staged, ec);
        try {
            db_->Exec("ROLLBACK TO report; RELEASE report");
        } catch (...) {
            // The transaction is lost with it; the commit fails and says so to the others.
        }
        return false;
    }
}

// A write transaction, waiting for another process's lock until `deadline` at most.
void Store::BeginBy(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    sqlite3_busy_timeout(sqlite_->Handle(),
                         static_cast<int>(std::max<std::int64_t>(1, left.count())));
    try {
        db_->Begin();
    } catch (...) {
        sqlite3_busy_timeout(sqlite_->Handle(), static_cast<int>(kBusyTimeout.count()));
        throw;
    }
    sqlite3_busy_timeout(sqlite_->Handle(), static_cast<int>(kBusyTimeout.count()));
}

std::vector<Report> Store::Reports(std::string_view search, int limit, int offset) {
    const std::string sql = std::string("SELECT ") + kReportColumns +
                            " FROM reports WHERE ?1 = '' OR computer_name LIKE ?2 ESCAPE '\\' "
                            "OR sender LIKE ?2 ESCAPE '\\' OR report_code = ?5 "
                            "ORDER BY id DESC LIMIT ?3 OFFSET ?4";
    std::lock_guard guard(lock_);
    Statement s(*db_, sql.c_str());
    s.Bind(1, search).Bind(2, LikePattern(search)).Bind(3, std::int64_t{limit});
    s.Bind(4, std::int64_t{offset});
    // Never empty here, so reports without a code are not matched by it.
    const std::string code = CanonicalReportCode(search);
    s.Bind(5, code.empty() ? std::string_view("-") : std::string_view(code));
    std::vector<Report> out;
    while (s.Step())
        out.push_back(ReadReport(s));
    return out;
}

std::vector<std::int64_t> Store::ReportIdsBetween(const std::string& from, const std::string& to,
                                                  int limit) {
    std::lock_guard guard(lock_);
    Statement s(*db_,
                "SELECT id FROM reports WHERE received >= ?1 AND received <= ?2 ORDER BY id DESC "
                "LIMIT ?3");
    s.Bind(1, from).Bind(2, to).Bind(3, std::int64_t{limit});
    std::vector<std::int64_t> out;
    while (s.Step())
        out.push_back(s.Int(0));
    return out;
}

std::optional<Report> Store::FindReport(std::int64_t id) {
    const std::string sql = std::string("SELECT ") + kReportColumns + " FROM reports WHERE id = ?";
    std::lock_guard guard(lock_);
    Statement s(*db_, sql.c_str());
    s.Bind(1, id);
    if (!s.Step())
        return std::nullopt;
    Report r = ReadReport(s);
    Statement f(*db_,
                "SELECT name, size, sha256, content_type FROM report_files WHERE report_id = ? "
                "ORDER BY position");
    f.Bind(1, id);
    while (f.Step())
        r.files.push_back({f.Text(0), static_cast<std::uint64_t>(f.Int(1)), f.Text(2), f.Text(3)});
    return r;
}

void Store::AddSession(const std::string& idHash, const std::string& csrf, std::int64_t expires,
                       std::int64_t now) {
    std::lock_guard guard(lock_);
    InTransaction(*db_, [&] {
        // The ones that ran out go first, so the table holds only the sessions that last.
        Statement(*db_, "DELETE FROM staff_sessions WHERE expires <= ?").Bind(1, now).Step();
        Statement s(*db_, "INSERT INTO staff_sessions (id_hash, csrf, expires) VALUES (?,?,?)");
        s.Bind(1, idHash).Bind(2, csrf).Bind(3, expires).Step();
    });
}

std::optional<std::pair<std::string, std::int64_t>> Store::FindSession(const std::string& idHash,
                                                                       std::int64_t now) {
    std::lock_guard guard(lock_);
    std::optional<std::pair<std::string, std::int64_t>> out;
    {
        Statement s(*db_, "SELECT csrf, expires FROM staff_sessions WHERE id_hash = ?");
        s.Bind(1, idHash);
        if (s.Step())
            out.emplace(s.Text(0), s.Int(1));
    }
    if (out && out->second <= now) {
        Statement(*db_, "DELETE FROM staff_sessions WHERE id_hash = ?").Bind(1, idHash).Step();
        return std::nullopt;
    }
    return out;
}

void Store::RemoveSession(const std::string& idHash) {
    std::lock_guard guard(lock_);
    Statement(*db_, "DELETE FROM staff_sessions WHERE id_hash = ?").Bind(1, idHash).Step();
}

std::int64_t Store::SessionCount() {
    std::lock_guard guard(lock_);
    Statement s(*db_, "SELECT count(*) FROM staff_sessions");
    s.Step();
    return s.Int(0);
}

std::int64_t Store::AddLogin(const Login& l) {
    std::lock_guard guard(lock_);
    Statement s(
        *db_,
        "INSERT INTO logins (received, channel, client_address, user_agent, date, time, "
        "computer_name, location, \"user\", user_type) VALUES (?,?,?,?,?,?,?,?,?,?) RETURNING id");
    s.Bind(1, l.received).Bind(2, l.channel).Bind(3, l.clientAddress).Bind(4, l.userAgent);
    s.Bind(5, l.date).Bind(6, l.time).Bind(7, l.computerName).Bind(8, l.location);
    return s.Bind(9, l.user).Bind(10, l.userType).StepForId();
}

std::vector<Login> Store::Logins(int limit, int offset) {
    std::lock_guard guard(lock_);
    Statement s(*db_,
                "SELECT id, received, channel, client_address, user_agent, date, time, "
                "computer_name, location, \"user\", user_type FROM logins ORDER BY id DESC "
                "LIMIT ? OFFSET ?");
    s.Bind(1, std::int64_t{limit}).Bind(2, std::int64_t{offset});
    std::vector<Login> out;
    while (s.Step()) {
        out.push_back({s.Int(0), s.Text(1), s.Text(2), s.Text(3), s.Text(4), s.Text(5), s.Text(6),
                       s.Text(7), s.Text(8), s.Text(9), s.Text(10)});
    }
    return out;
}

}  // namespace mv::server

namespace mv::server {

namespace {

// The chunks of one stored file, in their order.
void ReadChunks(Db& db, std::int64_t id, std::int64_t position,
                const std::function<void(const std::string&)>& take) {
    Statement chunk(db,
                    "SELECT data FROM report_chunks WHERE report_id = ? AND position = ? AND "
                    "chunk = ?");
    for (std::int64_t n = 0;; ++n) {
        chunk.Reset();
        chunk.Bind(1, id).Bind(2, position).Bind(3, n);
        if (!chunk.Step())
            break;
        take(chunk.Bytes(0));
    }
}

}  // namespace

void Store::OpenPostgres(const StoreConfig& config) {
    fs::create_directories(data_ / "files");
    CheckFolders();
    const PgAddress address{config.database, config.databasePassword};
    db_ = std::make_unique<PgDb>(address);
    reader_ = std::make_unique<PgDb>(address);
    Migrate();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(StagingRoot()))
        fs::remove_all(entry.path(), ec);
    // A copy interrupted while it was fetched.
    for (const auto& entry : fs::directory_iterator(data_ / "files")) {
        if (entry.path().filename().string().starts_with(".fetch-"))
            fs::remove_all(entry.path(), ec);
    }
}

void Store::Migrate() {
    struct Step {
        int version;
        std::function<void()> apply;
    };
    const Step steps[] = {
        {1,
         [&] {
             Exec(kSchema);
             Exec(kCodeColumns);
             CreateIndexSchema(*db_);
             Exec(kSharedOnly);
         }},
    };
    // Servers starting at once take their turns, the first bringing the tables up: even
    // two "CREATE TABLE IF NOT EXISTS" at once can collide in PostgreSQL.
    InTransaction(*db_, [&] {
        db_->TakeTurn(kMigrationTurn);
        Exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    });
    for (const Step& step : steps) {
        InTransaction(*db_, [&] {
            db_->TakeTurn(kMigrationTurn);
            Statement v(*db_, "SELECT coalesce(max(version), 0) FROM schema_version");
            v.Step();
            if (v.Int(0) >= step.version)
                return;
            try {
                step.apply();
            } catch (const StoreError& e) {
                throw StoreError("cannot bring the database to version " +
                                 std::to_string(step.version) +
                                 " (it stays as it was): " + e.what());
            }
            Statement(*db_, "INSERT INTO schema_version (version) VALUES (?)")
                .Bind(1, std::int64_t{step.version})
                .Step();
        });
    }
}

void Store::KeepFiles(Db& db, std::int64_t id, const fs::path& folder,
                      const std::vector<StoredFile>& files) {
    Statement chunk(
        db, "INSERT INTO report_chunks (report_id, position, chunk, data) VALUES (?,?,?,?)");
    std::string block(kChunkBytes, '\0');
    for (std::size_t position = 0; position < files.size(); ++position) {
        const fs::path path = folder / files[position].name;
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw StoreError("cannot read " + path.string());
        Sha256 hash;
        for (std::int64_t n = 0;; ++n) {
            in.read(block.data(), static_cast<std::streamsize>(block.size()));
            const auto got = static_cast<std::size_t>(in.gcount());
            if (got == 0 && n > 0)
                break;
            hash.Update(block.data(), got);
            chunk.Reset();
            chunk.Bind(1, id).Bind(2, static_cast<std::int64_t>(position)).Bind(3, n);
            chunk.BindBytes(4, std::string_view(block.data(), got)).Step();
            if (got < block.size())
                break;
        }
        if (in.bad())
            throw StoreError("cannot read " + path.string());
        if (hash.HexDigest() != files[position].sha256)
            throw StoreError("the file " + files[position].name + " does not match its SHA-256");
    }
}

std::pair<std::uint64_t, std::string> Store::StoredDigest(std::int64_t id, std::int64_t position) {
    std::lock_guard guard(readLock_);
    Sha256 hash;
    std::uint64_t size = 0;
    ReadChunks(*reader_, id, position, [&](const std::string& data) {
        hash.Update(data.data(), data.size());
        size += data.size();
    });
    return {size, hash.HexDigest()};
}

void Store::FetchFiles(const Report& report, const fs::path& folder) {
    const fs::path part = data_ / "files" / (".fetch-" + RandomHex(8));
    fs::create_directories(part);
    try {
        std::lock_guard guard(readLock_);
        Statement files(*reader_,
                        "SELECT position, name, sha256 FROM report_files WHERE report_id = ? "
                        "ORDER BY position");
        files.Bind(1, report.id);
        while (files.Step()) {
            std::ofstream out(part / files.Text(1), std::ios::binary);
            Sha256 hash;
            ReadChunks(*reader_, report.id, files.Int(0), [&](const std::string& data) {
                hash.Update(data.data(), data.size());
                out.write(data.data(), static_cast<std::streamsize>(data.size()));
            });
            if (!out.flush())
                throw StoreError("cannot write " + (part / files.Text(1)).string());
            if (hash.HexDigest() != files.Text(2))
                throw StoreError("report " + std::to_string(report.id) + ": the file " +
                                 files.Text(1) + " does not match its SHA-256");
        }
        fs::rename(part, folder);
    } catch (...) {
        std::error_code ec;
        fs::remove_all(part, ec);
        if (!fs::exists(folder, ec))
            throw;
    }
}

}  // namespace mv::server
