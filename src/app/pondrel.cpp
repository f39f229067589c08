#include "app/programs.h"

namespace mv::app {

// The login registration: not built yet; it ends without doing anything.
int PondrelMain(const std::vector<std::string>& /*args*/) {
    return 0;
}

}  // namespace mv::app
