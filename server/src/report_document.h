// A report's diagnose document, found and read by one rule wherever the server shows what
// the student was told: the report page and its JSON, the overview, the webhook, and the
// report code an upload is filed under. One rule, so that they never disagree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store.h"

namespace mv::server {

// The largest document read for the findings; a larger one is shown as a file only.
inline constexpr std::uint64_t kMaxDiagnoseDocumentBytes = 1 << 20;

struct DiagnoseDocument {
    std::optional<std::size_t> index;  // among the report's files; none when it has none
    std::uint64_t size = 0;            // on disk
    // The whole text; empty when there is no document, or it is larger than the limit,
    // or it cannot be read (then `unreadable` gives the system's reason).
    std::string text;
    std::string unreadable;
};

// The document is the first of `files` whose name ends in ".json", in any letter case;
// no other file is tried when it is too large or cannot be read. Its size is taken from
// the disk, not from the record, and no more than `limit` bytes are read.
DiagnoseDocument ReadDiagnoseDocument(const std::filesystem::path& folder,
                                      const std::vector<StoredFile>& files,
                                      std::uint64_t limit = kMaxDiagnoseDocumentBytes);

}  // namespace mv::server
