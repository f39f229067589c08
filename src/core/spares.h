// Whether this laptop is one of the spare laptops that support staff lend out: its name
// carries the server's spares label, or the program was started with "/spare".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/numbers.h"

namespace mv {

// True for a spare laptop. An empty label never marks one. Otherwise the computer name
// containing the label, or `IsSparesUpdater`, does; a label "PREFIX#" also marks every
// computer whose name continues after the prefix's length with an integer.
bool CheckSpareStatus(bool IsSparesUpdater, std::string_view SparesLabel);

}  // namespace mv
