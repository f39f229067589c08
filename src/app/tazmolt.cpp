#include "app/programs.h"

namespace mv::app {

// The shortcut maker: not built yet; it ends without doing anything.
int TazmoltMain(const std::vector<std::string>& /*args*/) {
    return 0;
}

}  // namespace mv::app
