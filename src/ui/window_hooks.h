// What a window backend needs of the window logic beyond the form: the result rows,
// the log, the dialog-key rule and the window's close.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ui/dialogs.h"

namespace mv::ui {

struct WindowHooks {
    // The result rows as (page key, text).
    std::function<std::vector<std::pair<std::string, std::string>>()> results;
    // The log view's lines.
    std::function<std::vector<std::string>()> logLines;
    // The window's dialog-key handling; true when handled.
    std::function<bool(int key, bool shift)> dialogKey;
    // Closes the window (runs its close handler once, however often it is called).
    std::function<void()> close;
    // True once the window logic asked for the window to close or the program to end.
    std::function<bool()> closed;
    // Queues the answer to the next dialog; empty when the dialogs take no answers.
    std::function<void(DlgAnswer)> queueAnswer;
};

}  // namespace mv::ui
