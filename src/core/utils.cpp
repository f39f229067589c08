/*
 * Independent helpers for version numbers, delimited text, files, JSON values and wildcards; none
 * keeps state between calls. SplitValues is the shared splitter: the version comparison gives it
 * dots and the URL helper gives it slashes, so a change to its handling of quotes or empty pieces
 * reaches both. Failures mostly come back as a result ("0", false, empty text or the original
 * name), but a malformed version field throws ConvertError.
 */
#include "core/utils.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "platform/errors.h"
#include "platform/platform.h"

namespace mv {

std::string GetApplicationVersion(std::string_view filename, int details) {
    auto& machine = platform::Current();
    // A bare name lets the platform's module search find the running program itself.
    const std::string name =
        filename.empty() ? ExtractFileName(machine.system->ProgramPath()) : std::string(filename);
    const auto version = machine.versions->Read(name);
    if (!version || details <= 0)
        return "0";
    std::string text = std::to_string((*version)[0]);
    for (int i = 1; i < std::min(details, 4); ++i)
        text += "." + std::to_string((*version)[i]);
    return text;
}

namespace {

// The whole text must be one decimal int. std::from_chars skips no blanks and accepts no plus
// sign, so a leading "+" is stepped over first; empty text, trailing characters as in "3b" and
// values outside int throw.
int ToVersionComponent(const std::string& text) {
    int value = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+')
        ++first;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (first == last || ec != std::errc() || end != last) {
        throw ConvertError("'" + text + "' is not a valid integer value");
    }
    return value;
}

}  // namespace

// Fields are compared as numbers from the left and the first difference decides, so 2.10 is newer
// than 2.9. At most four shared fields count: 1.2.1 against 1.2 is false, and so is anything
// against an empty installed version. Fields behind the deciding one are not converted, so bad
// text there does not throw.
bool IsNewerVersion(std::string_view strAvailable, std::string_view strInstalled) {
    if (strAvailable.empty())
        return false;
    const TStringList available = SplitValues(strAvailable, '.');
    const TStringList installed = SplitValues(strInstalled, '.');
    const std::size_t count = std::min({available.size(), installed.size(), std::size_t{4}});
    for (std::size_t i = 0; i < count; ++i) {
        const int a = ToVersionComponent(available[i]);
        const int b = ToVersionComponent(installed[i]);
        if (a != b)
            return a > b;
    }
    return false;
}

TStringList SplitValues(std::string_view strToSplit, char strDevider) {
    TStringList pieces;
    std::size_t pos = 0;
    const std::size_t size = strToSplit.size();
    // Each round takes one piece and then at most one divider. Text directly behind a closing
    // quote becomes a piece of its own; a quote that is never closed runs to the end of the input.
    while (pos < size) {
        std::string piece;
        if (strToSplit[pos] == '"') {
            // A quoted string runs to the next single quote; a doubled quote is one quote.
            ++pos;
            while (pos < size) {
                if (strToSplit[pos] == '"') {
                    if (pos + 1 < size && strToSplit[pos + 1] == '"') {
                        piece += '"';
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                piece += strToSplit[pos++];
            }
        } else {
            const std::size_t end = std::min(strToSplit.find(strDevider, pos), size);
            piece.assign(strToSplit.substr(pos, end - pos));
            pos = end;
        }
        pieces.push_back(std::move(piece));
        if (pos < size && strToSplit[pos] == strDevider) {
            // A divider at the very end has an empty piece behind it: "a,b," gives "a", "b" and
            // "". The loop stops before it could find that piece, so it is added here.
            if (pos + 1 == size)
                pieces.emplace_back();
            ++pos;
        }
    }
    return pieces;
}

bool FileExistsCS(std::string_view strFilename) {
    const std::string folder = ExtractFilePath(strFilename);
    const std::string name = ExtractFileName(strFilename);
    if (folder.empty() || name.empty())
        return false;
    // Windows looks files up without regard to letter case, so opening the name would prove
    // nothing; the folder's own spelling is compared instead.
    const auto names = ListFileNames(folder);
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string ExtractFilenamefromURL(std::string_view aURL) {
    const TStringList pieces = SplitValues(aURL, '/');
    return pieces.empty() ? std::string() : pieces.back();
}

namespace {

// Every character outside 7-bit ASCII becomes one "?".
std::string ToAscii(std::string_view text) {
    std::string ascii;
    ascii.reserve(text.size());
    for (const unsigned char c : text) {
        if (c < 0x80) {
            ascii += static_cast<char>(c);
        } else if ((c & 0xC0) != 0x80) {
            ascii += '?';  // the lead byte of a multi-byte character
        }
    }
    return ascii;
}

// Strings come without their quotes; numbers, arrays and objects come as JSON text. A null gives
// the same empty text as a missing member.
std::string ValueText(const json::Value& value) {
    switch (value.type()) {
        case json::Type::String:
            return value.asString();
        case json::Type::Null:
            return {};
        case json::Type::Bool:
            return value.asBool() ? "true" : "false";
        default:
            return json::serialize(value);
    }
}

}  // namespace

std::string ParseJson(std::string_view myJSON, std::string_view mySection, std::string_view myKey) {
    json::Value document;
    try {
        document = json::parse(ToAscii(myJSON));
    } catch (const json::ParseError&) {
        return {};
    }
    if (!document.isObject())
        return {};
    const json::Value* scope = &document;
    // An empty section means the top level. A named one must be an object directly below it;
    // deeper paths are not searched.
    if (!mySection.empty()) {
        scope = document.find(mySection);
        if (scope == nullptr || !scope->isObject())
            return {};
    }
    const json::Value* value = scope->find(myKey);
    return value == nullptr ? std::string() : ValueText(*value);
}

bool GetFileSize(std::string_view FileName, std::int32_t& FileSize) {
    const auto size = FileSizeOf(FileName);
    if (!size)
        return false;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    // The limit is applied while the size is still 64 bits wide; narrowing first would turn 3 GiB
    // into a negative number.
    FileSize = static_cast<std::int32_t>(std::min(*size, kMax));
    return true;
}

std::string FileToBig(std::string_view tmpFileName) {
    const std::string folder = ExtractFilePath(tmpFileName);
    std::string name = ExtractFileName(tmpFileName);
    const std::string ext = ExtractFileExt(name);
    if (ext.empty()) {
        // Without an extension the notice gets the suffix, so it never replaces the file.
        name += " - to big";
    } else {
        std::string renamed;
        std::size_t pos = 0;
        // Every occurrence of the extension gets the suffix, not just the last: with ".zip",
        // "a.zip.zip" becomes "a - to big.zip - to big.zip". The search runs over the untouched
        // name, so inserted text is never matched again.
        for (std::size_t hit; (hit = name.find(ext, pos)) != std::string::npos;
             pos = hit + ext.size()) {
            renamed.append(name, pos, hit - pos).append(" - to big").append(ext);
        }
        name = renamed.append(name, pos);
    }
    const std::string notice = folder + name;
    auto* locale = platform::Current().locale;
    const std::string line = "The file size of " + std::string(tmpFileName) +
                             " is to big. The file could not be sent.\r\n";
    try {
        WriteFileBytes(notice, locale->FromUtf8(locale->AnsiCodePage(), line));
    } catch (const FileError&) {
        return std::string(tmpFileName);
    }
    return notice;
}

bool MatchesWildcard(std::string_view nameText, std::string_view patternText) {
    const std::string name = Lower(nameText);
    const std::string pattern = Lower(patternText);
    // `starP` is the latest '*' and `starN` the name position where the text after it is being
    // tried. Going back to the latest star is enough, as earlier ones can keep their shortest run.
    std::size_t n = 0, p = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            // After a mismatch the star swallows one more character and matching restarts behind
            // it. For "abcbd" against "a*bd", the try at the first "b" fails on "c", and the one
            // at the second "b" succeeds.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Stars left over at the end match nothing, so "log*" accepts "log".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

}  // namespace mv
