/*
 * Keeps reports that wait to be sent, one folder per report, and sends them later, oldest first.
 * QueueReport copies the files and a manifest into a folder marked "~" and renames it once
 * complete. ReadOutbox turns each folder back into an entry by checking the manifest against the
 * files on disk, and SendQueuedReports sends the sound entries and deletes those that went out.
 * The folders hold all the state: each operation reads them anew, and the stamp that starts a
 * folder's name gives the entry its age and place in the order.
 */
#include "core/outbox.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/files.h"
#include "core/log.h"
#include "core/report.h"
#include "core/report_code.h"
#include "core/text.h"
#include "core/windows.h"
#include "platform/errors.h"
#include "platform/platform.h"

namespace mv {

namespace fs = std::filesystem;

namespace {

// An entry being written; it becomes an entry by one rename.
constexpr std::string_view kUnfinished = "~";

// The fixed-width form that ParseStamp reads back: 7 March 2031, 09:05:02 UTC, gives
// "20310307090502". Using UTC keeps the order of entries free of daylight-saving shifts.
std::string UtcStamp(std::chrono::system_clock::time_point utc) {
    const auto day = std::chrono::floor<std::chrono::days>(utc);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{std::chrono::floor<std::chrono::seconds>(utc - day)};
    char text[24];
    std::snprintf(text, sizeof text, "%04d%02u%02u%02d%02d%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

// The time in a stamp "yyyymmddhhnnss", or nullopt.
std::optional<std::chrono::system_clock::time_point> ParseStamp(std::string_view stamp) {
    // Just the first 14 characters must be digits, so a caller can pass a whole folder name, with
    // the "-" and report code still behind the stamp.
    if (stamp.size() < 14 || !std::all_of(stamp.begin(), stamp.begin() + 14,
                                          [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i)
            value = value * 10 + (stamp[i] - '0');
        return value;
    };
    const std::chrono::year_month_day date{std::chrono::year(number(0, 4)),
                                           std::chrono::month(static_cast<unsigned>(number(4, 2))),
                                           std::chrono::day(static_cast<unsigned>(number(6, 2)))};
    // Rejects days the calendar does not have, such as "20310230".
    if (!date.ok())
        return std::nullopt;
    return std::chrono::sys_days(date) + std::chrono::hours(number(8, 2)) +
           std::chrono::minutes(number(10, 2)) + std::chrono::seconds(number(12, 2));
}

std::string LocalText(std::chrono::system_clock::time_point utc) {
    const platform::LocalTime t = platform::Current().clock->ToLocal(utc);
    char text[24];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute);
    return text;
}

void Log(TLConfig& config, std::int32_t level, const std::string& text) {
    // LogToFile may change the level, so its result goes back into the config and applies to the
    // lines that follow.
    config.LogLevel = LogToFile(config.LogFile, level, config.LogLevel, "Outbox", text);
}

// Written, flushed and closed, or FileError.
void WriteFlushed(std::string_view path, std::string_view bytes) {
    std::ofstream out(NativePath(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    out.close();
    // A stream keeps its error state, so this one test covers opening, writing, flushing and
    // closing. It must come after close, as buffered bytes may fail as late as that.
    if (!out)
        throw FileError(std::string(path) + ": cannot be written");
}

void RemoveFolder(std::string_view folder) {
    // Errors are dropped. A missing folder is no error, and a folder that cannot be deleted shows
    // up again at the next ReadOutbox.
    std::error_code ec;
    fs::remove_all(NativePath(folder), ec);
}

// Reads an entry's manifest and checks its files; the entry's `damage` says what is wrong.
OutboxEntry ReadEntry(const std::string& outbox, const std::string& name) {
    OutboxEntry entry;
    entry.name = name;
    entry.folder = outbox + "\\" + name;
    // The mark is skipped so that an unfinished folder also gets its age from its name.
    const std::string_view stampPart =
        std::string_view(name).substr(name.starts_with(kUnfinished) ? kUnfinished.size() : 0);
    if (const auto stamp = ParseStamp(stampPart)) {
        entry.stamp = *stamp;
    } else {
        // Without a readable stamp the folder's last write time serves. If that fails too, the
        // entry counts as new, so that an unknown age does not get it removed as old.
        std::error_code ec;
        const auto written = fs::last_write_time(NativePath(entry.folder), ec);
        entry.stamp =
            ec ? std::chrono::system_clock::now() : std::chrono::file_clock::to_sys(written);
    }
    entry.queued = LocalText(entry.stamp);
    // Tested before the manifest is read: the folder may already hold a full manifest, yet it is
    // no entry until it has been renamed.
    if (name.starts_with(kUnfinished)) {
        entry.damage = "it was not written to its end";
        return entry;
    }
    const auto manifest = ReadFileBytes(entry.folder + "\\" + std::string(kOutboxManifest));
    if (!manifest) {
        entry.damage = "its list of files is missing";
        return entry;
    }
    for (const std::string& line : SplitLines(*manifest)) {
        if (line.starts_with("Code=")) {
            const std::string canonical = CanonicalReportCode(line.substr(5));
            // An unusable code is left empty here and reported as damage after the loop, unless a
            // bad file line ends the reading first.
            entry.code = canonical.empty() ? std::string{} : DisplayReportCode(canonical);
        } else if (line.starts_with("File=")) {
            const std::string rest = line.substr(5);
            const std::size_t blank = rest.find(' ');
            // The name is all that follows the first blank, so "File=120 my trace.txt" gives size
            // 120 and "my trace.txt". A line without a blank gets an empty name and is turned away
            // below, before `blank` is used as an offset.
            const std::string file = blank == std::string::npos ? "" : rest.substr(blank + 1);
            // A separator or colon could make the path point outside the entry's folder, and the
            // manifest is not one of the report's own files.
            if (file.empty() || file.find_first_of("\\/:") != std::string::npos ||
                file == kOutboxManifest) {
                entry.damage = "its list of files names a file that cannot be there";
                return entry;
            }
            std::uint64_t size = 0;
            const auto [end, error] = std::from_chars(rest.data(), rest.data() + blank, size);
            const std::string path = entry.folder + "\\" + file;
            const auto actual = FileSizeOf(path);
            // The number must run right up to the blank, so "12x" fails. Comparing sizes finds a
            // missing or cut-off copy, but not a change that keeps the length.
            if (error != std::errc{} || end != rest.data() + blank || !actual || *actual != size) {
                entry.damage = file + " is missing or incomplete";
                return entry;
            }
            entry.files.push_back(path);
            entry.bytes += size;
        }
    }
    if (entry.code.empty())
        entry.damage = "it has no report code";
    else if (entry.files.empty())
        entry.damage = "it holds no files";
    return entry;
}

// Measures what is on disk, including the manifest and files it does not list. A folder that
// cannot be opened counts as 0.
std::uint64_t FolderBytes(std::string_view folder) {
    std::uint64_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(NativePath(folder), ec), end; !ec && it != end;
         it.increment(ec))
        if (it->is_regular_file(ec))
            total += it->file_size(ec);
    return total;
}

}  // namespace

std::string OutboxFolder() {
    return GetAppDataLocalPath() + "KVXMorvane\\outbox";
}

void KeepOutboxWithinBounds(TLConfig& LocalConfig, std::string_view newest) {
    const std::string keep = CanonicalReportCode(newest);
    std::vector<OutboxEntry> entries = ReadOutbox();
    std::uint64_t total = 0;
    for (OutboxEntry& entry : entries) {
        // ReadEntry stops adding sizes at the first damage and leaves out the manifest, so the
        // bytes are measured again for the bound.
        entry.bytes = FolderBytes(entry.folder);
        total += entry.bytes;
    }
    std::size_t count = entries.size();
    for (const OutboxEntry& entry : entries) {
        // Entries come oldest first, and removal stops once both bounds hold. Sizes 6, 3 and 2
        // against a bound of 5 would lose just the first, as a total equal to the bound is
        // allowed.
        if (count <= kMaxOutboxReports && total <= kMaxOutboxBytes)
            break;
        // The newest report is spared even if it alone exceeds the byte bound, so the outbox can
        // stay above it. With no usable `newest`, no entry is spared.
        if (!keep.empty() && CanonicalReportCode(entry.code) == keep)
            continue;
        RemoveFolder(entry.folder);
        --count;
        total -= entry.bytes;
        Log(LocalConfig, logError,
            "The outbox is full: report " + (entry.code.empty() ? entry.name : entry.code) +
                " of " + entry.queued + " removed unsent");
    }
}

std::vector<OutboxEntry> ReadOutbox() {
    const std::string outbox = OutboxFolder();
    std::vector<OutboxEntry> entries;
    for (const std::string& name : ListFolderNames(outbox))
        entries.push_back(ReadEntry(outbox, name));
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        // Stamps count whole seconds, so two reports may share one; the name then settles the
        // order. Damaged and unfinished folders are in the list too, and callers must look at
        // `damage`.
        return a.stamp != b.stamp ? a.stamp < b.stamp : a.name < b.name;
    });
    return entries;
}

void RemoveQueuedReport(std::string_view code) {
    const std::string canonical = CanonicalReportCode(code);
    if (canonical.empty())
        return;
    // Goes through the whole outbox, since several folders can carry the same code under different
    // stamps. Damaged entries whose code was read are removed as well.
    for (const OutboxEntry& entry : ReadOutbox())
        if (CanonicalReportCode(entry.code) == canonical)
            RemoveFolder(entry.folder);
}

bool QueueReport(TLConfig& LocalConfig, std::string_view code,
                 const std::vector<std::string>& files) {
    const std::string canonical = CanonicalReportCode(code);
    const std::string outbox = OutboxFolder();
    const std::string name = UtcStamp(platform::Current().clock->NowUtc()) + "-" + canonical;
    const std::string unfinished = outbox + "\\" + std::string(kUnfinished) + name;
    try {
        // Thrown inside the try block so that a missing code is logged and answered with false
        // like other failures.
        if (canonical.empty())
            throw Error("the report has no code");
        if (!ForceDirectories(outbox))
            throw FileError(outbox + ": cannot be created");
        try {
            platform::Current().files->RestrictToUser(outbox);
        } catch (const std::exception& e) {
            // The application-data folder is the user's own already; this only narrows it.
            Log(LocalConfig, logWarning, "The outbox could not be made private: " + FailureText(e));
        }
        // Clears a leftover of the same name, so that no stale file ends up in the new entry.
        RemoveFolder(unfinished);
        if (!ForceDirectories(unfinished))
            throw FileError(unfinished + ": cannot be created");
        std::string manifest = "Code=" + DisplayReportCode(canonical) + "\r\n";
        for (const std::string& file : files) {
            const auto bytes = ReadFileBytes(file);
            if (!bytes)
                throw FileError(file + ": cannot be read");
            const std::string fileName = ExtractFileName(file);
            WriteFlushed(unfinished + "\\" + fileName, *bytes);
            // The size comes from the bytes just copied, not from a second look at the source,
            // which may have grown since. ReadEntry later compares it with the copy.
            manifest += "File=" + std::to_string(bytes->size()) + " " + fileName + "\r\n";
        }
        WriteFlushed(unfinished + "\\" + std::string(kOutboxManifest), manifest);
        // Done after the copies are complete, so a failure while copying leaves the earlier entry
        // in place. The new folder is not hit, because ReadEntry returns before reading the code
        // of a "~" folder.
        RemoveQueuedReport(canonical);  // an earlier try of the same report
        std::error_code ec;
        fs::rename(NativePath(unfinished), NativePath(outbox + "\\" + name), ec);
        if (ec)
            throw FileError(unfinished + ": " + ec.message());
    } catch (const std::exception& e) {
        RemoveFolder(unfinished);
        Log(LocalConfig, logError,
            "Report " + std::string(code) + " could not be saved in the outbox: " + FailureText(e));
        return false;
    }
    return true;
}

OutboxSendResult SendQueuedReports(TLConfig& LocalConfig,
                                   std::optional<std::chrono::steady_clock::time_point> deadline) {
    OutboxSendResult result;
    const auto now = platform::Current().clock->NowUtc();
    for (const OutboxEntry& entry : ReadOutbox()) {
        if (!entry.damage.empty()) {
            // Damaged entries are kept for a while and logged as errors at each pass, then
            // deleted. They count neither as sent nor as left.
            if (now - entry.stamp > kDamagedOutboxKept) {
                RemoveFolder(entry.folder);
                Log(LocalConfig, logInfo,
                    "Damaged outbox entry " + entry.name + " of " + entry.queued + " removed");
            } else {
                Log(LocalConfig, logError,
                    "Damaged outbox entry " + entry.name + " skipped: " + entry.damage);
            }
            continue;
        }
        // After one failure the remaining sound entries are just counted, while damaged ones are
        // still handled. If the second of three sends fails, the result is sent 1, left 2, failed.
        // The deadline is tested before each send, so a send already begun may run past it;
        // without a deadline there is no time limit.
        if (result.failed || (deadline && std::chrono::steady_clock::now() >= *deadline)) {
            ++result.left;
            continue;
        }
        if (SendReportFiles(LocalConfig, entry.files)) {
            // Deleted only after the send succeeded: a run that stops between the two steps sends
            // the report again later instead of losing it.
            RemoveFolder(entry.folder);
            ++result.sent;
            Log(LocalConfig, logInfo,
                "Report " + entry.code + " of " + entry.queued + " sent from the outbox at " +
                    LocalText(platform::Current().clock->NowUtc()));
        } else {
            result.failed = true;
            ++result.left;
            Log(LocalConfig, logInfo,
                "Report " + entry.code + " of " + entry.queued +
                    " could not be sent; it stays in the outbox");
        }
    }
    return result;
}

}  // namespace mv
