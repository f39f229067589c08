// Entry point of a program against the simulated laptop: natively on Linux, and the
// Windows test build of Morvane that shows the real window (MV_WINDOW_BACKEND).
// MV_PROGRAM_MAIN names the program's main function, MV_PROGRAM_NAME its name.
#include <iostream>
#include <memory>

#include "app/programs.h"
#include "platform/errors.h"
#include "platform/sim/host.h"
#include "ui/headless/headless_dialogs.h"
#include "ui/headless/headless_progress.h"
#include "ui/script.h"
#ifdef MV_WINDOW_BACKEND
#include "ui/win32/win32_backend.h"
#endif

int main(int argc, char** argv) {
    try {
        mv::sim::Host host(MV_PROGRAM_NAME, argc, argv);
        if (host.exitNow())
            return host.exitCode();
        // What the program opens through the shell is part of the transcript.
        host.machine().shell().SetObserver([](const mv::sim::SimShell::Call& call) {
            std::cout << "shell " << (call.verb.empty() ? "-" : call.verb) << ' '
                      << mv::ui::Quoted(call.target);
            if (!call.params.empty())
                std::cout << ' ' << mv::ui::Quoted(call.params);
            std::cout << " -> " << call.result << '\n';
        });
        // The programs without a window print their dialogs and progress windows.
        mv::ui::Transcript transcript(std::cout);
        mv::ui::headless::PrintingDialogs dialogs(transcript);
        const mv::ui::ScopedDialogs installedDialogs(dialogs);
        const mv::ui::ScopedProgressWindows installedProgress(
            [] { return std::make_unique<mv::ui::headless::PrintingProgress>(std::cout); });
#ifdef MV_WINDOW_BACKEND
        return mv::app::MV_PROGRAM_MAIN(host.arguments(), mv::ui::win32::NewWindowBackend);
#else
        return mv::app::MV_PROGRAM_MAIN(host.arguments());
#endif
    } catch (const mv::ProfileError& e) {
        std::cerr << MV_PROGRAM_NAME << ": " << e.what() << "\n";
        return 2;
    }
}
