// The server's settings: built-in defaults, then a settings file, then the command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mv::server {

class SettingsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Settings {
    std::string host = "0.0.0.0";
    int port = 443;  // 0: any free port, printed at start
    std::filesystem::path cert, key;
    bool plainHttp = false;  // only when asked for: tests and local trials
    std::filesystem::path data = "/var/lib/morvane-server";
    std::uint64_t maxRequestBytes = 64ull << 20;
    // A crypto_pwhash string; empty keeps the staff pages off.
    std::string staffPasswordHash;
    // How long a client may stay silent mid-body, or leave an answer unread.
    int readTimeoutSeconds = 30;
    // Threads for the work that waits on the disk or the password hash; the connections
    // themselves need none.
    int threads = 8;
    // From a connection's start to the end of its request head (the TLS handshake too).
    int headTimeoutSeconds = 10;
    std::uint64_t maxHeadBytes = 16 * 1024;
    // After the head, the body must average this rate over each window.
    std::uint64_t minBodyRate = 1024;  // bytes per second
    int bodyRateWindowSeconds = 30;
    int maxConnections = 1000;
    // From one IP address: connections open at once, and new connections a second. The
    // trusted addresses (a reverse proxy, say) are exempt; none are unless listed.
    int maxConnectionsPerAddress = 64;
    int newConnectionsPerAddress = 100;
    std::vector<std::string> trustedAddresses;
    // A whole body must be in within its length at this rate, or the floor if longer.
    std::uint64_t bodyDeadlineRate = 16 * 1024;  // bytes per second
    int bodyDeadlineFloorSeconds = 60;
    // Threads for the staff pages and sign-ins, apart from the students' `threads`.
    int staffThreads = 2;
    // How long a stop lets the requests under way finish.
    int stopGraceSeconds = 20;
    // Staff sign-in: failures are counted over the window, per client address and over
    // all; past the limits a sign-in is answered 429 until failures leave the window.
    int signInWindowSeconds = 900;
    int signInFailuresPerAddress = 10;
    int signInFailuresOverall = 100;
    // Password checks at once, on threads of their own (each takes 64 MiB).
    int passwordChecks = 2;
    // The longest a staff page may take; past it the page is answered 503.
    int staffPageBudgetSeconds = 20;
    // The school's time zone (an IANA name): the staff pages show times in it, and their
    // days are its days.
    std::string timeZone = "UTC";
    // The time zone the programs expect, for the time zone rule on the staff pages.
    std::string expectedTimeZone = "W. Europe Standard Time";
    // Where a notice of each new report is posted; empty: none is.
    std::string webhook;
    int webhookTimeoutSeconds = 5;
    // The server's address as staff reach it, for the page links in the notices; empty:
    // the address it listens on.
    std::string publicUrl;
    // Empty: SQLite and the report files in `data`. A PostgreSQL address
    // (postgresql://user@host:port/db) that several servers share; the password is never
    // in it, but in `databasePasswordFile` (its first line) or libpq's own PGPASSWORD or
    // ~/.pgpass.
    std::string database;
    std::filesystem::path databasePasswordFile;
};

// One setting by its name in the settings file ("listen", "cert", "key", "plain-http",
// "data", "max-request", "staff-password-hash", "read-timeout", "threads", "head-timeout",
// "max-head", "min-body-rate", "body-rate-window", "max-connections",
// "max-connections-per-address", "new-connections-per-address", "trusted-addresses",
// "body-deadline-rate", "body-deadline-floor", "staff-threads", "stop-grace",
// "signin-window", "signin-failures", "signin-failures-overall", "password-checks",
// "staff-page-budget", "time-zone", "database", "database-password-file").
void ApplySetting(Settings& settings, std::string_view name, std::string_view value);

// "name = value" lines; blank lines and lines starting with "#" or ";" are skipped.
void ApplySettingsText(Settings& settings, std::string_view text);

// "HOST:PORT", "[IPv6]:PORT" or ":PORT" (all addresses).
void ParseListen(std::string_view text, std::string& host, int& port);

// A byte count with an optional unit: "1048576", "64MiB", "512 KiB", "1GiB". `what`
// names the setting in the error.
std::uint64_t ParseByteCount(std::string_view text, std::string_view what = "max-request");

struct CommandLine {
    Settings settings;
    bool hashPassword = false;  // read a password from stdin and print its hash
    bool checkStore = false;    // say whether the store answers, and end
    // A PostgreSQL address: copy the data folder's SQLite store into it, check it, and end.
    // The password comes from database-password-file or libpq's own, as for `database`.
    std::string exportTo;
    bool help = false;
};

// "--config FILE" is read first wherever it stands; every other option overrides it.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// Checks what Run needs: TLS files unless plain HTTP was asked for.
void CheckSettings(const Settings& settings);

extern const char* const kUsage;

}  // namespace mv::server
