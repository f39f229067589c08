// morvane-server: runs the support server until SIGTERM or SIGINT, or makes a staff
// password hash with --hash-password.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "crypto.h"
#include "settings.h"
#include "support_server.h"

namespace {

using namespace mv::server;

int PrintHash() {
    std::string password;
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    if (password.empty()) {
        std::cerr << "morvane-server: no password on stdin\n";
        return 2;
    }
    std::cout << HashPassword(password) << "\n";
    return 0;
}

int Serve(const Settings& settings) {
    // Reports hold personal data: what the server writes is for its own user only.
    ::umask(077);
    // Block the stop signals in every thread; one thread waits for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    SupportServer server(settings, std::cout);
    server.Bind();
    std::cout << "morvane-server: listening on " << server.BaseUrl() << "/" << std::endl;
    std::thread waiter([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        std::cout << "morvane-server: stopping" << std::endl;
        server.Stop();
    });
    server.Run();
    // Run can also end on its own; wake the waiter so it can be joined.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    std::cout << "morvane-server: stopped" << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const CommandLine cl = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
        if (cl.help) {
            std::cout << kUsage;
            return 0;
        }
        return cl.hashPassword ? PrintHash() : Serve(cl.settings);
    } catch (const std::exception& e) {
        std::cerr << "morvane-server: " << e.what() << "\n" << kUsage;
        return 2;
    }
}
