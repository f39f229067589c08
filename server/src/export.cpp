#include "export.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <utility>
#include <variant>

#include "crypto.h"
#include "sizes.h"
#include "sqlite_db.h"
#include "store.h"

namespace mv::server {

namespace fs = std::filesystem;

namespace {

// Logins are copied this many to a transaction.
constexpr std::int64_t kLoginBatch = 1000;
// The rows a look at the target's rows takes at a time.
constexpr std::int64_t kCheckBatch = 10000;
// How often the progress is written: over the line on a terminal, as a new line elsewhere.
constexpr std::chrono::milliseconds kTerminalEvery{200};
constexpr std::chrono::seconds kLineEvery{10};
constexpr std::chrono::milliseconds kSourceBusy{5000};

// A report's rows in the tables besides its files, in the order they are written (the
// report first, for the references of the others), with the column that names the report.
const std::pair<const char*, const char*> kReportTables[] = {
    {"reports", "id"},
    {"report_files", "report_id"},
    {"report_index", "report_id"},
    {"report_findings", "report_id"},
    {"report_facts", "report_id"},
};

using Value = std::variant<std::int64_t, std::string>;
using Row = std::vector<Value>;

// A table of the data folder's database as it stands there: its columns, and the statements
// that read its rows there and write them in the database.
struct Table {
    std::string name;
    std::vector<bool> integer;  // per column
    std::string select, insert;
};

// `where` picks the rows by one number (`?`); `conflict` is added to the insert.
Table Describe(Db& source, const std::string& name, const std::string& where,
               const std::string& conflict = {}) {
    Table t{name, {}, {}, {}};
    std::string columns, marks;
    Statement info(source, "SELECT name, type FROM pragma_table_info(?)");
    info.Bind(1, name);
    while (info.Step()) {
        columns += (columns.empty() ? "\"" : ", \"") + info.Text(0) + "\"";
        marks += marks.empty() ? "?" : ",?";
        t.integer.push_back(info.Text(1) == "INTEGER");
    }
    t.select = "SELECT " + columns + " FROM " + name + " WHERE " + where;
    t.insert = "INSERT INTO " + name + " (" + columns + ") VALUES (" + marks + ")" + conflict;
    return t;
}

std::vector<Row> ReadRows(Db& source, const Table& t, std::int64_t key) {
    Statement s(source, t.select);
    s.Bind(1, key);
    std::vector<Row> rows;
    while (s.Step()) {
        Row& row = rows.emplace_back();
        for (std::size_t c = 0; c < t.integer.size(); ++c) {
            const int col = static_cast<int>(c);
            if (s.IsNull(col))
                throw StoreError(t.name + " holds an empty (NULL) value");
            if (t.integer[c])
                row.emplace_back(s.Int(col));
            else
                row.emplace_back(s.Text(col));
        }
    }
    return rows;
}

void WriteRows(Db& target, const Table& t, const std::vector<Row>& rows) {
    Statement s(target, t.insert);
    for (const Row& row : rows) {
        s.Reset();
        for (std::size_t c = 0; c < row.size(); ++c) {
            const int i = static_cast<int>(c) + 1;
            std::visit([&](const auto& v) { s.Bind(i, v); }, row[c]);
        }
        while (s.Step()) {
        }
    }
}

std::optional<std::string> FileDigest(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    Sha256 hash;
    std::string block(256 * 1024, '\0');
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        hash.Update(block.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad())
        return std::nullopt;
    return hash.HexDigest();
}

// Whether a server holds the data folder now: it keeps morvane.lock locked while it runs.
// Only looked at, never held, so a server starting meanwhile is not kept out.
bool ServerRunsOn(const fs::path& data) {
    const fs::path lock = data / "morvane.lock";
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// A scratch folder an export left when it was killed: its store's lock is free, and it
// is older than a store takes to take it.
bool Abandoned(const fs::path& folder) {
    std::error_code ec;
    const auto age = fs::file_time_type::clock::now() - fs::last_write_time(folder, ec);
    if (ec || age < std::chrono::minutes(1))
        return false;
    const fs::path lock = folder / "morvane.lock";
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// The folder the database's store keeps for itself (its lock, its staging folder): made
// for the export and removed after it, so the data folder is never written. One that a
// killed export left is removed by the next.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ec)) {
            if (entry.path().filename().string().starts_with("morvane-export-") &&
                Abandoned(entry.path()))
                fs::remove_all(entry.path(), ec);
        }
        std::string pattern = (fs::temp_directory_path() / "morvane-export-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw ExportError("cannot make a temporary folder in " +
                              fs::temp_directory_path().string());
        path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    fs::path path;
};

// The progress of a long step on one line: written over on a terminal, else a line now
// and then; the last state of each step always stands.
class Progress {
  public:
    Progress(std::ostream* out, bool terminal) : out_(out), terminal_(terminal) {}

    void Show(const std::string& line) {
        const auto now = std::chrono::steady_clock::now();
        const auto every = terminal_ ? std::chrono::milliseconds(kTerminalEvery)
                                     : std::chrono::milliseconds(kLineEvery);
        if (out_ == nullptr || now - last_ < every)
            return;
        last_ = now;
        Write(line);
    }
    // The step's final state, and its end.
    void Done(const std::string& line) {
        if (out_ == nullptr)
            return;
        if (terminal_ || line != shown_)
            Write(line);
        if (terminal_)
            *out_ << "\n";
        out_->flush();
        open_ = false;
        last_ = {};
    }
    // A line of its own, between progress lines.
    void Note(const std::string& line) {
        if (out_ == nullptr)
            return;
        if (open_)
            *out_ << "\n";
        open_ = false;
        *out_ << "morvane-server: " << line << std::endl;
    }

  private:
    void Write(const std::string& line) {
        shown_ = line;
        if (terminal_) {
            *out_ << "\r" << line << "\x1b[K" << std::flush;
            open_ = true;
        } else {
            *out_ << line << std::endl;
        }
    }

    std::ostream* out_;
    bool terminal_;
    bool open_ = false;
    std::string shown_;
    std::chrono::steady_clock::time_point last_{};
};

class Export {
  public:
    explicit Export(const ExportOptions& options);
    ExportSummary Run();

  private:
    void CheckTarget();
    std::int64_t ForeignRows(const std::string& table, const std::string& key, std::int64_t& first);
    void ContinueIds();
    void CopyReports();
    bool CopyReport(std::int64_t id);
    void CopyLogins();
    void CopyNotices();
    void Check();
    void CheckReport(std::int64_t id);
    bool HasTable(const std::string& name) const { return tables_.contains(name); }
    std::string ProgressLine(const char* verb, std::int64_t done, std::uint64_t bytes) const;

    const ExportOptions& options_;
    SqliteDb source_;
    std::set<std::string> tables_;
    std::vector<Table> reportTables_;  // kReportTables, as the data folder has them
    ScratchFolder scratch_;
    Store target_;
    Progress progress_;
    ExportSummary summary_;
    std::vector<std::pair<std::int64_t, std::uint64_t>> reports_;  // id, size of its files
};

fs::path SourceFile(const fs::path& data) {
    const fs::path file = data / "morvane.sqlite";
    if (!fs::exists(file))
        throw ExportError("no database at " + file.string());
    return file;
}

// The tables the data folder's database has; it must have the reports'.
std::set<std::string> TablesOf(SqliteDb& source, const fs::path& data) {
    // Read only as it is, never written: a server may be using it.
    source.Exec("PRAGMA query_only = ON");
    std::set<std::string> tables;
    Statement s(source, "SELECT name FROM sqlite_master WHERE type = 'table'");
    while (s.Step())
        tables.insert(s.Text(0));
    if (!tables.contains("reports") || !tables.contains("report_files"))
        throw ExportError((data / "morvane.sqlite").string() + " holds no reports");
    return tables;
}

// The database is opened (and its tables made) only once the data folder is found fit.
Export::Export(const ExportOptions& options)
    : options_(options),
      source_(SourceFile(options.source), false, kSourceBusy, true),
      tables_(TablesOf(source_, options.source)),
      target_(StoreConfig{scratch_.path, options.database, options.password}),
      progress_(options.progress, options.terminal) {
    for (const auto& [name, key] : kReportTables) {
        if (HasTable(name))
            reportTables_.push_back(Describe(source_, name, std::string(key) + " = ?"));
    }
}

std::string Export::ProgressLine(const char* verb, std::int64_t done, std::uint64_t bytes) const {
    return std::string(verb) + " " + GroupedNumber(done) + " of " +
           GroupedNumber(summary_.reports) + " reports (" + ByteSize(bytes) + " of " +
           ByteSize(summary_.bytes) + ")";
}

ExportSummary Export::Run() {
    if (ServerRunsOn(options_.source))
        progress_.Note("a server is running on " + options_.source.string() +
                       ": what it receives from now on is copied by a later run (stop it "
                       "before the last one)");
    // Held by this run's connection until it ends: two exports never run into one database.
    const bool alone = target_.Query([](Db& db) {
        Statement s(db, "SELECT pg_try_advisory_lock(?)");
        s.Bind(1, std::int64_t{kExportTurn}).Step();
        return s.Int(0) != 0;
    });
    if (!alone)
        throw ExportError("another export into " + options_.database + " is under way");
    CheckTarget();
    {
        Statement s(source_,
                    "SELECT r.id, coalesce((SELECT sum(size) FROM report_files f WHERE "
                    "f.report_id = r.id), 0) FROM reports r ORDER BY r.id");
        while (s.Step()) {
            reports_.emplace_back(s.Int(0), static_cast<std::uint64_t>(s.Int(1)));
            summary_.bytes += reports_.back().second;
        }
        summary_.reports = static_cast<std::int64_t>(reports_.size());
    }
    ContinueIds();
    CopyReports();
    CopyLogins();
    CopyNotices();
    ContinueIds();
    Check();
    return summary_;
}

// The rule: the database may hold only what an export of this folder put there, each
// report and login under its id as the folder has it; anything else is refused before a
// row is written. An empty database (with or without the tables) passes.
void Export::CheckTarget() {
    std::int64_t firstReport = 0, firstLogin = 0;
    const std::int64_t reports = ForeignRows("reports", "folder", firstReport);
    const std::int64_t logins =
        ForeignRows("logins", "received, computer_name, \"user\"", firstLogin);
    if (reports == 0 && logins == 0)
        return;
    std::string first = reports > 0 ? "report " + std::to_string(firstReport)
                                    : "login " + std::to_string(firstLogin);
    throw ExportError("the database at " + options_.database + " holds " + GroupedNumber(reports) +
                      " reports and " + GroupedNumber(logins) + " logins that are not from " +
                      options_.source.string() + " (" + first +
                      " first); the export goes only into an empty database or one that an "
                      "export of this data folder began");
}

// The rows of `table` in the database that are not the data folder's row of the same id
// (compared by the columns `key`); `first` gets the first such id.
std::int64_t Export::ForeignRows(const std::string& table, const std::string& key,
                                 std::int64_t& first) {
    if (!HasTable(table))
        return 0;
    Statement mine(source_, "SELECT " + key + " FROM " + table + " WHERE id = ?");
    const int columns = static_cast<int>(std::count(key.begin(), key.end(), ',')) + 1;
    std::int64_t foreign = 0, after = 0;
    for (bool more = true; more;) {
        more = false;
        target_.Query([&](Db& db) {
            Statement theirs(
                db, "SELECT id, " + key + " FROM " + table + " WHERE id > ? ORDER BY id LIMIT ?");
            theirs.Bind(1, after).Bind(2, kCheckBatch);
            while (theirs.Step()) {
                more = true;
                after = theirs.Int(0);
                mine.Reset();
                bool same = mine.Bind(1, after).Step();
                for (int c = 0; same && c < columns; ++c)
                    same = mine.Text(c) == theirs.Text(c + 1);
                if (!same && foreign++ == 0)
                    first = after;
            }
        });
    }
    return foreign;
}

// New reports, logins and notices in the database get ids after the highest the data
// folder has (a server that starts on it mid-export too) and after the highest copied.
void Export::ContinueIds() {
    for (const char* table : {"reports", "logins", "webhook_outbox"}) {
        std::int64_t highest = 0;
        if (HasTable(table)) {
            Statement s(source_, std::string("SELECT coalesce(max(id), 0) FROM ") + table);
            s.Step();
            highest = s.Int(0);
        }
        target_.Write([&](Db& db) {
            Statement m(db, std::string("SELECT coalesce(max(id), 0) FROM ") + table);
            m.Step();
            const std::int64_t next = std::max(highest, m.Int(0));
            if (next == 0)
                return;
            Statement s(db, "SELECT setval(pg_get_serial_sequence(?, 'id'), ?)");
            s.Bind(1, table).Bind(2, next).Step();
        });
    }
}

void Export::CopyReports() {
    std::uint64_t bytes = 0;
    std::int64_t done = 0;
    for (const auto& [id, size] : reports_) {
        const bool limited = options_.reportLimit > 0 && summary_.copied >= options_.reportLimit;
        if (!limited && CopyReport(id)) {
            ++done;
            bytes += size;
        }
        progress_.Show(ProgressLine("exported", done, bytes));
    }
    progress_.Done(ProgressLine("exported", done, bytes));
}

// One report with its rows and files in one transaction; false when it could not be.
bool Export::CopyReport(std::int64_t id) {
    std::vector<std::pair<const Table*, std::vector<Row>>> rows;
    std::string folder;
    std::vector<StoredFile> files;
    // One read transaction: the report's rows as they stood together.
    source_.Exec("BEGIN");
    try {
        for (const Table& t : reportTables_)
            rows.emplace_back(&t, ReadRows(source_, t, id));
        Statement r(source_, "SELECT folder FROM reports WHERE id = ?");
        if (!r.Bind(1, id).Step())
            throw StoreError("report " + std::to_string(id) + " left the data folder");
        folder = r.Text(0);
        Statement f(source_,
                    "SELECT name, size, sha256, content_type FROM report_files WHERE report_id "
                    "= ? ORDER BY position");
        f.Bind(1, id);
        while (f.Step())
            files.push_back(
                {f.Text(0), static_cast<std::uint64_t>(f.Int(1)), f.Text(2), f.Text(3)});
        source_.Exec("COMMIT");
    } catch (...) {
        source_.Rollback();
        throw;
    }
    bool there = false;
    try {
        target_.Write([&](Db& db) {
            Statement known(db, "SELECT 1 FROM reports WHERE id = ?");
            there = known.Bind(1, id).Step();
            if (there)
                return;
            for (const auto& [table, tableRows] : rows)
                WriteRows(db, *table, tableRows);
            target_.KeepFiles(db, id, options_.source / "reports" / folder, files);
        });
    } catch (const StoreError& e) {
        // A database that stopped answering ends the run; a damaged report is noted.
        try {
            target_.Ping();
        } catch (const StoreError& lost) {
            throw ExportError("the database stopped answering (" + std::string(lost.what()) +
                              "); what was copied stays: run the export again to go on");
        }
        progress_.Note("report " + std::to_string(id) + " not copied: " + e.what());
        return false;
    }
    if (there) {
        ++summary_.found;
        return true;
    }
    ++summary_.copied;
    return true;
}

void Export::CopyLogins() {
    if (!HasTable("logins"))
        return;
    const Table t =
        Describe(source_, "logins", "id > ? ORDER BY id LIMIT " + std::to_string(kLoginBatch),
                 " ON CONFLICT (id) DO NOTHING");
    std::int64_t after = 0;
    for (;;) {
        const std::vector<Row> rows = ReadRows(source_, t, after);
        if (rows.empty())
            break;
        target_.Write([&](Db& db) { WriteRows(db, t, rows); });
        summary_.logins += static_cast<std::int64_t>(rows.size());
        after = std::get<std::int64_t>(rows.back().front());
        progress_.Show("exported " + GroupedNumber(summary_.logins) + " logins");
    }
    progress_.Done("exported " + GroupedNumber(summary_.logins) + " logins");
}

// The notices the data folder's server has not delivered yet go along, so the servers on
// the database send them; delivered and given-up ones stay behind. A notice of a report
// that did not arrive waits for the run that copies the report.
void Export::CopyNotices() {
    if (!HasTable("webhook_outbox"))
        return;
    Statement s(source_,
                "SELECT id, coalesce(report_id, 0), what, body FROM webhook_outbox WHERE state "
                "= 'waiting' ORDER BY id");
    target_.Write([&](Db& db) {
        Statement known(db, "SELECT 1 FROM reports WHERE id = ?");
        Statement add(db,
                      "INSERT INTO webhook_outbox (id, report_id, what, body) VALUES (?1, "
                      "NULLIF(CAST(?2 AS INTEGER), 0), ?3, ?4) ON CONFLICT (id) DO NOTHING "
                      "RETURNING id");
        while (s.Step()) {
            known.Reset();
            if (s.Int(1) != 0 && !known.Bind(1, s.Int(1)).Step())
                continue;
            add.Reset();
            add.Bind(1, s.Int(0)).Bind(2, s.Int(1)).Bind(3, s.Text(2)).Bind(4, s.Text(3));
            if (add.Step())
                ++summary_.notices;
        }
    });
}

void Export::Check() {
    std::uint64_t bytes = 0;
    std::int64_t done = 0;
    for (const auto& [id, size] : reports_) {
        CheckReport(id);
        bytes += size;
        progress_.Show(ProgressLine("checked", ++done, bytes));
    }
    progress_.Done(ProgressLine("checked", done, bytes));
    if (!HasTable("logins"))
        return;
    Statement s(source_, "SELECT count(*), coalesce(max(id), 0) FROM logins");
    s.Step();
    const std::int64_t logins = s.Int(0), highest = s.Int(1);
    const std::int64_t arrived = target_.Query([&](Db& db) {
        Statement t(db, "SELECT count(*) FROM logins WHERE id <= ?");
        t.Bind(1, highest).Step();
        return t.Int(0);
    });
    if (arrived != logins)
        summary_.problems.push_back("logins: " + GroupedNumber(arrived) + " of " +
                                    GroupedNumber(logins) + " are in the database");
}

// Each file of the report: in the database with the data folder's size and SHA-256, and
// the data folder's own file still matching it.
void Export::CheckReport(std::int64_t id) {
    const std::string report = "report " + std::to_string(id);
    Statement r(source_, "SELECT folder FROM reports WHERE id = ?");
    if (!r.Bind(1, id).Step())
        return;
    const fs::path folder = options_.source / "reports" / r.Text(0);
    Statement f(source_,
                "SELECT name, size, sha256 FROM report_files WHERE report_id = ? ORDER BY "
                "position");
    f.Bind(1, id);
    std::vector<StoredFile> files;
    while (f.Step())
        files.push_back({f.Text(0), static_cast<std::uint64_t>(f.Int(1)), f.Text(2), {}});
    const std::optional<Report> copy = target_.FindReport(id);
    if (!copy)
        summary_.problems.push_back(report + ": not in the database");
    else if (copy->files.size() != files.size())
        summary_.problems.push_back(report + ": " + std::to_string(copy->files.size()) +
                                    " files in the database, " + std::to_string(files.size()) +
                                    " in the data folder");
    for (std::size_t i = 0; i < files.size(); ++i) {
        const StoredFile& file = files[i];
        const std::string what = report + ": " + file.name + ": ";
        const std::optional<std::string> onDisk = FileDigest(folder / file.name);
        if (!onDisk)
            summary_.problems.push_back(what + "cannot be read in " + folder.string());
        else if (*onDisk != file.sha256)
            summary_.problems.push_back(what + "the file in " + folder.string() +
                                        " does not match its SHA-256");
        ++summary_.files;
        if (!copy || i >= copy->files.size())
            continue;
        const StoredFile& there = copy->files[i];
        const auto [size, sha256] = target_.StoredDigest(id, static_cast<std::int64_t>(i));
        if (there.name != file.name || there.sha256 != file.sha256 || there.size != file.size)
            summary_.problems.push_back(what + "recorded differently in the database");
        else if (size != file.size || sha256 != file.sha256)
            summary_.problems.push_back(what + "the database's copy does not match its SHA-256");
    }
}

}  // namespace

ExportSummary ExportToDatabase(const ExportOptions& options) {
    Export run(options);
    return run.Run();
}

std::string SummaryText(const ExportSummary& s, const std::string& database) {
    std::ostringstream out;
    out << "morvane-server: export to " << database << ": " << GroupedNumber(s.reports)
        << " reports (" << ByteSize(s.bytes) << "), " << GroupedNumber(s.copied)
        << " copied now and " << GroupedNumber(s.found) << " by an earlier run; "
        << GroupedNumber(s.logins) << " logins; " << GroupedNumber(s.notices)
        << " waiting notices copied now\n";
    if (s.problems.empty()) {
        out << "morvane-server: export complete: all " << GroupedNumber(s.files)
            << " files were read back from the database and match their SHA-256\n";
        return out.str();
    }
    out << "morvane-server: export incomplete: "
        << GroupedNumber(static_cast<std::int64_t>(s.problems.size()))
        << " problems (run the export again once they are mended; what arrived stays):\n";
    for (const std::string& p : s.problems)
        out << "  " << p << "\n";
    return out.str();
}

}  // namespace mv::server
