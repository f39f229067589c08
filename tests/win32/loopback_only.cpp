// Every Windows test, and every program one starts, talks to this machine only: the
// WinHTTP client ends the process on a request for any other host
// (MORVANE_LOOPBACK_ONLY), so a test that would reach out fails.
#include <stdlib.h>

namespace {

const int kLoopbackOnly = _putenv_s("MORVANE_LOOPBACK_ONLY", "1");

}  // namespace
