// Links in page texts: a double-click selects a word; the text around it up to the next
// space or line break is the candidate, and a web address among them is opened.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mv::app {

struct LinkPick {
    std::string candidate;  // the text to select
    int selStart = 0;       // its first occurrence in the text
    int selLength = 0;
    bool isWebAddress = false;  // begins with "http://" or "https://"
    bool operator==(const LinkPick&) const = default;
};

// The candidate around the selection [selStart, selStart + selLength) of `text` (plain
// text); nullopt when it is shorter than 7 characters. A selection outside the text is
// clamped to it.
std::optional<LinkPick> PickLink(std::string_view text, int selStart, int selLength);

}  // namespace mv::app
