// "Process pending messages": lets the window handle its queued messages while the
// window thread waits for something. Without a window it does nothing.
#pragma once

#include <functional>

namespace mv::ui {

void ProcessPendingMessages();
// The backend's way of handling pending messages; empty for none.
void SetMessagePump(std::function<void()> pump);

}  // namespace mv::ui
