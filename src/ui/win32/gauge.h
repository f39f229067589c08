// A gauge: a bar that fills from the left with its percentage written in the middle.
// It takes the progress bar's messages PBM_SETRANGE32, PBM_SETPOS and PBM_GETPOS, and
// its window text is the percentage shown ("42%"), which screen readers read.
#pragma once

#include <windows.h>

namespace mv::ui::win32 {

inline constexpr wchar_t kGaugeClass[] = L"MorvaneGauge";

// Registers the class once per process.
void RegisterGaugeClass();

}  // namespace mv::ui::win32
