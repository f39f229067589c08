// The collection of Schoolyear's recent log files and crash reports into one zip file
// in the "log" folder beside the program, for the report.
#pragma once

#include <chrono>
#include <string_view>

#include "core/config.h"

namespace mv {

// Files last written longer ago than this are left out.
inline constexpr std::chrono::hours kSchoolyearLogAge{120};

// Adds the recent files directly in the direct subfolders of `LogPath` whose names match
// `BaseFolder` ('*' and '?', any letter case), and with "*" those of `LogPath` itself
// after them, to `ArchiveZipFile` (files of 11 MiB or more as their notice). An empty
// `LogPath` does nothing; a missing one is an ERROR line. True; failures of the zip
// writer propagate.
bool GetSchoolyearLogFiles(TLConfig& LocalConfig, std::string_view LogPath,
                           std::string_view BaseFolder, std::string_view ArchiveZipFile);

// Sets LocalConfig.SchoolyearLogZip (program folder + "log\" + computer name + "_" +
// time stamp + ".zip") and collects the four log folders and the crash reports into it.
// False, with an ERROR line, when the zip writer failed; the zip then holds what was
// added before.
bool GetSchoolyearLogs(TLConfig& LocalConfig);

}  // namespace mv
