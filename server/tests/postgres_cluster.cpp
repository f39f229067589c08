#include "postgres_cluster.h"

#include <libpq-fe.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace mv::server::test {

namespace fs = std::filesystem;

namespace {

// Who runs the cluster when the tests run as root.
constexpr const char* kClusterUser = "nobody";
constexpr const char* kRole = "morvane";

fs::path PostgresBin() {
    std::error_code ec;
    for (const auto& version : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        if (fs::exists(version.path() / "bin" / "initdb"))
            return version.path() / "bin";
    }
    throw std::runtime_error(
        "PostgreSQL is not installed (/usr/lib/postgresql/*/bin/initdb): run "
        "scripts/install-deps.sh");
}

}  // namespace

PostgresCluster& PostgresCluster::Get() {
    static PostgresCluster cluster;
    return cluster;
}

PostgresCluster::PostgresCluster() : bin_(PostgresBin()) {
    std::string pattern = (fs::temp_directory_path() / "mv-pg-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("no temporary folder for the PostgreSQL cluster");
    folder_ = pattern;
    if (::geteuid() == 0) {
        const passwd* user = ::getpwnam(kClusterUser);
        if (user == nullptr || ::chown(folder_.c_str(), user->pw_uid, user->pw_gid) != 0)
            throw std::runtime_error(std::string("cannot hand the cluster's folder to ") +
                                     kClusterUser);
    }
    if (Run("initdb", {"-D", (folder_ / "data").string(), "-U", "postgres", "--auth=trust",
                       "--encoding=UTF8", "--locale=C", "--no-sync"}) != 0)
        Fail("initdb failed: " + Log());
    try {
        Start();
        Exec("postgres", std::string("CREATE ROLE ") + kRole + " LOGIN");
    } catch (const std::exception& e) {
        Fail(e.what());
    }
}

void PostgresCluster::Fail(const std::string& why) {
    if (running_)
        Run("pg_ctl", {"-D", (folder_ / "data").string(), "-m", "immediate", "-w", "stop"});
    std::error_code ec;
    fs::remove_all(folder_, ec);
    throw std::runtime_error(why);
}

std::string PostgresCluster::Log() const {
    std::ifstream in(folder_ / "setup.log");
    std::ostringstream text;
    text << in.rdbuf();
    if (std::ifstream server{folder_ / "server.log"})
        text << server.rdbuf();
    return text.str();
}

PostgresCluster::~PostgresCluster() {
    if (running_)
        Run("pg_ctl", {"-D", (folder_ / "data").string(), "-m", "immediate", "-w", "stop"});
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

int PostgresCluster::Run(const std::string& program, const std::vector<std::string>& args) {
    const std::string path = (bin_ / program).string();
    const std::string log = (folder_ / "setup.log").string();
    std::vector<std::string> argv;
    if (::geteuid() == 0)
        argv = {"/usr/sbin/runuser", "-u", kClusterUser, "--"};
    argv.push_back(path);
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> raw;
        for (std::string& a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        // The cluster's own messages go to its log, not into the tests' output.
        if (FILE* f = std::fopen(log.c_str(), "a")) {
            ::dup2(::fileno(f), 1);
            ::dup2(::fileno(f), 2);
        }
        ::chdir(folder_.c_str());
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void PostgresCluster::Start() {
    const std::string options =
        "-k " + folder_.string() + " -c listen_addresses='' -c fsync=off -c max_connections=200";
    // The server's own log, written by the cluster's user.
    if (Run("pg_ctl", {"-D", (folder_ / "data").string(), "-l", (folder_ / "server.log").string(),
                       "-o", options, "-w", "start"}) != 0)
        throw std::runtime_error("the PostgreSQL cluster did not start: " + Log());
    running_ = true;
}

void PostgresCluster::Stop() {
    Run("pg_ctl", {"-D", (folder_ / "data").string(), "-m", "fast", "-w", "stop"});
    running_ = false;
}

void PostgresCluster::Exec(const std::string& db, const std::string& sql) {
    Value(db, sql);
}

std::string PostgresCluster::Value(const std::string& db, const std::string& sql) {
    const std::string url = "postgresql://postgres@/" + db + "?host=" + folder_.string();
    PGconn* conn = PQconnectdb(url.c_str());
    std::string error, value;
    if (PQstatus(conn) != CONNECTION_OK) {
        error = PQerrorMessage(conn);
    } else {
        PGresult* r = PQexec(conn, sql.c_str());
        if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK)
            error = PQresultErrorMessage(r);
        else if (PQntuples(r) > 0 && PQnfields(r) > 0)
            value = PQgetvalue(r, 0, 0);
        PQclear(r);
    }
    PQfinish(conn);
    if (!error.empty())
        throw std::runtime_error("PostgreSQL: " + error);
    return value;
}

std::string PostgresCluster::NameOf(const std::string& url) {
    const std::size_t slash = url.find('/', std::string("postgresql://").size());
    return url.substr(slash + 1, url.find('?') - slash - 1);
}

std::string PostgresCluster::NewDatabase() {
    const std::string name = "store" + std::to_string(++databases_);
    Exec("postgres", "CREATE DATABASE " + name + " OWNER " + kRole);
    return std::string("postgresql://") + kRole + "@/" + name + "?host=" + folder_.string();
}

}  // namespace mv::server::test
