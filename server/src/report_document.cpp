/*
 * Picks the document by name, measures it, and reads it whole or not at all. Callers tell the
 * outcomes apart by the fields: no `index`, a `size` over the limit with `unreadable` empty, a
 * reason in `unreadable`, or the text.
 */
#include "report_document.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "core/text.h"

namespace mv::server {

DiagnoseDocument ReadDiagnoseDocument(const std::filesystem::path& folder,
                                      const std::vector<StoredFile>& files, std::uint64_t limit) {
    DiagnoseDocument document;
    for (std::size_t i = 0; i < files.size() && !document.index; ++i) {
        // More than five characters: a file named just ".json" does not count.
        if (files[i].name.size() > 5 && EndsText(files[i].name, ".json"))
            document.index = i;
    }
    if (!document.index)
        return document;
    std::ifstream in(folder / files[*document.index].name, std::ios::binary | std::ios::ate);
    // The stream was opened at its end, so the position is the size; -1 stands for a failed open.
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size < 0) {
        document.unreadable = std::strerror(errno);
        return document;
    }
    document.size = static_cast<std::uint64_t>(size);
    if (document.size > limit)
        return document;
    std::string text(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    in.read(text.data(), size);
    if (in.gcount() != size) {
        document.unreadable =
            "read " + std::to_string(in.gcount()) + " of " + std::to_string(size) + " bytes";
        return document;
    }
    document.text = std::move(text);
    return document;
}

}  // namespace mv::server
