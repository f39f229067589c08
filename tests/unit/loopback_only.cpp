// Every unit test, and every program a unit test starts, talks to this machine only:
// the platform's HTTP clients end the process on a request for any other host
// (MORVANE_LOOPBACK_ONLY), so a test that would reach out fails.
#include <cstdlib>

namespace {

const int kLoopbackOnly = setenv("MORVANE_LOOPBACK_ONLY", "1", 1);

}  // namespace
