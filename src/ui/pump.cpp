/*
 * One static pump serves the whole process; swapping it with the argument is what hands back the
 * previous one.
 */
#include "ui/pump.h"

#include <utility>

namespace mv::ui {

namespace {
std::function<void()>& Pump() {
    static std::function<void()> pump;
    return pump;
}
}  // namespace

void ProcessPendingMessages() {
    if (Pump())
        Pump()();
}

std::function<void()> SetMessagePump(std::function<void()> pump) {
    std::swap(Pump(), pump);
    return pump;
}

}  // namespace mv::ui
