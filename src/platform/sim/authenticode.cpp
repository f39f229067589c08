/*
 * Finds the signature state of a file by running osslsigncode as a child process and judging its
 * exit code and printed text. Windows builds get a stub that answers Invalid for every file.
 * Elsewhere VerifyAuthenticode hands an argument list to RunTool, which blocks until the child has
 * closed its output and ended, and then maps the Outcome to a state: exit code 0 first, then the
 * known phrases for an unsigned file, and Invalid for whatever is left.
 */
#include "platform/sim/authenticode.h"

#ifdef _WIN32

namespace mv::sim {

// The simulated laptop inside the Windows test build of the window has no osslsigncode
// to ask: what cannot be checked is not trusted.
platform::SignatureState VerifyAuthenticode(const std::filesystem::path&,
                                            const std::filesystem::path&) {
    return platform::SignatureState::Invalid;
}

}  // namespace mv::sim

#else

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace mv::sim {

namespace {

struct Outcome {
    bool ran = false;
    int exitCode = -1;
    std::string output;  // standard output and error together
};

// Runs a program found on PATH with these arguments (no shell), collecting its output.
Outcome RunTool(std::vector<std::string> args) {
    Outcome outcome;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return outcome;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", 0, 0);
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end before reading. read() returns 0 only once every write end is
    // closed, so a copy left open here would keep the loop below waiting after the child has
    // ended.
    close(pipeEnds[1]);
    if (spawned == 0) {
        std::array<char, 4096> buffer;
        for (ssize_t n; (n = read(pipeEnds[0], buffer.data(), buffer.size())) != 0;) {
            if (n > 0)
                outcome.output.append(buffer.data(), static_cast<std::size_t>(n));
            else if (errno != EINTR)
                break;
        }
    }
    close(pipeEnds[0]);
    if (spawned != 0)
        return outcome;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program that cannot be executed may show up as a child with exit status 127 instead of an
    // error from posix_spawnp, so 127 counts as not run. A child ended by a signal also leaves ran
    // false, with exit code -1.
    outcome.ran = WIFEXITED(status) && WEXITSTATUS(status) != 127;
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

}  // namespace

platform::SignatureState VerifyAuthenticode(const std::filesystem::path& file,
                                            const std::filesystem::path& caFile) {
    const Outcome outcome =
        RunTool({"osslsigncode", "verify", "-CAfile", caFile.string(), "-in", file.string()});
    if (!outcome.ran)
        return platform::SignatureState::Invalid;
    if (outcome.exitCode == 0)
        return platform::SignatureState::Valid;
    // osslsigncode's words for a file without any signature.
    for (const char* words : {"No signature found", "MSI file has no signature"}) {
        if (outcome.output.find(words) != std::string::npos)
            return platform::SignatureState::Unsigned;
    }
    return platform::SignatureState::Invalid;
}

}  // namespace mv::sim

#endif
