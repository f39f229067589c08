// The names of the values the main window keeps in the registry (HKEY_CURRENT_USER):
// under the program's configured key, and the older copies under its parent key.
#pragma once

#include <string_view>

namespace mv::app::values {

// The parent of the configured key; the copies there are read as a fallback and removed
// when the window closes.
inline constexpr std::string_view kParentKey = "\\SOFTWARE\\KVX_Proctane";

// The step protocol.
inline constexpr std::string_view kLastStep = "LastStep";
inline constexpr std::string_view kFailedStep = "FailedStep";
inline constexpr std::string_view kLastLog = "LastLog";
inline constexpr std::string_view kFailedLog = "FailedLog";
inline constexpr std::string_view kStepValues[] = {kFailedStep, kFailedLog, kLastStep, kLastLog};

inline constexpr std::string_view kAnalyzeFolder = "AnalyzeFolder";          // the Analyse page
inline constexpr std::string_view kSenderMailAddress = "SenderMailAddress";  // the Mail page

}  // namespace mv::app::values
