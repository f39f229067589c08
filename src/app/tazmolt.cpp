#include "app/programs.h"
#include "core/shortcut.h"

namespace mv::app {

// The shortcut maker has no window and keeps no log; it always ends with 0.
int TazmoltMain(const std::vector<std::string>& args) {
    RunShortcutMaker(args);
    return 0;
}

}  // namespace mv::app
