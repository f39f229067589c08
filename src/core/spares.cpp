/*
 * Decides whether this computer counts as a spare by matching its name against a label; a label
 * with '#' adds a second test to the plain one.
 */
#include "core/spares.h"

#include <string>

#include "core/utils.h"
#include "core/windows.h"

namespace mv {

bool CheckSpareStatus(bool IsSparesUpdater, std::string_view SparesLabel) {
    if (SparesLabel.empty())
        return false;
    const std::string name = ComputerName();
    const bool result = name.find(SparesLabel) != std::string::npos || IsSparesUpdater;
    const auto hash = SparesLabel.find('#');
    if (hash == std::string_view::npos)
        return result;
    const std::string_view prefix = SparesLabel.substr(0, hash);
    if (name.find(prefix) == std::string::npos)
        return result;
    // The find above proved the name at least as long as the prefix, so substr cannot throw: label
    // "LAP#" with name "LAP12" leaves "12".
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    return ReadPlatformInteger(rest).has_value() || result;
}

}  // namespace mv
