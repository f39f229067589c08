// The small progress window of the downloads: a caption, a gauge from 0 to 100 and a
// wait label. The backend decides what "showing" means; without a backend the
// downloads run without a window.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <utility>

namespace mv::ui {

class IProgressWindow {
  public:
    virtual ~IProgressWindow() = default;
    virtual void SetCaption(std::string_view caption) = 0;
    virtual void SetGauge(int percent) = 0;  // 0 to 100
    virtual void SetLabel(std::string_view text) = 0;
    virtual void Show() = 0;  // not modal
    virtual void Hide() = 0;
};

using ProgressWindowFactory = std::function<std::unique_ptr<IProgressWindow>()>;

inline ProgressWindowFactory& ProgressWindows() {
    static ProgressWindowFactory factory;
    return factory;
}

// The backend's way of making progress windows; empty for none.
inline void SetProgressWindows(ProgressWindowFactory factory) {
    ProgressWindows() = std::move(factory);
}

// Installs `factory` for its lifetime, then puts back the factory it found.
class ScopedProgressWindows {
  public:
    explicit ScopedProgressWindows(ProgressWindowFactory factory) : previous_(ProgressWindows()) {
        SetProgressWindows(std::move(factory));
    }
    ~ScopedProgressWindows() { SetProgressWindows(std::move(previous_)); }
    ScopedProgressWindows(const ScopedProgressWindows&) = delete;
    ScopedProgressWindows& operator=(const ScopedProgressWindows&) = delete;

  private:
    ProgressWindowFactory previous_;
};

// A new window from the backend, or nullptr when there is none.
inline std::unique_ptr<IProgressWindow> NewProgressWindow() {
    return ProgressWindows() ? ProgressWindows()() : nullptr;
}

}  // namespace mv::ui
