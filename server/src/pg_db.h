// The SQL layer on PostgreSQL, through libpq. The store's SQL is written once for both
// databases; what PostgreSQL spells differently is translated here (PostgresSql).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "sql.h"

struct pg_conn;
struct pg_result;

namespace mv::server {

// The store's SQL as PostgreSQL takes it: `?` and `?N` become `$N`; `LIKE` ignores
// letter case as SQLite's does (`ILIKE`); `group_concat` and `char` are `string_agg` and
// `chr`; in table definitions integers are 64 bits, an AUTOINCREMENT key is an identity
// column and text compares byte by byte (`COLLATE "C"`), as in SQLite. Quoted texts and
// names are left as they are.
std::string PostgresSql(std::string_view sql);

struct PgConnClose {
    void operator()(pg_conn* conn) const;
};
using PgConnection = std::unique_ptr<pg_conn, PgConnClose>;

// Where the database is and how to sign in: a libpq address (postgresql://user@host:port/db)
// and, when given, the password (from a file: never on a command line or in the log).
struct PgAddress {
    std::string url;
    std::string password;
};

class PgDb : public Db {
  public:
    // Connects, waiting at most a few seconds; throws StoreError when it cannot.
    explicit PgDb(PgAddress address);
    ~PgDb() override;

    std::unique_ptr<Cursor> Prepare(const std::string& sql) override;
    void Exec(const std::string& sql) override;
    void Begin() override;
    void Rollback() noexcept override;
    void TakeTurn(int key) override;
    void UnderDeadline(std::chrono::steady_clock::time_point deadline,
                       const std::function<void()>& queries) override;

    // The connection, made again when it was lost (the database restarted): a query
    // after an outage works once the database is back.
    pg_conn* Live();
    // Runs `query` on the live connection and checks its result (StoreError); a statement
    // outside a transaction that met a lost connection is tried once more.
    std::unique_ptr<pg_result, void (*)(pg_result*)> Run(
        const std::function<pg_result*(pg_conn*)>& query);

  private:
    void Quiet();

    PgAddress address_;
    PgConnection conn_;
};

}  // namespace mv::server
