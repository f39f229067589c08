// The three programs, independent of the machine they run on. Each entry point
// installs its machine (Windows or the simulated laptop) and calls one of these with
// the command line (argument 0 is the program's path).
#pragma once

#include <string>
#include <vector>

namespace mv::app {

int MorvaneMain(const std::vector<std::string>& args);
int TazmoltMain(const std::vector<std::string>& args);
int PondrelMain(const std::vector<std::string>& args);

}  // namespace mv::app
