// Letter case, blanks at the ends, entry text and lines of text as Windows and this program
// treat them: names, keys, tags and addresses compare without regard to the case of ASCII
// letters; every other byte (the pieces of a UTF-8 sequence) stays as it is and compares exactly.
// Header only: the support server shares it with the programs.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace mv {

// Not std::tolower: its answer depends on the C locale, Windows' on no locale at all.
inline char LowerChar(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline char UpperChar(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string Upper(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), UpperChar);
    return out;
}

inline std::string Lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), LowerChar);
    return out;
}

// Equal apart from the case of ASCII letters.
inline bool SameText(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return LowerChar(x) == LowerChar(y); });
}

// `text` begins with `prefix`, apart from the case of ASCII letters.
inline bool StartsText(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// `text` ends with `suffix`, apart from the case of ASCII letters.
inline bool EndsText(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           SameText(text.substr(text.size() - suffix.size()), suffix);
}

// Spaces, tabs, line ends and the other control characters: every byte up to ' '.
inline bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

// The optional white space of HTTP headers (RFC 9110): spaces and tabs only.
inline bool IsHttpSpace(char c) {
    return c == ' ' || c == '\t';
}

// The text without the bytes `blank` holds for at both ends; a view into `text`.
inline std::string_view TrimView(std::string_view text, bool (*blank)(char) = IsBlank) {
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The text without blanks at both ends, as a string of its own (for text that does not
// outlive the call).
inline std::string Trim(std::string_view text) {
    return std::string(TrimView(text));
}

// Entry text: the entries joined by ";" with every double quote removed, as the
// diagnose document reads them.
inline std::string JoinEntries(const std::vector<std::string>& entries) {
    std::string text;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            text += ';';
        text += entries[i];
    }
    std::erase(text, '"');
    return text;
}

// Lines ended by CR LF, CR or LF; a break at the very end adds no empty line.
inline std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.emplace_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

}  // namespace mv
