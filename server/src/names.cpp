/*
 * Turns names and header text sent by clients into UTF-8 text and plain file names. PlainFileName
 * drops folders, decodes, replaces forbidden characters, trims, guards device names and shortens,
 * in that order. UniqueName numbers a name that its caller's set already holds. LeavesItsFolder
 * looks at the raw name, because PlainFileName discards the very folder parts it tests.
 */
#include "names.h"

#include <algorithm>
#include <array>

#include "core/codepage.h"
#include "core/file_names.h"
#include "core/text.h"

namespace mv::server {

namespace {

constexpr std::size_t kMaxNameBytes = 200;

// Reading the bytes as UTF-8 gives them back unchanged only when none had to be replaced.
bool IsValidUtf8(std::string_view s) {
    return CodePageToUtf8(kCodePageUtf8, s) == s;
}

bool Forbidden(unsigned char c) {
    static constexpr std::string_view kWindows = "<>:\"/\\|?*";
    return c < 0x20 || c == 0x7F || kWindows.find(static_cast<char>(c)) != std::string_view::npos;
}

// Cuts at a character boundary, keeping a short extension.
std::string Shorten(const std::string& name) {
    if (name.size() <= kMaxNameBytes)
        return name;
    const std::size_t dot = name.rfind('.');
    const std::string ext =
        dot != std::string::npos && name.size() - dot <= 16 ? name.substr(dot) : std::string();
    // The extension counts toward the limit: 250 bytes ending in ".log" are cut at 196, and 196 +
    // 4 gives 200. While the first byte dropped is a UTF-8 continuation byte, the cut moves back,
    // so no character is split.
    std::size_t cut = kMaxNameBytes - ext.size();
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return name.substr(0, cut) + ext;
}

}  // namespace

std::string TextFromClient(std::string_view bytes) {
    return IsValidUtf8(bytes) ? std::string(bytes) : CodePageToUtf8(1252, bytes);
}

bool LeavesItsFolder(std::string_view sent) {
    while (true) {
        const std::size_t slash = sent.find_first_of("/\\");
        // Only a whole part counts: "a/../b" is caught at its second part, "a..b" is not.
        if (sent.substr(0, slash) == "..")
            return true;
        if (slash == std::string_view::npos)
            return false;
        sent.remove_prefix(slash + 1);
    }
}

std::string PlainFileName(std::string_view sent) {
    const std::size_t slash = sent.find_last_of("/\\");
    if (slash != std::string_view::npos)
        sent.remove_prefix(slash + 1);
    std::string name = WithoutBidiControls(TextFromClient(sent));
    std::replace_if(
        name.begin(), name.end(), [](char c) { return Forbidden(c); }, '_');
    const std::size_t first = name.find_first_not_of(' ');
    const std::size_t last = name.find_last_not_of(". ");
    if (first == std::string::npos || last == std::string::npos || last < first)
        return {};
    name = name.substr(first, last - first + 1);
    // Comes after trimming, which can uncover a device name, and before Shorten, so the added "_"
    // counts toward the limit.
    if (IsWindowsDeviceName(name))
        name.insert(0, "_");
    return Shorten(name);
}

std::string UniqueName(const std::string& name, std::set<std::string>& taken) {
    const std::size_t dot = name.rfind('.');
    // A leading dot starts no extension: a second ".env" becomes ".env (2)".
    const bool hasExt = dot != std::string::npos && dot > 0;
    const std::string stem = hasExt ? name.substr(0, dot) : name;
    const std::string ext = hasExt ? name.substr(dot) : std::string();
    std::string candidate = name;
    for (int n = 2; taken.contains(Lower(candidate)); ++n)
        candidate = stem + " (" + std::to_string(n) + ")" + ext;
    taken.insert(Lower(candidate));
    return candidate;
}

// For "a;b;c;d;e" the loop takes four fields and leaves "e", which is put back onto the last as
// "d;e".
AgentFields ParseUserAgent(std::string_view userAgent) {
    std::array<std::string, 4> fields;
    for (std::string& field : fields) {
        const std::size_t semi = userAgent.find(';');
        field = TextFromClient(userAgent.substr(0, semi));
        if (semi == std::string_view::npos) {
            userAgent = {};
            break;
        }
        userAgent.remove_prefix(semi + 1);
    }
    // A computer name never holds ";", so the rest belongs to the time field.
    if (!userAgent.empty())
        fields[3] += ";" + TextFromClient(userAgent);
    return {fields[0], fields[1], fields[2], fields[3]};
}

}  // namespace mv::server
