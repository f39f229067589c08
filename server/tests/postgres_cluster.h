// A throwaway PostgreSQL cluster for the tests, so the store's tests run against the real
// database: made with initdb in a temporary folder, owned and run by an unprivileged user
// (PostgreSQL refuses to run as root, and the tests may run as root), listening on a socket
// in that folder only, stopped and removed when the test program ends. One per test
// program; each test asks for a fresh empty database owned by a role that is no superuser.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace mv::server::test {

class PostgresCluster {
  public:
    // The program's cluster, started on first use; throws when it cannot be.
    static PostgresCluster& Get();
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    // The address of a new, empty database, for a role that owns it and nothing else.
    std::string NewDatabase();
    // Runs SQL as the cluster's superuser in database `db` (for what a test must break).
    void Exec(const std::string& db, const std::string& sql);
    // The first value of the first row of `sql` ("" when there is none).
    std::string Value(const std::string& db, const std::string& sql);
    // The database's name in an address NewDatabase gave.
    static std::string NameOf(const std::string& url);
    // For outages: the database goes away (connections cut) and comes back.
    void Stop();
    void Start();

  private:
    PostgresCluster();
    // Runs a PostgreSQL program as the cluster's user; its exit status.
    int Run(const std::string& program, const std::vector<std::string>& args);
    // Removes what was made and throws `why`.
    [[noreturn]] void Fail(const std::string& why);
    // What the cluster's programs wrote.
    std::string Log() const;

    std::filesystem::path folder_, bin_;
    int databases_ = 0;
    bool running_ = false;
};

}  // namespace mv::server::test
