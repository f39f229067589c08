// Sets a flag while it lives, then puts back what it found: a handler that must not run
// again while it runs, a window that copies the form and must not hear its own change.
#pragma once

#include <utility>

namespace mv::ui {

class ScopedFlag {
  public:
    explicit ScopedFlag(bool& flag) : flag_(flag), old_(std::exchange(flag, true)) {}
    ~ScopedFlag() { flag_ = old_; }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

  private:
    bool& flag_;
    bool old_;
};

}  // namespace mv::ui
