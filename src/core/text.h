// Letter case and lines of text as Windows treats them: names, keys, tags and addresses
// compare without regard to the case of ASCII letters; every other byte (the pieces of a
// UTF-8 sequence) stays as it is and compares exactly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mv {

std::string Upper(std::string_view text);
std::string Lower(std::string_view text);

// Equal apart from the case of ASCII letters.
bool SameText(std::string_view a, std::string_view b);
// `text` begins with `prefix`, apart from the case of ASCII letters.
bool StartsText(std::string_view text, std::string_view prefix);
// `text` ends with `suffix`, apart from the case of ASCII letters.
bool EndsText(std::string_view text, std::string_view suffix);

// Entry text: the entries joined by ";" with every double quote removed, as the
// diagnose document reads them.
std::string JoinEntries(const std::vector<std::string>& entries);

// Lines ended by CR LF, CR or LF; a break at the very end adds no empty line.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace mv
