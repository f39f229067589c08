// The zip writer: Deflate entries, appending to an existing archive.
#pragma once

#include <string_view>

#include "core/utils.h"

namespace mv {

// Adds the files to the archive (created when missing, appended to when it exists:
// existing entries keep their bytes, new ones are Deflate-compressed, no ZIP64).
// With `SizeLimit`, a file of 11 MiB or more is replaced by its notice file and the
// list entry is changed to the notice's name. An entry is named after the file without
// its folder; a name the archive already holds is stored as "yyyymmddhhnn_" + name,
// with the file's last-modified local time.
// Returns true when every file was added. An existing archive that is not a valid zip,
// or an archive that cannot be opened or created, throws ZipError and is left as it
// was. A file that cannot be read throws FileError; the archive then holds its earlier
// entries plus the files added before that one. An archive that would pass 4 GiB or
// 65535 entries throws ZipError the same way.
bool ZipArchive(TStringList& FilesToZip, std::string_view strZipName, bool SizeLimit);

}  // namespace mv
