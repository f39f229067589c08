#include "app/programs.h"
#include "core/login_registration.h"

namespace mv::app {

// The login registration has no window, shows nothing and always ends with 0.
int PondrelMain(const std::vector<std::string>& args) {
    RegisterLogin(args, DefaultRegistrationServers());
    return 0;
}

}  // namespace mv::app
