#include "platform/win32/win32_machine.h"

#include <windows.h>
// After windows.h, which it needs for its types.
#include <objbase.h>

#include "base/win/handles.h"
#include "base/win/strings.h"
#include "platform/win32/win32_probes.h"
#include "platform/win32/win32_services.h"
#include "platform/win32/win32_shell.h"

namespace mv::platform::win32 {

using base::win::ScopedComInit;
using base::win::WideToUtf8;

struct Win32Machine::Impl {
    // Later probes (shortcuts, WMI) use COM on the window thread; initialised first so
    // that it is torn down last.
    ScopedComInit com{COINIT_APARTMENTTHREADED};
    Win32Clock clock;
    Win32System system;
    Win32Locale locale;
    Win32Files files;
    Win32Registry registry;
    Win32Versions versions;
    std::unique_ptr<IWmi> wmi = MakeWin32Wmi();
    std::unique_ptr<IProcesses> processes = MakeWin32Processes();
    std::unique_ptr<ISecurity> security = MakeWin32Security();
    std::unique_ptr<IServices> services = MakeWin32Services();
    std::unique_ptr<ISystemInfo> systemInfo = MakeWin32SystemInfo();
    std::unique_ptr<IShell> shell = MakeWin32Shell();
    Machine previous;
};

Win32Machine::Win32Machine() : impl_(std::make_unique<Impl>()) {
    impl_->previous = Current();
    Install(Machine{&impl_->clock, &impl_->system, &impl_->locale, &impl_->files, &impl_->registry,
                    &impl_->versions, impl_->wmi.get(), impl_->processes.get(),
                    impl_->security.get(), impl_->services.get(), impl_->systemInfo.get(),
                    impl_->shell.get()});
}

// The installed services die with this object, so nothing may keep pointing at them.
Win32Machine::~Win32Machine() {
    Install(impl_->previous);
}

std::vector<std::string> ArgumentsUtf8(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    if (argv == nullptr)
        return arguments;
    for (int i = 0; i < argc && argv[i] != nullptr; ++i)
        arguments.push_back(WideToUtf8(argv[i]));
    return arguments;
}

std::string CommandLineUtf8() {
    return WideToUtf8(GetCommandLineW());
}

}  // namespace mv::platform::win32
