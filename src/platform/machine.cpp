/*
 * Holds the process's one Machine; Install copies the service pointers into it.
 */
#include "platform/platform.h"

namespace mv::platform {

namespace {
Machine g_machine;
}

Machine& Current() {
    return g_machine;
}
void Install(const Machine& machine) {
    g_machine = machine;
}

}  // namespace mv::platform
