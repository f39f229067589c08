// Entry point of a Windows program (linked with -municode, so the command line arrives
// as UTF-16). MV_PROGRAM_MAIN names the program's main function; with
// MV_SPLIT_COMMAND_LINE the command line is split by SplitCommandLine; with
// MV_WINDOW_BACKEND the program shows its window.
#include <windows.h>

#include <cstdio>
#include <string>

#include "app/programs.h"
#include "core/command_line.h"
#include "platform/win32/win32_machine.h"
#include "ui/dialogs.h"
#include "ui/win32/dialogs_win32.h"
#ifdef MV_WINDOW_BACKEND
#include "ui/win32/win32_backend.h"
#endif

namespace {

#ifdef MV_WINDOW_BACKEND
// A script run without a transcript file prints to the console it was started from.
void UseParentConsole(const std::vector<std::string>& args) {
    bool script = false, transcript = false;
    for (const std::string& arg : args) {
        script = script || arg == "--script";
        transcript = transcript || arg == "--transcript";
    }
    if (!script || transcript || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    FILE* ignored = nullptr;
    freopen_s(&ignored, "CONOUT$", "w", stdout);
    freopen_s(&ignored, "CONOUT$", "w", stderr);
}
#endif

}  // namespace

int wmain([[maybe_unused]] int argc, [[maybe_unused]] wchar_t** argv) {
    mv::platform::win32::Win32Machine machine;
    mv::ui::win32::MessageBoxDialogs dialogs;
    const mv::ui::ScopedDialogs installed(dialogs);
#ifdef MV_SPLIT_COMMAND_LINE
    // The program's own rules for quotes, not the C run-time's.
    const auto args = mv::SplitCommandLine(mv::platform::win32::CommandLineUtf8());
#else
    const auto args = mv::platform::win32::ArgumentsUtf8(argc, argv);
#endif
#ifdef MV_WINDOW_BACKEND
    UseParentConsole(args);
    return mv::app::MV_PROGRAM_MAIN(args, mv::ui::win32::NewWindowBackend);
#else
    return mv::app::MV_PROGRAM_MAIN(args);
#endif
}
