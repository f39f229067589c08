// The remote configuration: what the support server says about current versions,
// download addresses, the log level and spare laptops. Fetched once at start-up; when
// anything fails every field keeps its default and the program runs on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/config.h"

namespace mv {

struct TRConfig {
    std::string DiagnoseVersion = "1.0.0.0";
    std::int32_t LogLevel = 1;
    std::string DiagnoseDownload;
    std::int32_t DiagnoseAutoUpdate = 0;
    std::string RegistrationDownload;
    std::string SchoolyearVersion = "1.0.0.0";
    std::string SchoolyearDownload;
    std::int32_t SchoolyearAutoUpdate = 0;
    std::string SchoolyearTestURL;
    std::string SparesLabel;
    bool SparesReport = false;
    std::int32_t BrowserAutoUpdate = 0;
    std::string BrowserLabel;
    std::string BrowserDownload;
    std::string BrowserName;
    std::string BrowserVersion = "1.0";
    std::string AnsLoginURL;

    bool operator==(const TRConfig&) const = default;
};

// The server script that serves the configuration, below LocalConfig.UpdateHost.
inline constexpr std::string_view kRemoteConfigScript = "showconfig.php";
// The copy of the configuration text, in the user's temporary folder.
inline constexpr std::string_view kRemoteConfigFileName = "config.ini";

// Downloads url into body with the caller's log level (for the download's own log
// lines). True only for a complete answer (status 200); the HTTP layer logs failures.
using ConfigFetcher =
    std::function<bool(const std::string& url, std::int32_t logLevel, std::string& body)>;

// The record an INI text gives: every key that is found replaces its default. The five
// download and login addresses have "%3D" replaced by "=". BrowserAutoUpdate is 0 when
// BrowserDownload is blank.
TRConfig ParseRemoteConfig(std::string_view iniText);

// The configuration file's text as UTF-8: after a UTF-8 byte-order mark, or when the
// bytes are valid UTF-8, they are UTF-8 (a malformed sequence after the mark becomes
// U+FFFD); otherwise they are in the ANSI code page, as a server writes them on Windows.
std::string RemoteConfigText(std::string_view bytes);

// Fetches UpdateHost + "showconfig.php" with LocalConfig's log level, saves the body
// exactly as the server sent it as "config.ini" in the temporary folder and reads the
// record from that copy (RemoteConfigText). Defaults when the
// download fails, gives an empty body or the copy cannot be written or read back
// (those failures are logged as ERROR lines labelled "GetRemoteConfig"). Never throws.
TRConfig GetRemoteConfig(const TLConfig& LocalConfig, const ConfigFetcher& fetch);

}  // namespace mv
