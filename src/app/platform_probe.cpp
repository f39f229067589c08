// PlatformProbe: prints what the Windows platform layer reads on this machine, one
// "name: value" per line, so a person can check it against what Windows shows. Files
// named on the command line get the trust verification's verdict on their signature.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/shell.h"
#include "platform/win32/win32_machine.h"

namespace {

using mv::platform::Current;
using mv::platform::ShellFolder;

// The value is passed as an argument, never as the format, so a percent sign in a path or name
// prints as it is.
void Print(const char* name, const std::string& value) {
    std::printf("%s: %s\n", name, value.c_str());
}

std::string CharText(char c) {
    return std::string(1, c);
}

// Missing leaves the switch and shares the final return, which also gives a value outside the
// enumerators a text.
const char* SignatureText(mv::platform::SignatureState state) {
    switch (state) {
        case mv::platform::SignatureState::Valid:
            return "valid";
        case mv::platform::SignatureState::Invalid:
            return "invalid";
        case mv::platform::SignatureState::Unsigned:
            return "unsigned";
        case mv::platform::SignatureState::Missing:
            break;
    }
    return "missing";
}

std::string VersionText(const std::optional<mv::platform::FileVersion>& version) {
    if (!version)
        return "(no version resource)";
    const auto& v = *version;
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
           std::to_string(v[3]);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // The console shows UTF-8 as written, whatever its OEM code page is.
    SetConsoleOutputCP(CP_UTF8);
    // Not named again below, but it lives until wmain returns and so spans every read made through
    // `platform`.
    mv::platform::win32::Win32Machine machine;
    // The arguments become UTF-8 to match the console code page set above, since they are printed
    // as well as used as file paths.
    const auto arguments = mv::platform::win32::ArgumentsUtf8(argc, argv);
    auto& platform = Current();

    Print("computer", platform.system->ComputerName());
    // Without workstation data the "workstation" line is left out altogether, and only "workgroup"
    // reports that it is not available.
    if (const auto workstation = platform.system->Workstation()) {
        Print("workstation", workstation->computerName);
        Print("workgroup", workstation->lanGroup);
    } else {
        Print("workgroup", "(not available)");
    }
    Print("user", platform.system->UserName());
    Print("appdata", platform.system->ShellFolderPath(ShellFolder::AppData));
    Print("localappdata", platform.system->ShellFolderPath(ShellFolder::LocalAppData));
    Print("commondesktop", platform.system->ShellFolderPath(ShellFolder::CommonDesktop));
    Print("temp", platform.system->TempPath());
    Print("program", platform.system->ProgramPath());
    // An empty argument list is possible for a Windows process, so index 0 is checked before it is
    // read.
    if (!arguments.empty())
        Print("argument0", arguments[0]);
    Print("decimal separator", CharText(platform.locale->DecimalSeparator()));
    Print("time separator", CharText(platform.locale->TimeSeparator()));
    Print("ansi code page", std::to_string(platform.locale->AnsiCodePage()));
    Print("oem code page", std::to_string(platform.locale->OemCodePage()));
    // The clock is read once, so all six fields belong to the same moment.
    const mv::platform::LocalTime now = platform.clock->Now();
    // The usual text takes 19 characters and the terminator; snprintf cuts off anything beyond the
    // buffer instead of writing past it.
    char time[40];
    std::snprintf(time, sizeof(time), "%04d-%02d-%02d %02d:%02d:%02d", now.year, now.month, now.day,
                  now.hour, now.minute, now.second);
    Print("local time", time);
    Print("version", VersionText(platform.versions->Read(platform.system->ProgramPath())));
    // Starts at 1 to skip argument 0, and does nothing when no files were named. The joined label
    // is a temporary that lives until Print returns, so its c_str stays valid for the call.
    for (std::size_t i = 1; i < arguments.size(); ++i)
        Print(("signature " + arguments[i]).c_str(),
              SignatureText(platform.shell->VerifySignature(arguments[i])));
    // The verdicts appear only in the printed lines: an invalid or missing file does not change
    // the exit code.
    return 0;
}
