/*
 * Builds the entry list by cutting a drive path at its backslashes, growing the full path one
 * component at a time, and then hanging the subfolders below the last one.
 */
#include "ui/folder_entries.h"

namespace mv::ui {

std::vector<FolderEntry> FolderEntries(std::string_view folder,
                                       const std::vector<std::string>& subfolders) {
    std::vector<FolderEntry> entries;
    while (folder.size() > 3 && folder.back() == '\\')
        folder.remove_suffix(1);
    // A path without a drive, such as "\\server\share", yields no entries, not even for its
    // subfolders.
    if (folder.size() < 2 || folder[1] != ':')
        return entries;
    std::string path(folder.substr(0, 2));
    entries.push_back({path + "\\", 0, path + "\\", true});
    std::string_view rest = folder.substr(2);
    while (!rest.empty()) {
        const auto start = rest.find_first_not_of('\\');
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        const auto end = rest.find('\\');
        const std::string name(rest.substr(0, end));
        path += "\\" + name;
        entries.push_back({name, static_cast<int>(entries.size()), path, true});
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    }
    // For "C:\a\b" the open entries take levels 0, 1 and 2, so the subfolders get 3.
    const int level = static_cast<int>(entries.size());
    for (const std::string& name : subfolders)
        entries.push_back({name, level, path + "\\" + name, false});
    return entries;
}

}  // namespace mv::ui
