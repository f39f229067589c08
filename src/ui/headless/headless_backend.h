// The headless window: nothing is drawn; a script plays the user and the transcript on
// `out` tells what the user would have seen, from the window's caption on.
#pragma once

#include <memory>
#include <optional>
#include <ostream>

#include "ui/headless/driver.h"
#include "ui/headless/headless_dialogs.h"
#include "ui/window_backend.h"

namespace mv::ui::headless {

class HeadlessBackend final : public WindowBackend {
  public:
    HeadlessBackend(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
    ~HeadlessBackend() override;

    int Create(Form& form, const WindowHooks& hooks, std::istream* script) override;
    int Run() override;

  private:
    std::ostream& out_;
    std::ostream& err_;
    Form* form_ = nullptr;
    int captionObserver_ = 0;
    int loaded_ = 0;
    std::unique_ptr<Driver> driver_;
    std::unique_ptr<PrintingDialogs> dialogs_;
    std::optional<ScopedDialogs> installedDialogs_;
    std::optional<ScopedProgressWindows> installedProgress_;
};

}  // namespace mv::ui::headless
