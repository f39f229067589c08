// The zip writer: Deflate entries, appending to an existing archive.
#pragma once

#include <string_view>

#include "core/utils.h"

namespace mv {

// Adds the files to the archive (created when missing, appended to when it exists).
// With `SizeLimit`, a file of 11 MiB or more is replaced by its notice file and the
// list entry is changed to the notice's name. A second entry of an existing name is
// stored as "yyyymmddhhnn_" + name, with the file's last-modified local time.
// Returns true when every file was added; any failure throws (ZipError or FileError)
// and leaves the archive as it was before the call.
bool ZipArchive(TStringList& FilesToZip, std::string_view strZipName, bool SizeLimit);

}  // namespace mv
