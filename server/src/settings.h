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
    int readTimeoutSeconds = 30;
    int threads = 32;
};

// One setting by its name in the settings file ("listen", "cert", "key", "plain-http",
// "data", "max-request", "staff-password-hash", "read-timeout", "threads").
void ApplySetting(Settings& settings, std::string_view name, std::string_view value);

// "name = value" lines; blank lines and lines starting with "#" or ";" are skipped.
void ApplySettingsText(Settings& settings, std::string_view text);

// "HOST:PORT", "[IPv6]:PORT" or ":PORT" (all addresses).
void ParseListen(std::string_view text, std::string& host, int& port);

// A byte count with an optional unit: "1048576", "64MiB", "512 KiB", "1GiB".
std::uint64_t ParseByteCount(std::string_view text);

struct CommandLine {
    Settings settings;
    bool hashPassword = false;  // read a password from stdin and print its hash
    bool help = false;
};

// "--config FILE" is read first wherever it stands; every other option overrides it.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// Checks what Run needs: TLS files unless plain HTTP was asked for.
void CheckSettings(const Settings& settings);

extern const char* const kUsage;

}  // namespace mv::server
