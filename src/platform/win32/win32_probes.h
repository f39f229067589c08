// The Windows probe services.
#pragma once

#include <memory>

#include "platform/probes.h"

namespace mv::platform::win32 {

// Each factory hands its caller sole ownership of the service; Win32Machine keeps the owners and
// installs the raw pointers.
std::unique_ptr<IWmi> MakeWin32Wmi();
std::unique_ptr<IProcesses> MakeWin32Processes();
std::unique_ptr<ISecurity> MakeWin32Security();
std::unique_ptr<IServices> MakeWin32Services();
std::unique_ptr<ISystemInfo> MakeWin32SystemInfo();

}  // namespace mv::platform::win32
