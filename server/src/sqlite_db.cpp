/*
 * Runs the SQL layer's connections and cursors on SQLite's C interface. Prepare hands out a cursor
 * that works on the connection's own handle, so the cursor has to be destroyed before the
 * connection. Failures in opening, preparing, binding and stepping become StoreErrors that carry
 * SQLite's message; Rollback alone drops its result.
 */
#include "sqlite_db.h"

#include <sqlite3.h>

namespace mv::server {

namespace {

class SqliteCursor : public Cursor {
  public:
    SqliteCursor(sqlite3* db, const std::string& sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK)
            throw StoreError(std::string("SQL: ") + sqlite3_errmsg(db));
    }
    ~SqliteCursor() override { sqlite3_finalize(stmt_); }
    SqliteCursor(const SqliteCursor&) = delete;
    SqliteCursor& operator=(const SqliteCursor&) = delete;

    void Bind(int i, std::string_view text) override {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's text may be gone by the
        // time Step runs.
        Check(sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()),
                                SQLITE_TRANSIENT));
    }
    void Bind(int i, std::int64_t n) override { Check(sqlite3_bind_int64(stmt_, i, n)); }
    void BindBytes(int i, std::string_view data) override {
        Check(sqlite3_bind_blob64(stmt_, i, data.data(), data.size(), SQLITE_TRANSIENT));
    }
    bool Step() override {
        const int rc = sqlite3_step(stmt_);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            throw StoreError(std::string("SQL: ") + sqlite3_errmsg(db_));
        return rc == SQLITE_ROW;
    }
    void Reset() override {
        // A reset alone keeps the old values; clearing them makes a parameter that is not bound
        // again NULL instead of the last run's value.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    std::string Text(int col) const override {
        // The text is fetched before its length is asked for: the fetch may convert the value, and
        // the length is that of the converted form. NULL comes back as an empty string, so IsNull
        // is what tells the two apart.
        const auto* p = sqlite3_column_text(stmt_, col);
        return p ? std::string(reinterpret_cast<const char*>(p),
                               static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
                 : std::string();
    }
    std::int64_t Int(int col) const override { return sqlite3_column_int64(stmt_, col); }
    std::string Bytes(int col) const override {
        // SQLite gives a null pointer for a zero-length BLOB as well as for NULL; both come back
        // empty.
        const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
                 : std::string();
    }
    bool IsNull(int col) const override { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

  private:
    void Check(int rc) {
        if (rc != SQLITE_OK)
            throw StoreError(std::string("SQL: ") + sqlite3_errmsg(db_));
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// SQLite's progress callback: a result other than 0 stops the running statement, whose Step then
// throws.
int Interrupt(void* deadline) {
    return std::chrono::steady_clock::now() >=
                   *static_cast<const std::chrono::steady_clock::time_point*>(deadline)
               ? 1
               : 0;
}

}  // namespace

SqliteDb::SqliteDb(const std::filesystem::path& file, bool create, std::chrono::milliseconds busy,
                   bool readOnly) {
    // `readOnly` wins over `create`: a read-only connection never makes the file.
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                      SQLITE_OPEN_FULLMUTEX | (create && !readOnly ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // A failed open usually still leaves a handle, which holds the message and has to be
        // closed here, since the destructor does not run when a constructor throws. The message is
        // copied before the close frees it.
        const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw StoreError("cannot open " + file.string() + ": " + why);
    }
    sqlite3_busy_timeout(db_, static_cast<int>(busy.count()));
}

SqliteDb::~SqliteDb() {
    sqlite3_close(db_);
}

std::unique_ptr<Cursor> SqliteDb::Prepare(const std::string& sql) {
    return std::make_unique<SqliteCursor>(db_, sql);
}

void SqliteDb::Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string why = error ? error : "unknown";
        sqlite3_free(error);
        throw StoreError("SQL: " + why);
    }
}

void SqliteDb::Begin() {
    Exec("BEGIN IMMEDIATE");
}

void SqliteDb::Rollback() noexcept {
    // The result is ignored: SQLite may have ended the transaction itself after an error, and then
    // there is nothing to roll back.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqliteDb::UnderDeadline(std::chrono::steady_clock::time_point deadline,
                             const std::function<void()>& queries) {
    // Looked at every few thousand steps of the database's machine: a few microseconds.
    sqlite3_progress_handler(db_, 4000, Interrupt, &deadline);
    // The handler points at this call's own `deadline`, so it has to be removed on both ways out,
    // before that variable is gone. A connection has one handler at a time, so a nested call would
    // replace this one and then remove it.
    try {
        queries();
    } catch (...) {
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
        throw;
    }
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

}  // namespace mv::server
