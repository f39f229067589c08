/*
 * Folds case, compares, joins and splits text. StartsText and EndsText cut out a piece of the
 * right length and leave the comparison to SameText, which lowers both sides one byte at a time,
 * so a change in LowerChar reaches every comparison here.
 */
#include "core/text.h"

#include <algorithm>

namespace mv {

namespace {

// Not std::tolower: its answer depends on the C locale, Windows' on no locale at all.
char LowerChar(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char UpperChar(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameChar(char a, char b) {
    return LowerChar(a) == LowerChar(b);
}

}  // namespace

std::string Upper(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), UpperChar);
    return out;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), LowerChar);
    return out;
}

bool SameText(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, SameChar);
}

bool StartsText(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

bool EndsText(std::string_view text, std::string_view suffix) {
    // The size test must come first: with a longer suffix the subtraction would wrap around and
    // substr would throw.
    return text.size() >= suffix.size() &&
           SameText(text.substr(text.size() - suffix.size()), suffix);
}

std::string JoinEntries(const std::vector<std::string>& entries) {
    std::string text;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // An empty entry still gets its separator: "a", "" and "b" give "a;;b".
        if (i > 0)
            text += ';';
        text += entries[i];
    }
    std::erase(text, '"');
    return text;
}

std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.emplace_back(text.substr(start, i - start));
        // Steps over the LF of a CR LF pair so that it does not end a second, empty line:
        // "a\r\n\nb" gives "a", "" and "b".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

}  // namespace mv
