// The small progress and wait window: a gauge while a download runs, or a centred
// wait text while the program collects something. Not modal: the main window stays
// painted and usable while it shows.
#pragma once

#include <windows.h>

#include <string>

#include "ui/progress.h"

namespace mv::ui::win32 {

inline constexpr wchar_t kProgressClass[] = L"MorvaneProgress";

class ProgressWindow final : public IProgressWindow {
  public:
    explicit ProgressWindow(HWND owner) : owner_(owner) {}
    ~ProgressWindow() override;
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    void SetCaption(std::string_view caption) override;
    void SetGauge(int percent) override;
    void SetLabel(std::string_view text) override;
    void Show() override;
    void Hide() override;

  private:
    void Create();
    void Arrange();

    HWND owner_;
    HWND window_ = nullptr;
    HWND gauge_ = nullptr;
    HWND label_ = nullptr;
    HFONT gaugeFont_ = nullptr;
    HFONT labelFont_ = nullptr;
    std::string caption_;
    std::string label_text_;
    int percent_ = 0;
};

// The window's progress windows, owned by `owner`.
ProgressWindowFactory ProgressWindows(HWND owner);

}  // namespace mv::ui::win32
