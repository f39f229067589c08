// morvane-server: runs the support server until SIGTERM or SIGINT, makes a staff
// password hash with --hash-password, says whether its store answers (--check-store), or copies
// its SQLite data folder into a PostgreSQL database (--export-to). A stop
// lets the requests under way finish within the grace time (stop-grace); a second signal ends the
// server at once.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "crypto.h"
#include "export.h"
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

// Says what store the settings name and whether it answers: status 0 when it does, 1
// when it does not. Nothing is made or changed, and a running server is not disturbed.
int CheckStore(const Settings& settings) {
    try {
        std::cout << "morvane-server: store: " << Store::Check(StoreConfigOf(settings)) << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cout << "morvane-server: store: cannot reach it: " << e.what() << "\n";
        return 1;
    }
}

// Copies the data folder's reports, logins and waiting notices into the PostgreSQL database
// at `url`, then reads every file back: status 0 when all arrived and match, 1 otherwise.
// The progress goes to stderr, the summary to stdout; the password is in neither.
int ExportStore(const Settings& settings, const std::string& url) {
    ExportOptions options;
    options.source = settings.data;
    options.database = url;
    options.password = StoreConfigOf(settings).databasePassword;
    options.progress = &std::cerr;
    options.terminal = ::isatty(STDERR_FILENO) != 0;
    try {
        const ExportSummary summary = ExportToDatabase(options);
        std::cout << SummaryText(summary, url) << std::flush;
        return summary.problems.empty() ? 0 : 1;
    } catch (const std::exception& e) {
        std::cout << "morvane-server: export to " << url << " not done: " << e.what() << "\n";
        return 1;
    }
}

// After the first stop signal the requests under way may finish within the grace time;
// when it runs out, or at a second signal, the notices waiting are kept and the process
// ends at once with status 1.
void AwaitStop(SupportServer& server, const sigset_t& signals, int graceSeconds,
               const std::atomic<bool>& ended) {
    int signal = 0;
    sigwait(&signals, &signal);
    if (ended)
        return;
    std::cout << "morvane-server: stopping (at most " << graceSeconds
              << " s for the requests under way; a second signal ends it now)" << std::endl;
    server.Stop();
    const timespec grace{graceSeconds, 0};
    const int second = sigtimedwait(&signals, nullptr, &grace);
    if (ended)
        return;
    std::cout << "morvane-server: "
              << (second > 0 ? "stopped at once by a second signal"
                             : "the requests under way did not finish within the grace time")
              << "; ending them now" << std::endl;
    server.KeepNotices();
    std::cout << "morvane-server: stopped" << std::endl;
    std::_Exit(1);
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
    std::atomic<bool> ended = false;
    std::thread waiter([&] { AwaitStop(server, stopSignals, settings.stopGraceSeconds, ended); });
    server.Run();
    // Run can also end on its own; wake the waiter so it can be joined.
    ended = true;
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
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
        if (cl.hashPassword)
            return PrintHash();
        if (cl.checkStore)
            return CheckStore(cl.settings);
        if (!cl.exportTo.empty())
            return ExportStore(cl.settings, cl.exportTo);
        {
            // The server ends here: its notices kept, its data folder released.
            const int status = Serve(cl.settings);
            std::cout << "morvane-server: stopped" << std::endl;
            return status;
        }
    } catch (const std::exception& e) {
        std::cerr << "morvane-server: " << e.what() << "\n" << kUsage;
        return 2;
    }
}
