#include "ui/pump.h"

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

void SetMessagePump(std::function<void()> pump) {
    Pump() = std::move(pump);
}

}  // namespace mv::ui
