// The outbox: reports that could not be sent when the student pressed Send (or when a
// spare laptop closed) wait here, under the user's own application-data folder, until
// the support server can be reached. One folder per report holds its files exactly as
// they would have been sent and a manifest written last; a folder counts only once it
// was renamed from its temporary name, so a half-written report is never sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"

namespace mv {

inline constexpr std::size_t kMaxOutboxReports = 20;
inline constexpr std::uint64_t kMaxOutboxBytes = 100ull * 1024 * 1024;
// A damaged entry is kept this long (support may want to look at it), then removed.
inline constexpr std::chrono::hours kDamagedOutboxKept{30 * 24};
// The manifest of an entry: "Code=", "Queued=" and one "File=<size> <name>" per file.
inline constexpr std::string_view kOutboxManifest = "report.txt";

struct OutboxEntry {
    std::string folder;  // Windows path of the entry's folder
    std::string name;    // the folder's name: "<UTC yyyymmddhhnnss>-<code>"
    std::string code;    // "K7QM-4ZP2"; empty for a damaged entry without one
    std::string queued;  // local time it was queued, "yyyy-mm-dd hh:nn"
    std::chrono::system_clock::time_point stamp;  // when it was queued (from its name)
    std::vector<std::string> files;               // Windows paths, in sending order
    std::uint64_t bytes = 0;
    std::string damage;  // why it cannot be sent; empty when it is whole
};

// "<local application data>\KVXMorvane\outbox": the user's own.
std::string OutboxFolder();

// The entries, oldest first, damaged ones included (an unfinished temporary folder is
// a damaged entry too).
std::vector<OutboxEntry> ReadOutbox();

// Copies the report's files into a new entry for `code` (replacing an entry of the same
// code: a newer try of the same report). True when the report is queued; a failure is
// logged and gives false. The report is queued before its upload, so nothing is lost
// whatever happens to the upload; the entry goes again once the upload succeeded.
bool QueueReport(TLConfig& LocalConfig, std::string_view code,
                 const std::vector<std::string>& files);

// Past kMaxOutboxReports or kMaxOutboxBytes the oldest entries go, whole or damaged,
// each with an ERROR line; the entry of `newest` stays.
void KeepOutboxWithinBounds(TLConfig& LocalConfig, std::string_view newest);

// Removes the entry of `code`, if any: that report reached the server another way.
void RemoveQueuedReport(std::string_view code);

struct OutboxSendResult {
    int sent = 0;
    int left = 0;         // whole entries still waiting
    bool failed = false;  // an upload failed (the rest was not tried)
};

// Sends the whole entries, oldest first, each removed once the server took it, with a
// log line naming its code and when it was queued. Stops at the first failed upload, and
// before starting one past `deadline`. Damaged entries are skipped with a log line, and
// removed once older than kDamagedOutboxKept.
OutboxSendResult SendQueuedReports(
    TLConfig& LocalConfig,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

}  // namespace mv
