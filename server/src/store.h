// The server's store: reports with their index and files, login registrations, the
// webhook's outbox and (when servers share it) staff sessions and sign-in failures. Either
// SQLite with the report files in folders under the data folder (the default), or one
// PostgreSQL database that several servers share, the files in it too. Both run the same
// SQL (sql.h). A report is there completely or not at all.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sql.h"
#include "store_error.h"

namespace mv::server {

class SqliteDb;
struct IndexedReport;

struct StoredFile {
    std::string name;  // plain, unique within its report
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hex
    std::string contentType;
};

struct Report {
    std::int64_t id = 0;
    std::string received;  // UTC, "yyyy-mm-dd hh:mm:ss"
    std::string channel;   // the program folder: "morvane" or "morvane_stage"
    std::string clientAddress, userAgent, programVersion, computerName, clientTime;
    std::string sender, description;
    std::string folder;  // under <data>/reports
    std::vector<StoredFile> files;
    // The report code the program made ("K7QM4ZP2", without the dash); empty for reports
    // of older programs. A code is stored once.
    std::string reportCode;
    bool handedIn = false;  // added by staff from a file the student handed in
};

struct Login {
    std::int64_t id = 0;
    std::string received, channel, clientAddress, userAgent;
    std::string date, time, computerName, location, user, userType;
};

// A notice of a new report to the webhook. It is written with its report, in the same
// transaction, and stays in the store until it is delivered (or given up): a stop, a crash
// or a restart loses none, and an instance sends one only while it holds its claim.
struct Notice {
    std::int64_t id = 0;
    std::string what;  // "report 12", for the log
    std::string body;  // the JSON sent
};

// The JSON of a new report's notice, made once the report has its number.
using NoticeOf = std::function<std::string(std::int64_t id)>;

// Where a store keeps what it holds.
struct StoreConfig {
    // This server's own folder: uploads on their way in, and (with SQLite) everything.
    std::filesystem::path data;
    // Empty: SQLite and files in `data`. A PostgreSQL address (postgresql://user@host/db):
    // everything that servers sharing it share, report files included.
    std::string database;
    std::string databasePassword;  // for that address, when it needs one
    // With PostgreSQL: the room the copies of report files fetched for the staff pages
    // (<data>/files) may take; beyond it the copies used longest ago go.
    std::uintmax_t fileCopiesBytes = std::uintmax_t{1} << 30;
};

class Store {
  public:
    // Opens (or creates) <data>/morvane.sqlite and removes what an interrupted store left:
    // staged uploads and report folders without a row. Throws StoreError when another
    // server uses the folder, or when the folder, its reports and staging folders, the
    // database or its write-ahead files cannot be written.
    explicit Store(const std::filesystem::path& dataDir) : Store(StoreConfig{dataDir, {}, {}}) {}
    // With a database address: connects (throws StoreError when it cannot), creates or
    // brings its tables up to date, each step in a transaction of its own.
    explicit Store(const StoreConfig& config);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Where uploads are written before they are stored.
    std::filesystem::path StagingRoot() const { return data_ / "incoming"; }
    // A folder on this server with the report's files: with PostgreSQL a copy, fetched
    // once and checked against their SHA-256 (StoreError when they do not match).
    std::filesystem::path ReportFolder(const Report& report);
    // Where the report's files are kept, for the log.
    std::string PlaceOf(const Report& report) const;
    // "SQLite in FOLDER" or "PostgreSQL at ADDRESS", for the start and --check-store.
    std::string Describe() const;
    // Asks the database a trivial question on a connection of its own (never behind a
    // staff page's query), for at most a few seconds; throws StoreError when it does not
    // answer.
    void Ping();
    // What the store at `config` holds, looked at without opening it for serving (no lock
    // on the data folder, nothing made or changed): for --check-store. Throws StoreError
    // when it cannot be reached.
    static std::string Check(const StoreConfig& config);

    // Moves the staged folder into place and commits the row in one step; on failure
    // neither remains. Returns the new id. A report whose code is stored already is not
    // stored again: the id of the stored one is returned, `stored` (when given) says
    // false, and the staged folder stays where it is. `index` (when given) is what the
    // rules made of the report, stored with it; a report stored without is indexed
    // later (IndexBuilder). `notice` (when given) makes the webhook's notice of the
    // report, kept in the same transaction.
    std::int64_t AddReport(Report report, const std::filesystem::path& staged,
                           bool* stored = nullptr, const IndexedReport* index = nullptr,
                           const NoticeOf& notice = {});
    // Newest first; `search` matches part of the computer name or the sender, or is a
    // report code (with or without its dash, any letter case).
    std::vector<Report> Reports(std::string_view search, int limit, int offset);
    std::optional<Report> FindReport(std::int64_t id);
    // The ids of the reports received from `from` to `to` (both "yyyy-mm-dd hh:mm:ss",
    // UTC, inclusive), newest first, at most `limit`.
    std::vector<std::int64_t> ReportIdsBetween(const std::string& from, const std::string& to,
                                               int limit);

    // The oldest notice neither delivered, given up nor claimed by a sender that still
    // holds it, claimed for this store's sender for `lease`; nothing when there is none.
    std::optional<Notice> ClaimNotice(std::chrono::seconds lease);
    // The claimed notice was delivered (or given up after its tries): never sent again.
    void FinishNotice(std::int64_t id, bool delivered);
    // The claimed notice was not delivered (a stop cut its try off): it waits again.
    void ReleaseNotice(std::int64_t id);
    // Notices neither delivered nor given up.
    std::int64_t WaitingNotices();

    // Whether servers share this store (PostgreSQL): then staff sessions live in it too.
    bool Shared() const { return !database_.empty(); }
    // Staff sessions by the SHA-256 of their id (the id itself is never stored), with
    // their form token and end (milliseconds since 1970). A session found after its end
    // is removed.
    void AddSession(const std::string& idHash, const std::string& csrf, std::int64_t expires,
                    std::int64_t now);
    std::optional<std::pair<std::string, std::int64_t>> FindSession(const std::string& idHash,
                                                                    std::int64_t now);
    void RemoveSession(const std::string& idHash);
    std::int64_t SessionCount();

    std::int64_t AddLogin(const Login& login);
    std::vector<Login> Logins(int limit, int offset);

    // With PostgreSQL, inside `db`'s write transaction (Write): the files of report `id`,
    // read from `folder`, into the store, each checked against its SHA-256 on the way
    // (StoreError when one cannot be read or does not match).
    void KeepFiles(Db& db, std::int64_t id, const std::filesystem::path& folder,
                   const std::vector<StoredFile>& files);
    // With PostgreSQL: the size and SHA-256 of the file at `position` (from 0) of report
    // `id`, recomputed from what the store holds.
    std::pair<std::uint64_t, std::string> StoredDigest(std::int64_t id, std::int64_t position);

    // Runs `read` on a connection of the staff pages' own, so their queries never hold an
    // upload up (with the write-ahead log, readers and the writer work at once). `read`
    // must not write.
    template <typename Read>
    auto Query(Read&& read) {
        std::lock_guard guard(readLock_);
        return read(*reader_);
    }
    // Runs `write` in one write transaction on the uploads' connection: all or nothing.
    void Write(const std::function<void(Db&)>& write);

  private:
    struct PendingReport;
    bool InsertReport(PendingReport& p);
    void AddShared(PendingReport& p);
    void JoinGroup(PendingReport& mine);
    std::vector<PendingReport*> StoreGroup(const std::vector<PendingReport*>& group);
    bool AddToGroup(PendingReport& p, const std::filesystem::path& target);
    void BeginBy(std::chrono::steady_clock::time_point deadline);
    void Exec(const std::string& sql);
    void OpenSqlite();
    void OpenPostgres(const StoreConfig& config);
    void Migrate();
    void FetchFiles(const Report& report, const std::filesystem::path& folder);
    void TrimFileCopies(const std::filesystem::path& keep);
    void AddCodeColumns();
    void MoveKeptNotices();
    void RemoveLeftovers();
    // Refuse at start what the server could not write later (every upload would fail).
    void CheckFolders();
    void CheckDatabase();

    // One server per data folder: a second would sweep away the first one's uploads.
    class FolderLock {
      public:
        explicit FolderLock(const std::filesystem::path& dataDir);
        ~FolderLock();
        FolderLock(const FolderLock&) = delete;
        FolderLock& operator=(const FolderLock&) = delete;

      private:
        int fd_ = -1;
    };

    std::filesystem::path data_;
    FolderLock folderLock_;
    std::string database_;  // the PostgreSQL address; empty with SQLite
    std::string password_;
    std::uintmax_t fileCopiesBytes_;
    std::mutex copiesLock_;
    std::unique_ptr<Db> db_;
    SqliteDb* sqlite_ = nullptr;  // db_, with SQLite
    std::timed_mutex lock_;
    // Reports waiting to be stored together (SQLite), and whether a group is being stored.
    std::mutex groupLock_;
    std::condition_variable groupDone_;
    std::vector<PendingReport*> waiting_;
    bool storing_ = false;
    std::unique_ptr<Db> reader_;
    std::mutex readLock_;
    std::unique_ptr<Db> health_;
    std::mutex healthLock_;
    // Who holds a claimed notice: this store's sender.
    std::string claimant_;
};

// UTC now as "yyyy-mm-dd hh:mm:ss".
std::string UtcNow();

}  // namespace mv::server
