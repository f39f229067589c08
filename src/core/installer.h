// Installers that the program downloads from the server and starts: where the file
// lands, the check of its code signature before anything starts it, and the command
// lines that run it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"

namespace mv {

// The temporary folder + SafeDownloadName(url); nullopt when the address names no usable
// file name.
std::optional<std::string> DownloadTarget(std::string_view url);

// Empty when the file's Authenticode signature verifies; otherwise the line that says
// why the file is not started ("Signature check failed (unsigned), the file is not
// started: C:\...\setup.exe").
std::string SignatureRefusal(std::string_view path);

// The Windows Installer installing `package`: msiexec from the system folder, so that
// no program of the same name elsewhere on the search path runs instead, with /i and the
// package path as one quoted argument.
std::string MsiInstallCommand(std::string_view package);

// A program of the system folder by its file name ("control.exe"); the bare name when
// the system folder is unknown.
std::string SystemProgram(std::string_view fileName);

// What an installer's or uninstaller's exit code says. Windows Installer's codes, which
// other installers follow: 0, 1641 (restart started) and 3010 (restart needed) are
// success, 1602 is the user's cancel, anything else a failure.
enum class ExitMeaning { Success, Cancelled, Failure };
ExitMeaning MeaningOfExitCode(int exitCode);

// Whether a saved installer goes through msiexec: its file name ends in ".msi", in any
// letter case. The address it came from plays no part.
bool IsMsiPackage(std::string_view savedPath);

// The command that runs a saved installer: MsiInstallCommand for a package, otherwise
// the file itself, its path in double quotes.
std::string InstallerCommand(std::string_view savedPath);

// The system's words for a ShellExecute result of 32 or less ("The system cannot find
// the file specified").
std::string ShellExecuteFailure(int result);

// What to tell the student at the end of a failure message.
enum class Advice {
    Retry,  // a network fault: try again on a working network, or ask the support desk
    Help,   // anything else: ask the support desk
};

// Reports a failed step of a software action: the ERROR line `logLine` under `label`
// and one error message in the student's words: `headline` (what failed), `changed`
// (what was changed, or that nothing was) and what to do now.
void ReportActionFailure(TLConfig& config, std::string_view label, std::string_view logLine,
                         std::string_view headline, std::string_view changed, Advice advice);

// One installer that an action downloads from the server, from its address to what
// really happened: download, check (a file that is there, not empty, and validly
// signed), then run or open. Every failed step is reported (ReportActionFailure) and
// gives false; nothing is started unless every check before it passed.
class DownloadedInstaller {
  public:
    // `what` names the software in the student's words ("Schoolyear"); `label` is the log
    // label. The file lands in `path`, or in DownloadTarget(url) when `path` is empty.
    DownloadedInstaller(TLConfig& config, std::string_view label, std::string_view what,
                        std::string_view url, std::string_view path = {});

    // HTTP status codes that are no failure (the browser's download lists 302).
    std::vector<std::int16_t> ignoreReplies;
    // False: lines are logged with the configuration's level without storing the
    // returned level back (the registration tool's rule).
    bool storeLogLevel = true;

    // Download, size check, signature check.
    bool Fetch();
    // Runs the fetched installer (InstallerCommand) and waits for it; true when its exit
    // code means success. `changed` says what the action changed before this step
    // (empty: nothing), for the message of a failure.
    bool RunAndWait(std::string_view changed = {});
    // Opens the fetched installer with the shell, without waiting; true when it started.
    bool Open();
    // Reports a failure of the action around this installer (a raised error, a step of
    // the caller's own) in the same form.
    void Fail(std::string_view logLine, std::string_view headline, std::string_view changed = {},
              Advice advice = Advice::Help);

    const std::string& Path() const { return path_; }

  private:
    void Log(std::int32_t level, std::string_view text);

    TLConfig& config_;
    std::string label_;
    std::string what_;
    std::string url_;
    std::string path_;
};

// True when `text` splits at space characters into exactly `pieces` pieces (empty pieces
// count, so a doubled space makes one more).
bool HasPieces(std::string_view text, std::size_t pieces);

}  // namespace mv
