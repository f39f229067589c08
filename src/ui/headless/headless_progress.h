// A progress window without a screen: prints its caption when shown and the gauge's
// final percentage when hidden.
#pragma once

#include <ostream>
#include <string>

#include "ui/progress.h"

namespace mv::ui::headless {

class PrintingProgress final : public IProgressWindow {
  public:
    explicit PrintingProgress(std::ostream& out) : out_(out) {}
    void SetCaption(std::string_view caption) override { caption_ = caption; }
    void SetGauge(int percent) override { gauge_ = percent; }
    void SetLabel(std::string_view text) override { label_ = text; }
    void Show() override;
    void Hide() override;

  private:
    std::ostream& out_;
    std::string caption_, label_;
    int gauge_ = 0;
    bool shown_ = false;
};

}  // namespace mv::ui::headless
