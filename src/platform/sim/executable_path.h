// Where the running program's file is, so the files shipped beside it are found.
#pragma once

#include <filesystem>

namespace mv::sim {

// Empty when the system cannot tell.
std::filesystem::path ExecutablePath();

}  // namespace mv::sim
