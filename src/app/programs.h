// The three programs, independent of the machine they run on. Each entry point
// installs its machine (Windows or the simulated laptop) and calls one of these with
// the command line (argument 0 is the program's path).
#pragma once

#include <string>
#include <vector>

#include "ui/window_backend.h"

namespace mv::app {

// `windowBackend` makes the window a user sees; without one (natively) the headless
// window plays the script or the mode's default journey.
int MorvaneMain(const std::vector<std::string>& args,
                const ui::WindowBackendFactory& windowBackend = {});
int TazmoltMain(const std::vector<std::string>& args);
int PondrelMain(const std::vector<std::string>& args);

}  // namespace mv::app
