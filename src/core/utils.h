// Small shared routines: versions, text splitting, file checks, URL and JSON pieces,
// and the notice that stands in for a file too big to send.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/numbers.h"

namespace mv {

using TStringList = std::vector<std::string>;

// Version of a program file as "major.minor.release.build", cut to `details` fields.
// An empty name means the running program. "0" when the file has no version resource.
std::string GetApplicationVersion(std::string_view filename, int details);

// True when `strAvailable` is newer than `strInstalled`, comparing the fields both
// have. Throws ConvertError when a compared field is not a decimal number.
bool IsNewerVersion(std::string_view strAvailable, std::string_view strInstalled);

// Pieces between the divider characters; a piece starting with a double quote is a
// quoted string (quotes removed, a doubled quote stands for one).
TStringList SplitValues(std::string_view strToSplit, char strDevider);

// True when a file of exactly this name, letter case included, exists in its folder.
bool FileExistsCS(std::string_view strFilename);

// The last "/"-separated segment of a URL; empty when it ends in "/".
std::string ExtractFilenamefromURL(std::string_view aURL);

// One value of a JSON text as text; empty when the text is not a JSON object or the
// member is missing.
std::string ParseJson(std::string_view myJSON, std::string_view mySection, std::string_view myKey);

// Size of a file in bytes; false (and FileSize unchanged) when it cannot be read.
// Sizes from 2 GiB on are reported as the largest 32-bit value.
bool GetFileSize(std::string_view FileName, std::int32_t& FileSize);

// Writes a notice file in place of a file too big to send; returns the notice's name,
// or `tmpFileName` itself when the notice could not be written.
std::string FileToBig(std::string_view tmpFileName);

// A name against a wildcard pattern: '*' any run of characters, '?' any one, ASCII
// letters in either case, as Windows compares file names.
bool MatchesWildcard(std::string_view name, std::string_view pattern);

}  // namespace mv
