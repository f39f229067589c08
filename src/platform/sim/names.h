// Names on the simulated laptop compare the way Windows compares them: without regard
// to letter case (core/text.h: Lower, SameText).
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"

namespace mv::sim {

// The non-empty pieces of a path between "\" separators.
inline std::vector<std::string_view> PathSegments(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('\\', start), path.size());
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

}  // namespace mv::sim
