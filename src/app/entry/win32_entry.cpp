// Entry point of a Windows program (linked with -municode, so the command line arrives
// as UTF-16). MV_PROGRAM_MAIN names the program's main function; with
// MV_SPLIT_COMMAND_LINE the command line is split by SplitCommandLine.
#include "app/programs.h"
#include "core/command_line.h"
#include "platform/win32/win32_machine.h"
#include "ui/dialogs.h"
#include "ui/win32/dialogs_win32.h"

int wmain([[maybe_unused]] int argc, [[maybe_unused]] wchar_t** argv) {
    mv::platform::win32::Win32Machine machine;
    mv::ui::win32::MessageBoxDialogs dialogs;
    mv::ui::SetDialogs(&dialogs);
#ifdef MV_SPLIT_COMMAND_LINE
    // The program's own rules for quotes, not the C run-time's.
    const auto args = mv::SplitCommandLine(mv::platform::win32::CommandLineUtf8());
#else
    const auto args = mv::platform::win32::ArgumentsUtf8(argc, argv);
#endif
    const int code = mv::app::MV_PROGRAM_MAIN(args);
    mv::ui::SetDialogs(nullptr);
    return code;
}
