// Entry point of a native program: the same program against the simulated laptop.
// MV_PROGRAM_MAIN names the program's main function, MV_PROGRAM_NAME its name.
#include <iostream>
#include <memory>

#include "app/programs.h"
#include "platform/errors.h"
#include "platform/sim/host.h"
#include "ui/headless/driver.h"
#include "ui/headless/headless_dialogs.h"
#include "ui/headless/headless_progress.h"

int main(int argc, char** argv) {
    try {
        mv::sim::Host host(MV_PROGRAM_NAME, argc, argv);
        if (host.exitNow())
            return host.exitCode();
        // What the program opens through the shell is part of the transcript.
        host.machine().shell().SetObserver([](const mv::sim::SimShell::Call& call) {
            std::cout << "shell " << (call.verb.empty() ? "-" : call.verb) << ' '
                      << mv::ui::headless::Quoted(call.target);
            if (!call.params.empty())
                std::cout << ' ' << mv::ui::headless::Quoted(call.params);
            std::cout << " -> " << call.result << '\n';
        });
        mv::ui::headless::PrintingDialogs dialogs(std::cout);
        mv::ui::SetDialogs(&dialogs);
        mv::ui::SetProgressWindows(
            [] { return std::make_unique<mv::ui::headless::PrintingProgress>(std::cout); });
        const int code = mv::app::MV_PROGRAM_MAIN(host.arguments());
        mv::ui::SetProgressWindows(nullptr);
        mv::ui::SetDialogs(nullptr);
        return code;
    } catch (const mv::ProfileError& e) {
        std::cerr << MV_PROGRAM_NAME << ": " << e.what() << "\n";
        return 2;
    }
}
