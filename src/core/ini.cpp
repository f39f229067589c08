#include "core/ini.h"

#include <cstdint>
#include <utility>

#include "core/text.h"
#include "core/utils.h"

namespace mv {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

enum class LineKind { Other, Section, Entry };

struct Line {
    LineKind kind = LineKind::Other;
    std::string_view name;   // section or key name, trimmed
    std::string_view value;  // raw text after "=" of an entry
};

Line ParseLine(std::string_view raw) {
    const std::string_view line = TrimView(raw);
    if (line.empty() || line.front() == ';')
        return {};
    if (line.front() == '[') {
        // A header without "]" names the section with the rest of the line.
        const std::string_view inner = line.substr(1);
        return {LineKind::Section, TrimView(inner.substr(0, inner.find(']'))), {}};
    }
    const auto equals = line.find('=');
    if (equals == std::string_view::npos)
        return {};
    return {LineKind::Entry, TrimView(line.substr(0, equals)), line.substr(equals + 1)};
}

// Calls visit for every line until it returns true.
template <typename Visit>
void ForEachLine(std::string_view text, Visit&& visit) {
    if (text.starts_with(kByteOrderMark))
        text.remove_prefix(kByteOrderMark.size());
    const char* const last = text.data() + text.size();
    for (const char* pos = text.data(); pos < last;) {
        const char* end = pos;
        while (end != last && *end != '\r' && *end != '\n')
            ++end;
        // The LF of a CR LF gives an empty line, which is skipped like any other.
        if (visit(ParseLine(std::string_view(pos, static_cast<std::size_t>(end - pos)))))
            return;
        pos = end + 1;
    }
}

// Raw value of the first key in the first section of that name; any key when ident is
// null. Later sections of the same name are never searched, as with the profile files.
std::optional<std::string_view> FirstValue(std::string_view text, std::string_view section,
                                           const std::string_view* ident) {
    std::optional<std::string_view> found;
    bool inSection = false;
    ForEachLine(text, [&](const Line& line) {
        if (line.kind == LineKind::Section) {
            if (inSection)
                return true;
            inSection = SameText(line.name, section);
        } else if (inSection && line.kind == LineKind::Entry &&
                   (ident == nullptr || SameText(line.name, *ident))) {
            found = line.value;
            return true;
        }
        return false;
    });
    return found;
}

// The first `max` characters of UTF-8 text (continuation bytes do not count).
std::string_view CutChars(std::string_view text, std::size_t max) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == max)
            return text.substr(0, i);
    }
    return text;
}

std::string CleanValue(std::string_view raw) {
    // Windows hands values over as zero-ended text.
    std::string_view value = TrimView(raw.substr(0, raw.find('\0')));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(CutChars(value, kIniMaxValueChars));
}

}  // namespace

std::optional<std::int32_t> ParseIniInteger(std::string_view text) {
    return ParseInt32(text, {"$", "0x", "0X"});
}

TIniFile::TIniFile(std::string text) : text_(std::move(text)) {}

std::string TIniFile::ReadString(std::string_view Section, std::string_view Ident,
                                 std::string_view Default) const {
    const auto raw = FirstValue(text_, Section, &Ident);
    return raw ? CleanValue(*raw) : std::string(Default);
}

std::int32_t TIniFile::ReadInteger(std::string_view Section, std::string_view Ident,
                                   std::int32_t Default) const {
    return ParseIniInteger(ReadString(Section, Ident, {})).value_or(Default);
}

bool TIniFile::ReadBool(std::string_view Section, std::string_view Ident, bool Default) const {
    return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

bool TIniFile::SectionExists(std::string_view Section) const {
    return FirstValue(text_, Section, nullptr).has_value();
}

bool TIniFile::ValueExists(std::string_view Section, std::string_view Ident) const {
    return FirstValue(text_, Section, &Ident).has_value();
}

}  // namespace mv
