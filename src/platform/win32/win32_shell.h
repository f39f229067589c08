// The Windows shell: ShellExecuteW, WinVerifyTrust and the shell-link component.
// Private to the Windows platform layer.
#pragma once

#include <memory>

#include "platform/shell.h"

namespace mv::platform::win32 {

std::unique_ptr<IShell> MakeWin32Shell();

}  // namespace mv::platform::win32
