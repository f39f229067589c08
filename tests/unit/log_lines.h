// The log view's lines as tests compare them: without the date and time each line
// starts with ("yyyy-mm-dd hh:nn:ss "), so "TAG;label;text".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace mv::test {

inline constexpr std::size_t kLogTimeWidth = 20;

inline std::vector<std::string> WithoutTimes(const std::vector<std::string>& lines,
                                             std::size_t from = 0) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < lines.size(); ++i)
        out.push_back(lines[i].substr(kLogTimeWidth));
    return out;
}

}  // namespace mv::test
