// The Windows window of the main form: what Morvane.exe shows its user.
#pragma once

#include <memory>

#include "ui/window_backend.h"

namespace mv::ui::win32 {

// A backend that shows the form as a native Windows window; with a script, the
// script plays the user through the window's messages (ui/win32/window_driver.h).
std::unique_ptr<WindowBackend> NewWindowBackend();

}  // namespace mv::ui::win32
