// A backend shows the declared main window: the real Windows window, or the headless
// one that prints what a user would see. The program creates the backend's window
// from the form before the window logic's start-up runs, so the backend sees every
// change start-up makes; then it runs the window until it closes.
#pragma once

#include <functional>
#include <istream>
#include <memory>

#include "ui/form.h"
#include "ui/window_hooks.h"

namespace mv::ui {

class WindowBackend {
  public:
    virtual ~WindowBackend() = default;

    // Builds the window from `form`, not yet shown. A script, when given, is read here
    // and its leading answers are queued for the dialogs of start-up. 0, or
    // kScriptError when a leading line is bad.
    virtual int Create(Form& form, const WindowHooks& hooks, std::istream* script) = 0;
    // Shows the window (its Show event runs) and runs it until it closes: the script
    // when one was given (the window is closed at its end), else the user's session.
    // Returns the program's exit code.
    virtual int Run() = 0;
};

using WindowBackendFactory = std::function<std::unique_ptr<WindowBackend>()>;

}  // namespace mv::ui
