// The program's downloads: a GET into a stream or a file with a progress window, and
// the date and time of the public time service. Failures never reach the caller; they
// become false or empty plus a log line.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace mv {

// How many 302 answers one download follows before it gives up.
inline constexpr int kMaxDownloadRedirects = 15;

// The most bytes a download takes: an answer that announces or brings more is a failed
// download, stopped where it was. Installers are far smaller; a broken proxy or portal
// that sends without end is not.
inline constexpr std::int64_t kMaxDownloadBytes = std::int64_t{512} << 20;

// The gauge's value while a body arrives: count / total * 100, rounded to the nearest
// integer, ties to even. `total` must not be 0.
int ProgressPercent(std::int64_t count, std::int64_t total);

// The URL with the characters that may not appear in a URL percent-encoded (spaces,
// controls, non-ASCII bytes and " < > \ ^ ` { | }). '%' stays, so an encoded URL
// stays as it is.
std::string EncodeUrl(std::string_view url);

// The name Morvane's requests carry at the start of their User-Agent (Pondrel's carry
// "Pondrel").
inline constexpr std::string_view kUserAgentName = "Brevold";

// The User-Agent of the program's requests: prefix + ";" + version with `versionFields`
// fields + ";" + computer name + ";" + local time "hhmmss".
std::string UserAgent(std::string_view prefix, int versionFields);

// GET `AUrl` and write the body into `ADest` at its current position. True when the
// answer is 200 with a non-empty destination, a followed 302 succeeded, or the status
// is another one of `AIgnoreReplies`. A body larger than `AMaxBytes`, or shorter than
// its announced length, is a failed download with an ERROR line that says so.
bool DownloadToStream(std::string_view AUrl, std::ostream& ADest, std::int32_t LogLevel,
                      const std::vector<std::int16_t>& AIgnoreReplies,
                      std::int64_t AMaxBytes = kMaxDownloadBytes);

// Download into the file `AFileName` (a Windows path; an existing file is emptied). A
// failed download deletes the file: nothing partial is left to be mistaken for an
// installer.
bool DownloadFile(std::string_view AUrl, std::string_view AFileName, std::int32_t LogLevel,
                  const std::vector<std::int16_t>& AIgnoreReplies,
                  std::int64_t AMaxBytes = kMaxDownloadBytes);

// DownloadFile, telling why a download failed: the text of the ERROR line it logged
// ("DownloadToStream: HttpError; 404 Not Found"), or a short reason when there was none.
struct DownloadOutcome {
    bool done = false;
    std::string failure;  // empty when done
};
DownloadOutcome FetchFile(std::string_view AUrl, std::string_view AFileName, std::int32_t LogLevel,
                          const std::vector<std::int16_t>& AIgnoreReplies,
                          std::int64_t AMaxBytes = kMaxDownloadBytes);

// The time service's "datetime" ("2024-03-02T09:05:07.123456+01:00") as the time check
// shows it: "2024-03-02 09:05:07 +01:00". Fractions of a second are left out; so is the
// space when no UTC offset follows. nullopt when it holds no date and time.
std::optional<std::string> RemoteTimeText(std::string_view datetime);

// The service's date and time (RemoteTimeText), up to 20 attempts 100 ms apart on the
// laptop's clock; empty when the URL is empty or no attempt succeeded. An answer
// without a date and time ends the attempts at once, with one ERROR line.
std::string GetRemoteTime(std::string_view TimeServerURL, std::int32_t LogLevel);

}  // namespace mv
