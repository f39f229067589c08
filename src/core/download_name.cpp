/*
 * Cuts an address down to a bare file name from the outside in: query and fragment, folders,
 * forbidden characters, trailing dots and spaces, and last the device-name test on what remains.
 */
#include "core/download_name.h"

#include "core/file_names.h"

namespace mv {

namespace {

bool ForbiddenInName(unsigned char c) {
    constexpr std::string_view kForbidden = "<>:\"/\\|?*";
    return c < 0x20 || c == 0x7F || kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string SafeDownloadName(std::string_view url) {
    // Comes before the folder cut, so a slash inside the query is not taken for the last divider.
    url = url.substr(0, url.find_first_of("?#"));
    const auto slash = url.find_last_of("/\\");
    if (slash != std::string_view::npos)
        url.remove_prefix(slash + 1);
    std::string name;
    for (const char c : WithoutBidiControls(url)) {
        if (!ForbiddenInName(static_cast<unsigned char>(c)))
            name += c;
    }
    while (!name.empty() && (name.back() == '.' || name.back() == ' '))
        name.pop_back();
    if (name.empty())
        return {};
    if (IsWindowsDeviceName(name))
        name.insert(0, "_");
    return name;
}

}  // namespace mv
