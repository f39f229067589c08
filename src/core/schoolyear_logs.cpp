/*
 * Gathers recently written Schoolyear files from several configured folders into one zip.
 * GetSchoolyearLogs fixes the zip's path and goes through the sources; for each,
 * GetSchoolyearLogFiles picks the folders, filters their files by age and adds them folder by
 * folder. Exceptions are caught only in the outer method, so one ends the whole collection.
 */
#include "core/schoolyear_logs.h"

#include <cctype>
#include <exception>
#include <string>
#include <tuple>

#include "core/files.h"
#include "core/log.h"
#include "core/utils.h"
#include "core/windows.h"
#include "core/zip.h"
#include "platform/platform.h"

namespace mv {

namespace {

constexpr std::string_view kLabel = "SchoolyearZipLogs";

auto Key(const platform::LocalTime& t) {
    // Tuples compare from the left, so the year decides first and the millisecond last: March 1,
    // 00:00 is later than February 28, 23:59. The tuple holds references and must not outlive `t`.
    return std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
}

// The files directly in `folder` written after `since`.
TStringList RecentFiles(const std::string& folder, const platform::LocalTime& since) {
    TStringList files;
    for (const auto& name : ListFileNames(folder)) {
        // Joined without a separator, so `folder` must end in a backslash.
        const std::string path = folder + name;
        const auto written = FileModifiedLocal(path);
        // A file whose time cannot be had is left out, and so is one written exactly at `since`.
        if (written && Key(*written) > Key(since))
            files.push_back(path);
    }
    return files;
}

}  // namespace

bool GetSchoolyearLogFiles(TLConfig& LocalConfig, std::string_view LogPath,
                           std::string_view BaseFolder, std::string_view ArchiveZipFile) {
    if (LogPath.empty())
        return true;
    if (!DirectoryExists(LogPath)) {
        LocalConfig.LogLevel = LogToFile(LocalConfig.LogFile, logError, LocalConfig.LogLevel,
                                         kLabel, "Log path not found: " + std::string(LogPath));
        // A missing folder is logged but is no failure, so the remaining sources are still
        // collected.
        return true;
    }
    const std::string base = IncludeTrailingBackslash(LogPath);
    TStringList folders;
    for (const auto& name : ListFolderNames(LogPath))
        if (MatchesWildcard(name, BaseFolder))
            folders.push_back(base + name + "\\");
    // Only the pattern "*" itself adds the base folder; a crash report pattern that names folders
    // leaves its loose files out.
    if (BaseFolder == "*")
        folders.push_back(base);
    auto& clock = *platform::Current().clock;
    // The age is taken off in UTC and then converted, because file times are compared in local
    // time. One limit serves all folders of this call.
    const auto since = clock.ToLocal(clock.NowUtc() - kSchoolyearLogAge);
    for (const auto& folder : folders) {
        TStringList files = RecentFiles(folder, since);
        ZipArchive(files, ArchiveZipFile, true);
    }
    return true;
}

bool GetSchoolyearLogs(TLConfig& LocalConfig) {
    // Set before anything is collected, so the path is known even when the collection fails.
    LocalConfig.SchoolyearLogZip = ExtractFilePath(platform::Current().system->ProgramPath()) +
                                   "log\\" + ComputerName() + "_" + LocalConfig.TimeStamp + ".zip";
    // The pairs only view the configuration's strings, which must stay unchanged during the loop;
    // the calls below assign only LogLevel.
    const std::pair<std::string_view, std::string_view> sources[] = {
        {LocalConfig.SchoolyearLogPath1, "*"},
        {LocalConfig.SchoolyearLogPath2, "*"},
        {LocalConfig.SchoolyearLogPath3, "*"},
        {LocalConfig.SchoolyearLogPath4, "*"},
        {LocalConfig.CrashReportsBase, LocalConfig.CrashReportsPath},
    };
    try {
        for (const auto& [path, pattern] : sources)
            GetSchoolyearLogFiles(LocalConfig, path, pattern, LocalConfig.SchoolyearLogZip);
    } catch (const std::exception& e) {
        // The menu reports a false result as a failed collection.
        LocalConfig.LogLevel =
            LogToFile(LocalConfig.LogFile, logError, LocalConfig.LogLevel, kLabel, FailureText(e));
        return false;
    }
    return true;
}

}  // namespace mv
