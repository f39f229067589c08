// The entries of a folder list as a user sees them: the drive, each folder down to the
// open one, then the open folder's subfolders, indented one level deeper each.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mv::ui {

struct FolderEntry {
    std::string text;   // what the entry shows: "C:\" or a folder's name
    int level = 0;      // indentation
    std::string path;   // the folder the entry opens
    bool open = false;  // the drive and the folders down to the open one
    bool operator==(const FolderEntry&) const = default;
};

// `folder` is a Windows path ("C:\a\b", a trailing "\" allowed); `subfolders` are the
// names of its subfolders. The last open entry is the open folder itself.
std::vector<FolderEntry> FolderEntries(std::string_view folder,
                                       const std::vector<std::string>& subfolders);

}  // namespace mv::ui
