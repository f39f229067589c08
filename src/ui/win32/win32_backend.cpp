/*
 * Joins the main form to its native window and runs it for a user or for a script. Create must
 * come before Run: it makes the window, then installs the dialogs, progress windows and message
 * pump that work for it. With a script it also loads a driver, and Run then leaves showing the
 * window to that driver.
 */
#include "ui/win32/win32_backend.h"

#include <iostream>
#include <optional>

#include "ui/dialogs.h"
#include "ui/progress.h"
#include "ui/pump.h"
#include "ui/win32/dialogs_win32.h"
#include "ui/win32/form_window.h"
#include "ui/win32/progress_window.h"
#include "ui/win32/window_driver.h"

namespace mv::ui::win32 {

namespace {

class Win32Backend final : public WindowBackend {
  public:
    int Create(Form& form, const WindowHooks& hooks, std::istream* script) override {
        window_ = std::make_unique<FormWindow>(form, hooks);
        dialogs_.SetOwner(window_->hwnd());
        installedDialogs_.emplace(dialogs_);
        installedProgress_.emplace(ProgressWindows(window_->hwnd()));
        installedPump_.emplace([window = window_.get()] { window->ProcessPendingMessages(); });
        if (script == nullptr)
            return 0;
        driver_ = std::make_unique<WindowDriver>(*window_, dialogs_, std::cout, std::cerr);
        return driver_->Load(*script);
    }

    int Run() override {
        if (driver_)
            return driver_->Run();
        window_->Show();
        return window_->RunMessageLoop();
    }

  private:
    // Members are destroyed from last to first, so the driver goes while its window still exists,
    // and dialogs_ outlives the scoped object that was given it.
    MessageBoxDialogs dialogs_;
    std::unique_ptr<FormWindow> window_;
    std::optional<ScopedDialogs> installedDialogs_;
    std::optional<ScopedProgressWindows> installedProgress_;
    std::optional<ScopedMessagePump> installedPump_;
    std::unique_ptr<WindowDriver> driver_;
};

}  // namespace

std::unique_ptr<WindowBackend> NewWindowBackend() {
    return std::make_unique<Win32Backend>();
}

}  // namespace mv::ui::win32
