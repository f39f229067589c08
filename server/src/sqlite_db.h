// The SQL layer on the embedded SQLite database.
#pragma once

#include <filesystem>

#include "sql.h"

struct sqlite3;

namespace mv::server {

class SqliteDb : public Db {
  public:
    // Opens `file` (created when `create`); a write waits up to `busy` for another's lock.
    // `readOnly`: for looking only; nothing this connection does changes the database.
    SqliteDb(const std::filesystem::path& file, bool create, std::chrono::milliseconds busy,
             bool readOnly = false);
    ~SqliteDb() override;
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    std::unique_ptr<Cursor> Prepare(const std::string& sql) override;
    void Exec(const std::string& sql) override;
    void Begin() override;
    void Rollback() noexcept override;
    void UnderDeadline(std::chrono::steady_clock::time_point deadline,
                       const std::function<void()>& queries) override;

    // For what only SQLite has: its pragmas, its busy time-out, whether it is read-only.
    sqlite3* Handle() const { return db_; }

  private:
    sqlite3* db_ = nullptr;
};

}  // namespace mv::server
