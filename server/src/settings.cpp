/*
 * Builds the server's Settings from a settings file and the command line. ParseCommandLine applies
 * the file's lines first and the options after them; both reach ApplySetting, which finds the
 * setter for a name in one table, so a value is checked the same way from either source. Bad input
 * throws SettingsError with the setting or option at fault in most messages. CheckSettings comes
 * last, as it judges values that may have come from different places.
 */
#include "settings.h"

#include <arpa/inet.h>

#include <charconv>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "core/text.h"
#include "school_time.h"

namespace mv::server {

namespace {

std::uint64_t ParseNumber(std::string_view text, std::string_view what) {
    std::uint64_t n = 0;
    // from_chars takes no sign or leading space for an unsigned number and reports overflow
    // through `ec`. The test of `end` refuses trailing text such as "12x".
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        throw SettingsError(std::string(what) + ": not a number: " + std::string(text));
    return n;
}

int ParseCount(std::string_view text, std::string_view what, int lowest, int highest) {
    const std::uint64_t n = ParseNumber(TrimView(text), what);
    // The bounds are compared as unsigned, so `lowest` must not be negative. As `highest` is an
    // int, the cast after this check loses nothing.
    if (n < static_cast<std::uint64_t>(lowest) || n > static_cast<std::uint64_t>(highest))
        throw SettingsError(std::string(what) + ": out of range: " + std::string(text));
    return static_cast<int>(n);
}

bool ParseFlag(std::string_view text, std::string_view what) {
    // Words must match in case, so "True" is refused. The std::less<> comparison lets a
    // string_view be looked up without making a string of it.
    static const std::map<std::string, bool, std::less<>> kWords{
        {"1", true},  {"true", true},   {"yes", true}, {"on", true},
        {"0", false}, {"false", false}, {"no", false}, {"off", false}};
    const auto it = kWords.find(TrimView(text));
    if (it == kWords.end())
        throw SettingsError(std::string(what) + ": expected true or false: " + std::string(text));
    return it->second;
}

// Exact IP addresses, separated by commas or spaces; each is checked.
std::vector<std::string> ParseAddresses(std::string_view text, std::string_view what) {
    std::vector<std::string> out;
    while (!text.empty()) {
        const std::size_t end = text.find_first_of(", \t");
        const std::string address(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (address.empty())
            continue;
        // 16 bytes hold an IPv6 address, and so an IPv4 one too. The parsed bytes are dropped; the
        // list keeps the text as written, so two spellings of one IPv6 address stay different
        // entries.
        unsigned char raw[16];
        if (::inet_pton(AF_INET, address.c_str(), raw) != 1 &&
            ::inet_pton(AF_INET6, address.c_str(), raw) != 1)
            throw SettingsError(std::string(what) + ": not an IP address: " + address);
        out.push_back(address);
    }
    return out;
}

// A PostgreSQL address, refused when it carries a password: the settings file is no place
// for one, and the address is shown in the log.
std::string CheckedDatabase(std::string_view text, std::string_view what = "database") {
    const std::string url(text);
    // Empty text passes as no database; a caller that needs one must test for it, as --export-to
    // does.
    if (url.empty())
        return url;
    if (!url.starts_with("postgresql://") && !url.starts_with("postgres://"))
        throw SettingsError(std::string(what) +
                            ": expected postgresql://USER@HOST:PORT/DATABASE: " + url);
    const std::size_t start = url.find("://") + 3;
    const std::size_t at = url.find('@', start);
    const std::size_t end = url.find_first_of("/?", start);
    const bool inUser = at != std::string::npos && (end == std::string::npos || at < end) &&
                        url.find(':', start) < at;
    // The search for "password=" covers one given as a query parameter. The message leaves out the
    // address, so the password is not repeated in it.
    if (inUser || url.find("password=") != std::string::npos)
        throw SettingsError(std::string(what) +
                            ": the address must not hold the password; put it in "
                            "database-password-file (or PGPASSWORD, ~/.pgpass)");
    return url;
}

using Setter = std::function<void(Settings&, std::string_view)>;

// The names a settings file may use, built once at the first call. Values arrive already trimmed
// by ApplySetting. An option in kValueOptions needs its setting here as well, or it fails as an
// unknown setting.
const std::map<std::string, Setter, std::less<>>& Setters() {
    static const std::map<std::string, Setter, std::less<>> kSetters{
        {"listen", [](Settings& s, std::string_view v) { ParseListen(v, s.host, s.port); }},
        {"cert", [](Settings& s, std::string_view v) { s.cert = std::string(v); }},
        {"key", [](Settings& s, std::string_view v) { s.key = std::string(v); }},
        {"plain-http",
         [](Settings& s, std::string_view v) { s.plainHttp = ParseFlag(v, "plain-http"); }},
        {"data", [](Settings& s, std::string_view v) { s.data = std::string(v); }},
        {"max-request",
         [](Settings& s, std::string_view v) { s.maxRequestBytes = ParseByteCount(v); }},
        {"staff-password-hash",
         [](Settings& s, std::string_view v) { s.staffPasswordHash = std::string(v); }},
        {"read-timeout",
         [](Settings& s, std::string_view v) {
             s.readTimeoutSeconds = ParseCount(v, "read-timeout", 1, 3600);
         }},
        {"threads",
         [](Settings& s, std::string_view v) { s.threads = ParseCount(v, "threads", 1, 1024); }},
        {"head-timeout",
         [](Settings& s, std::string_view v) {
             s.headTimeoutSeconds = ParseCount(v, "head-timeout", 1, 3600);
         }},
        {"max-head",
         [](Settings& s, std::string_view v) {
             s.maxHeadBytes = ParseByteCount(v, "max-head");
             // ParseByteCount alone would let through anything from 1 byte to 1 TiB, so the
             // narrower range is checked here.
             if (s.maxHeadBytes < 1024 || s.maxHeadBytes > (1u << 20))
                 throw SettingsError("max-head: between 1KiB and 1MiB: " + std::string(v));
         }},
        {"min-body-rate",
         [](Settings& s, std::string_view v) {
             // ParseByteCount refuses 0, so this rate cannot be set to 0.
             s.minBodyRate = ParseByteCount(v, "min-body-rate");
         }},
        {"body-rate-window",
         [](Settings& s, std::string_view v) {
             s.bodyRateWindowSeconds = ParseCount(v, "body-rate-window", 1, 3600);
         }},
        {"max-connections",
         [](Settings& s, std::string_view v) {
             s.maxConnections = ParseCount(v, "max-connections", 1, 100000);
         }},
        {"max-connections-per-address",
         [](Settings& s, std::string_view v) {
             s.maxConnectionsPerAddress = ParseCount(v, "max-connections-per-address", 1, 100000);
         }},
        {"new-connections-per-address",
         [](Settings& s, std::string_view v) {
             s.newConnectionsPerAddress = ParseCount(v, "new-connections-per-address", 1, 100000);
         }},
        {"trusted-addresses",
         [](Settings& s, std::string_view v) {
             // Replaces the whole list, so a second such line does not add to the first; several
             // addresses belong on one line.
             s.trustedAddresses = ParseAddresses(v, "trusted-addresses");
         }},
        {"body-deadline-rate",
         [](Settings& s, std::string_view v) {
             s.bodyDeadlineRate = ParseByteCount(v, "body-deadline-rate");
         }},
        {"body-deadline-floor",
         [](Settings& s, std::string_view v) {
             s.bodyDeadlineFloorSeconds = ParseCount(v, "body-deadline-floor", 1, 86400);
         }},
        {"staff-threads",
         [](Settings& s, std::string_view v) {
             s.staffThreads = ParseCount(v, "staff-threads", 1, 1024);
         }},
        {"stop-grace",
         [](Settings& s, std::string_view v) {
             // Unlike the other counts in this table, 0 is accepted here.
             s.stopGraceSeconds = ParseCount(v, "stop-grace", 0, 3600);
         }},
        {"webhook", [](Settings& s, std::string_view v) { s.webhook = std::string(v); }},
        {"webhook-timeout",
         [](Settings& s, std::string_view v) {
             s.webhookTimeoutSeconds = ParseCount(v, "webhook-timeout", 1, 300);
         }},
        {"public-url", [](Settings& s, std::string_view v) { s.publicUrl = std::string(v); }},
        {"database", [](Settings& s, std::string_view v) { s.database = CheckedDatabase(v); }},
        {"database-password-file",
         [](Settings& s, std::string_view v) { s.databasePasswordFile = std::string(v); }},
        {"expected-time-zone",
         [](Settings& s, std::string_view v) { s.expectedTimeZone = std::string(v); }},
        {"time-zone",
         [](Settings& s, std::string_view v) {
             try {
                 // Loaded only to find out whether the zone can be read; the result is dropped and
                 // the name kept. A wrong name thus fails while the settings are being read.
                 SchoolTime::Load(std::string(v));
             } catch (const TimeZoneError& e) {
                 // Turned into a SettingsError, so that callers have one type to catch and the
                 // message names the setting.
                 throw SettingsError(std::string("time-zone: ") + e.what());
             }
             s.timeZone = std::string(v);
         }},
        {"signin-window",
         [](Settings& s, std::string_view v) {
             s.signInWindowSeconds = ParseCount(v, "signin-window", 1, 86400);
         }},
        {"signin-failures",
         [](Settings& s, std::string_view v) {
             s.signInFailuresPerAddress = ParseCount(v, "signin-failures", 1, 100000);
         }},
        {"signin-failures-overall",
         [](Settings& s, std::string_view v) {
             s.signInFailuresOverall = ParseCount(v, "signin-failures-overall", 1, 1000000);
         }},
        {"password-checks",
         [](Settings& s, std::string_view v) {
             s.passwordChecks = ParseCount(v, "password-checks", 1, 64);
         }},
        {"staff-page-budget",
         [](Settings& s, std::string_view v) {
             s.staffPageBudgetSeconds = ParseCount(v, "staff-page-budget", 1, 3600);
         }},
    };
    return kSetters;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw SettingsError("cannot read the settings file " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

void ApplySetting(Settings& settings, std::string_view name, std::string_view value) {
    // An unknown name is an error rather than being skipped, so a misspelt setting cannot pass
    // unnoticed.
    const auto it = Setters().find(name);
    if (it == Setters().end())
        throw SettingsError("unknown setting: " + std::string(name));
    // Trimmed here, since setters such as "cert" copy the text as it comes. A name set twice keeps
    // the later value.
    it->second(settings, TrimView(value));
}

void ApplySettingsText(Settings& settings, std::string_view text) {
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // Comment signs count only at the front of a line; a "#" after a value is part of that
        // value.
        const std::string_view line = TrimView(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Counted before blank and comment lines are skipped, so the number in the error is the
        // line's number in the file.
        ++number;
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        // Splits at the first "=", so a value may hold more of them: "webhook = a?b=c" gives
        // "a?b=c". When a later line throws, the settings of earlier lines have already been
        // applied.
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            throw SettingsError("line " + std::to_string(number) + ": expected name = value");
        ApplySetting(settings, TrimView(line.substr(0, eq)), line.substr(eq + 1));
    }
}

void ParseListen(std::string_view text, std::string& host, int& port) {
    text = TrimView(text);
    // The last colon divides host from port, so the colons inside a bracketed IPv6 address stay
    // with the host: "[::1]:8443" gives "::1" and 8443. Unbracketed, "::1:8443" would be ambiguous
    // and is refused below.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        throw SettingsError("listen: expected HOST:PORT: " + std::string(text));
    std::string_view name = text.substr(0, colon);
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    else if (name.find(':') != std::string_view::npos)
        throw SettingsError("listen: write an IPv6 address in brackets: " + std::string(text));
    // Done before `host` is written, so a bad port throws with both results as they were. Port 0
    // is accepted.
    port = ParseCount(text.substr(colon + 1), "listen port", 0, 65535);
    // An empty host, as in ":8080", means every IPv4 address of the machine.
    host = name.empty() ? "0.0.0.0" : std::string(name);
}

std::uint64_t ParseByteCount(std::string_view text, std::string_view what) {
    // Units are powers of 1024 and must match in case; a bare number is bytes. "10 MiB" gives 10 *
    // 1048576 = 10485760.
    static const std::map<std::string, std::uint64_t, std::less<>> kUnits{
        {"", 1}, {"B", 1}, {"KiB", 1ull << 10}, {"MiB", 1ull << 20}, {"GiB", 1ull << 30}};
    text = TrimView(text);
    // Splits where the digits end. With no digits at all, as in "MiB", the number is empty and
    // ParseNumber refuses it.
    const std::size_t digits = text.find_first_not_of("0123456789");
    const std::string_view number = text.substr(0, digits);
    const std::string_view unit =
        digits == std::string_view::npos ? std::string_view() : TrimView(text.substr(digits));
    const auto it = kUnits.find(unit);
    if (it == kUnits.end())
        throw SettingsError(std::string(what) + ": unknown unit: " + std::string(text));
    const std::uint64_t n = ParseNumber(number, what);
    // Divides the limit of 1 TiB instead of multiplying `n`, which could overflow before being
    // compared. For GiB the most is 1024.
    if (n == 0 || n > (std::uint64_t{1} << 40) / it->second)
        throw SettingsError(std::string(what) + ": out of range: " + std::string(text));
    return n * it->second;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine result;
    // Options that take a value, by their command-line name; the value goes to the
    // setting of the same name.
    static const std::map<std::string, std::string, std::less<>> kValueOptions{
        {"--listen", "listen"},
        {"--cert", "cert"},
        {"--key", "key"},
        {"--data", "data"},
        {"--max-request", "max-request"},
        {"--read-timeout", "read-timeout"},
        {"--threads", "threads"},
        {"--max-connections", "max-connections"}};
    // A pass for the settings files alone, so options override a file wherever --config stands
    // among them. Of several files, a later one overrides an earlier one.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--config")
            ApplySettingsText(result.settings, ReadFile(args[i + 1]));
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--plain-http") {
            // Can switch plain HTTP on over the file's value, but not off.
            result.settings.plainHttp = true;
        } else if (arg == "--hash-password") {
            result.hashPassword = true;
        } else if (arg == "--check-store") {
            result.checkStore = true;
        } else if (arg == "--export-to" && hasValue) {
            // The export address follows the same password rule as the "database" setting. `++i`
            // steps over the value, so it is not read as an option next.
            result.exportTo = CheckedDatabase(args[++i], "--export-to");
            if (result.exportTo.empty())
                throw SettingsError("--export-to: expected postgresql://USER@HOST:PORT/DATABASE");
        } else if (arg == "--help" || arg == "-h") {
            result.help = true;
        } else if (arg == "--config" && hasValue) {
            // The file was applied in the first pass; applying it again here would undo options
            // that came before it.
            ++i;
        } else if (const auto it = kValueOptions.find(arg); it != kValueOptions.end() && hasValue) {
            ApplySetting(result.settings, it->second, args[++i]);
        } else {
            // Also reached by a known option that stands last without its value, as `hasValue` is
            // then false.
            throw SettingsError("unknown or incomplete option: " + arg);
        }
    }
    return result;
}

void CheckSettings(const Settings& settings) {
    // Run on the finished settings, because the certificate may come from the file and the key
    // from the command line. It tests only that both are named, without opening them.
    if (!settings.plainHttp && (settings.cert.empty() || settings.key.empty()))
        throw SettingsError(
            "a TLS certificate and key are needed (cert and key), or --plain-http for a trial");
}

const char* const kUsage =
    "usage: morvane-server [--config FILE] [--listen HOST:PORT] [--cert FILE --key FILE]\n"
    "                      [--plain-http] [--data DIR] [--max-request SIZE]\n"
    "                      [--read-timeout SECONDS] [--threads N] [--max-connections N]\n"
    "       morvane-server --hash-password   (reads the password from stdin)\n"
    "       morvane-server [--config FILE] [--data DIR] --check-store\n"
    "       morvane-server [--config FILE] [--data DIR] --export-to postgresql://USER@HOST/DB\n";

}  // namespace mv::server
