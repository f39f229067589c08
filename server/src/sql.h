// The store's SQL layer: one connection to the database, whichever it is, and statements
// on it. The store and the staff pages write their SQL once, in the subset that both the
// embedded SQLite and PostgreSQL run: positional parameters (`?`, or `?N` for one used
// twice), `INSERT ... ON CONFLICT ... DO UPDATE`, `RETURNING`, integers 0/1 for flags. The
// few differences (parameter marks, `LIKE` without regard to letter case, `group_concat`
// and `char`) are translated in one place, the PostgreSQL connection. Values are always
// bound, never pasted into the SQL.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "store_error.h"

namespace mv::server {

// The locks that servers sharing a database take turns under, one key each: the same key
// for two jobs would make one wait for the other.
inline constexpr int kMigrationTurn = 7301;  // bringing the tables up
inline constexpr int kSignInTurn = 7302;     // the sign-in throttle's count and check
inline constexpr int kExportTurn = 7303;     // an export into the database, for its whole run

// One prepared statement of a connection.
class Cursor {
  public:
    virtual ~Cursor() = default;
    virtual void Bind(int i, std::string_view text) = 0;
    virtual void Bind(int i, std::int64_t n) = 0;
    // Bytes as they are (a BLOB, a bytea), not text.
    virtual void BindBytes(int i, std::string_view data) = 0;
    // Runs it (the first time) or moves to the next row; true while there is a row.
    virtual bool Step() = 0;
    // Ready to run again with new values.
    virtual void Reset() = 0;
    virtual std::string Text(int col) const = 0;
    virtual std::int64_t Int(int col) const = 0;
    virtual bool IsNull(int col) const = 0;
    virtual std::string Bytes(int col) const = 0;
};

// One connection. Not for two threads at once: the store hands each out under a lock.
class Db {
  public:
    virtual ~Db() = default;
    virtual std::unique_ptr<Cursor> Prepare(const std::string& sql) = 0;
    // Statements without parameters, several divided by ";".
    virtual void Exec(const std::string& sql) = 0;
    // A write transaction: SQLite takes the write lock at once, so it never has to give
    // up half-way for another writer.
    virtual void Begin() = 0;
    void Commit() { Exec("COMMIT"); }
    // Never throws: it runs on the way out of a failure.
    virtual void Rollback() noexcept = 0;
    // Inside a write transaction: waits until no other connection holds the lock `key`
    // in its transaction, so read-then-write steps of several servers take turns. SQLite's
    // write transaction excludes every other writer already.
    virtual void TakeTurn(int key) { (void)key; }
    // Runs `queries`, cut off with a StoreError once `deadline` has passed.
    virtual void UnderDeadline(std::chrono::steady_clock::time_point deadline,
                               const std::function<void()>& queries) = 0;
};

// A statement as the callers write it: Statement s(db, "SELECT ..."); s.Bind(1, x).
class Statement {
  public:
    Statement(Db& db, const std::string& sql) : cursor_(db.Prepare(sql)) {}

    Statement& Bind(int i, std::string_view text) {
        cursor_->Bind(i, text);
        return *this;
    }
    Statement& Bind(int i, const char* text) { return Bind(i, std::string_view(text)); }
    Statement& Bind(int i, const std::string& text) { return Bind(i, std::string_view(text)); }
    Statement& Bind(int i, std::int64_t n) {
        cursor_->Bind(i, n);
        return *this;
    }
    Statement& BindBytes(int i, std::string_view data) {
        cursor_->BindBytes(i, data);
        return *this;
    }
    bool Step() { return cursor_->Step(); }
    // Runs an INSERT ... RETURNING id: the new row's id. The statement is done after it, so
    // its transaction can commit.
    std::int64_t StepForId() {
        if (!Step())
            throw StoreError("SQL: no id returned");
        const std::int64_t id = Int(0);
        Reset();
        return id;
    }
    void Reset() { cursor_->Reset(); }
    std::string Text(int col) const { return cursor_->Text(col); }
    std::int64_t Int(int col) const { return cursor_->Int(col); }
    bool IsNull(int col) const { return cursor_->IsNull(col); }
    std::string Bytes(int col) const { return cursor_->Bytes(col); }

  private:
    std::unique_ptr<Cursor> cursor_;
};

// One write transaction on `db`: committed when `write` returns, rolled back when it
// throws.
template <typename Write>
auto InTransaction(Db& db, Write&& write) {
    db.Begin();
    try {
        if constexpr (std::is_void_v<decltype(write())>) {
            write();
            db.Commit();
        } else {
            auto result = write();
            db.Commit();
            return result;
        }
    } catch (...) {
        db.Rollback();
        throw;
    }
}

}  // namespace mv::server
