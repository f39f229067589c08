// One prepared SQLite statement, for the store and the index; values are always bound,
// never pasted into the SQL.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "store.h"

namespace mv::server {

// Wraps one prepared statement on a raw SQLite handle, from preparing to finalizing. Values are
// bound first, with calls that can be chained, then Step moves through the rows and the column
// readers look at the current one; Reset comes before binding for another run. SQLite errors on
// the way are thrown as StoreError. The handle is borrowed and has to outlive the statement.
class Statement {
  public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            throw StoreError(std::string("SQL: ") + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    // A copy would finalize the same statement a second time.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int i, std::string_view text) {
        // SQLite copies the text at once, so a temporary may be bound.
        Check(sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Statement& Bind(int i, std::int64_t n) {
        Check(sqlite3_bind_int64(stmt_, i, n));
        return *this;
    }
    // True while there is a row.
    bool Step() {
        const int rc = sqlite3_step(stmt_);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            throw StoreError(std::string("SQL: ") + sqlite3_errmsg(db_));
        return rc == SQLITE_ROW;
    }
    // Ready to run again with new values.
    void Reset() {
        sqlite3_reset(stmt_);
        // Resetting does not touch the bound values; this sets them back to NULL.
        sqlite3_clear_bindings(stmt_);
    }
    std::string Text(int col) const {
        // Fetched before the length, which then counts the bytes of the text form; NULL reads as
        // an empty string.
        const auto* p = sqlite3_column_text(stmt_, col);
        return p ? std::string(reinterpret_cast<const char*>(p),
                               static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
                 : std::string();
    }
    std::int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
    bool IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

  private:
    void Check(int rc) {
        if (rc != SQLITE_OK)
            throw StoreError(std::string("SQL: ") + sqlite3_errmsg(db_));
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace mv::server
