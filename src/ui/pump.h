// "Process pending messages": lets the window handle its queued messages while the
// window thread waits for something. Without a window it does nothing.
#pragma once

#include <functional>

namespace mv::ui {

void ProcessPendingMessages();
// The backend's way of handling pending messages; empty for none. Returns the one it
// replaces.
std::function<void()> SetMessagePump(std::function<void()> pump);

// Installs `pump` for its lifetime, then puts back the pump it found.
class ScopedMessagePump {
  public:
    explicit ScopedMessagePump(std::function<void()> pump)
        : previous_(SetMessagePump(std::move(pump))) {}
    ~ScopedMessagePump() { SetMessagePump(std::move(previous_)); }
    ScopedMessagePump(const ScopedMessagePump&) = delete;
    ScopedMessagePump& operator=(const ScopedMessagePump&) = delete;

  private:
    std::function<void()> previous_;
};

}  // namespace mv::ui
