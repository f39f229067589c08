// Console commands with captured output, installers started and waited for, and the
// probes that read their answers from a console command: Windows Update's last search
// and installation dates and the time zone.
#pragma once

#include <string>
#include <string_view>

#include "core/config.h"
#include "core/utils.h"

namespace mv {

// Runs a console command without a window and puts its output, converted from the
// console (OEM) code page to UTF-8, into `output` one line per item; `output` is cleared
// first and stays empty when the command cannot start. A PowerShell command line (one
// that names "powershell.exe") gets "; 'Done'" inside its closing double quote, so that
// the command always prints something. Window messages are handled while it runs.
void RunDosInMemo(std::string_view DosApp, TStringList& output);

// Starts a program in a new console with the window show state `Visibility`, in the
// working folder `WorkDir` (the caller's when empty), and waits for it to end without a
// time limit. -1 when it cannot start (`failure` then holds the system's reason),
// otherwise its exit code.
int WinExecAndWait32(std::string_view FileName, std::string_view WorkDir, int Visibility);
int WinExecAndWait32(std::string_view FileName, std::string_view WorkDir, int Visibility,
                     std::string& failure);

// When Windows Update last searched for and last installed updates, as PowerShell prints
// them ("yyyyMMddHHmm"), or the first line PowerShell printed instead (an error text).
// Empty when no PowerShell is known or it printed nothing.
std::string GetUpdatesLastSearchDate(const TLConfig& config);
std::string GetUpdatesInstallationDate(const TLConfig& config);

// The time zone's name as "tzutil /g" prints it (empty unless it printed exactly one
// line) and its bias in minutes without daylight saving as decimal text (empty when
// unknown).
void GetSystemTimeZone(std::string& StandardName, std::string& Bias);

}  // namespace mv
