// Entry point of a Windows program (linked with -municode, so the command line arrives
// as UTF-16). MV_PROGRAM_MAIN names the program's main function.
#include "app/programs.h"
#include "platform/win32/win32_machine.h"
#include "ui/dialogs.h"
#include "ui/win32/dialogs_win32.h"

int wmain(int argc, wchar_t** argv) {
    mv::platform::win32::Win32Machine machine;
    mv::ui::win32::MessageBoxDialogs dialogs;
    mv::ui::SetDialogs(&dialogs);
    const int code = mv::app::MV_PROGRAM_MAIN(mv::platform::win32::ArgumentsUtf8(argc, argv));
    mv::ui::SetDialogs(nullptr);
    return code;
}
