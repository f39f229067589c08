#include "app/links.h"

#include <algorithm>

#include "core/text.h"

namespace mv::app {

namespace {

bool IsBreak(char c) {
    return c == ' ' || c == '\r' || c == '\n';
}

constexpr std::size_t kShortest = 7;

}  // namespace

std::optional<LinkPick> PickLink(std::string_view text, int selStart, int selLength) {
    const auto size = static_cast<int>(text.size());
    int start = std::clamp(selStart, 0, size);
    // The look forwards starts at the selection's last character: a double-click that
    // selected a word with the blank after it ends at that blank.
    int end = std::clamp(selStart + std::max(selLength, 0), start, size);
    if (end > start && IsBreak(text[static_cast<std::size_t>(end - 1)]))
        --end;
    while (start > 0 && !IsBreak(text[static_cast<std::size_t>(start - 1)]))
        --start;
    while (end < size && !IsBreak(text[static_cast<std::size_t>(end)]))
        ++end;

    std::string candidate =
        Trim(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    if (candidate.size() < kShortest)
        return std::nullopt;
    // A selection over several words: only what follows the first space.
    if (const auto space = candidate.find(' '); space != std::string::npos)
        candidate = Trim(std::string_view(candidate).substr(space + 1));

    LinkPick pick;
    const auto at = text.find(candidate);
    pick.selStart = at == std::string_view::npos ? 0 : static_cast<int>(at);
    pick.selLength = static_cast<int>(candidate.size());
    pick.isWebAddress = candidate.starts_with("http://") || candidate.starts_with("https://");
    pick.candidate = std::move(candidate);
    return pick;
}

}  // namespace mv::app
