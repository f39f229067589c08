#include "core/download_name.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace mv {

namespace {

bool ForbiddenInName(unsigned char c) {
    constexpr std::string_view kForbidden = "<>:\"/\\|?*";
    return c < 0x20 || c == 0x7F || kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// Windows opens these names, with any extension, as devices instead of files.
bool IsDeviceName(std::string_view name) {
    constexpr std::array<std::string_view, 22> kDevices = {
        "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
        "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
    };
    std::string stem(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return std::find(kDevices.begin(), kDevices.end(), stem) != kDevices.end();
}

}  // namespace

std::string SafeDownloadName(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    const auto slash = url.find_last_of("/\\");
    if (slash != std::string_view::npos)
        url.remove_prefix(slash + 1);
    std::string name;
    for (const char c : url) {
        if (!ForbiddenInName(static_cast<unsigned char>(c)))
            name += c;
    }
    while (!name.empty() && (name.back() == '.' || name.back() == ' '))
        name.pop_back();
    if (name.empty() || IsDeviceName(name))
        return {};
    return name;
}

}  // namespace mv
