/*
 * Takes an installer from its download address to a started setup. The constructor settles the
 * local path, Fetch downloads the file and checks its size and signature, and then either
 * RunAndWait runs it to its end or Open hands it to the shell. Fetch must have returned true
 * first, because neither way of starting repeats its checks. When one of these steps returns
 * false, Fail has already logged the reason and shown a dialog, so the caller need not report it
 * again.
 */
#include "core/installer.h"

#include <algorithm>
#include <array>

#include "core/commands.h"
#include "core/download_name.h"
#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "core/transfer.h"
#include "core/windows.h"
#include "platform/platform.h"
#include "platform/shell.h"
#include "ui/dialogs.h"

namespace mv {

namespace {

std::string_view SignatureWord(platform::SignatureState state) {
    switch (state) {
        case platform::SignatureState::Valid:
            return "valid";
        case platform::SignatureState::Invalid:
            return "invalid";
        case platform::SignatureState::Unsigned:
            return "unsigned";
        // Leaves the switch, so that the return below also covers a value outside the enumeration.
        case platform::SignatureState::Missing:
            break;
    }
    return "missing";
}

// Installers run from the root of the system drive, shown (SW_SHOW).
constexpr std::string_view kInstallFolder = "c:\\";
constexpr int kShow = 5;

constexpr std::string_view kNothingChanged = "Nothing was changed on this laptop.";

std::string_view AdviceText(Advice advice) {
    return advice == Advice::Retry
               ? "Please try again on a working network, or ask the support desk."
               : "Please ask the support desk for help.";
}

}  // namespace

// The two reboot codes count as success because the installation itself is complete and only a
// restart follows. RunAndWait applies this table to every installer, not just to MSI packages.
ExitMeaning MeaningOfExitCode(int exitCode) {
    switch (exitCode) {
        case 0:
        case 1641:  // ERROR_SUCCESS_REBOOT_INITIATED
        case 3010:  // ERROR_SUCCESS_REBOOT_REQUIRED
            return ExitMeaning::Success;
        case 1602:  // ERROR_INSTALL_USEREXIT
            return ExitMeaning::Cancelled;
        default:
            return ExitMeaning::Failure;
    }
}

bool IsMsiPackage(std::string_view savedPath) {
    return Upper(ExtractFileExt(savedPath)) == ".MSI";
}

std::string InstallerCommand(std::string_view savedPath) {
    // A package is not a program and needs msiexec to run it. Any other file is started directly,
    // quoted so that a path with spaces stays in one piece.
    return IsMsiPackage(savedPath) ? MsiInstallCommand(savedPath)
                                   : "\"" + std::string(savedPath) + "\"";
}

// Gives the reason for a ShellExecute result of 32 or less. 5 gives "Access is denied"; 4 is not
// in the table and gives "ShellExecute returned 4".
std::string ShellExecuteFailure(int result) {
    struct Row {
        int code;
        std::string_view text;
    };
    static constexpr std::array<Row, 12> kRows = {{
        {0, "The system is out of memory or resources"},
        {2, "The system cannot find the file specified"},
        {3, "The system cannot find the path specified"},
        {5, "Access is denied"},
        {8, "Not enough memory resources are available to process this command"},
        {11, "The program is not a valid Windows program"},
        {26, "A sharing violation occurred"},
        {27, "The file association is incomplete or invalid"},
        {28, "The request timed out"},
        {29, "The request failed"},
        {31, "No application is associated with this file"},
        {32, "A library the program needs was not found"},
    }};
    for (const Row& row : kRows) {
        if (row.code == result)
            return std::string(row.text);
    }
    return "ShellExecute returned " + std::to_string(result);
}

// Logs first and then shows three lines: the headline, what was changed, and the advice. An empty
// `changed` tells the user that nothing was changed, so a caller whose earlier steps did change
// something must pass its own sentence.
void ReportActionFailure(TLConfig& config, std::string_view label, std::string_view logLine,
                         std::string_view headline, std::string_view changed, Advice advice) {
    config.LogLevel = LogToFile(config.LogFile, logError, config.LogLevel, label, logLine);
    ui::Dialogs().MessageDlg(std::string(headline) + "\r\n" +
                                 std::string(changed.empty() ? kNothingChanged : changed) + "\r\n" +
                                 std::string(AdviceText(advice)),
                             ui::DlgType::Error, ui::DlgButtons::OK);
}

DownloadedInstaller::DownloadedInstaller(TLConfig& config, std::string_view label,
                                         std::string_view what, std::string_view url,
                                         std::string_view path)
    : config_(config), label_(label), what_(what), url_(url), path_(path) {
    // A path from the caller wins over the one derived from the address. If neither gives a path
    // it stays empty, which Fetch takes as the sign to refuse.
    if (path_.empty())
        path_ = DownloadTarget(url_).value_or("");
}

// LogToFile returns a log level, which goes back into the configuration only when storeLogLevel is
// set.
void DownloadedInstaller::Log(std::int32_t level, std::string_view text) {
    const std::int32_t returned = LogToFile(config_.LogFile, level, config_.LogLevel, label_, text);
    if (storeLogLevel)
        config_.LogLevel = returned;
}

void DownloadedInstaller::Fail(std::string_view logLine, std::string_view headline,
                               std::string_view changed, Advice advice) {
    // ReportActionFailure always stores the returned level in the configuration. The old one is
    // kept here and put back, so that failures follow the same storeLogLevel rule as Log.
    const std::int32_t level = config_.LogLevel;
    ReportActionFailure(config_, label_, logLine, headline, changed, advice);
    if (!storeLogLevel)
        config_.LogLevel = level;
}

bool DownloadedInstaller::Fetch() {
    if (path_.empty()) {
        Fail("Download refused, the address names no usable file: " + url_,
             "Morvane could not download " + what_ + ": its download address is not usable.");
        return false;
    }
    // Without this, a leftover of an earlier run could pass the size and signature checks below in
    // place of the new download.
    if (FileExists(path_))
        DeleteFileAt(path_);
    const DownloadOutcome download =
        FetchFile(url_, path_, config_.LogLevel, ignoreReplies, kMaxDownloadBytes);
    if (!download.done) {
        Fail("Download failed: " + path_ + " (" + download.failure + ")",
             "Downloading " + what_ + " failed.", {}, Advice::Retry);
        return false;
    }
    // Checked even after a download that reported success: no size means the file is missing, 0
    // means it is empty.
    const auto size = FileSizeOf(path_);
    if (!size || *size == 0) {
        Fail("Size check failed, the downloaded file is " +
                 std::string(size ? "empty: " : "missing: ") + path_,
             "The download of " + what_ + " arrived incomplete, so it was not started.", {},
             Advice::Retry);
        return false;
    }
    // The last check before the file may be started; any state but Valid refuses it. The failure
    // is reported without Advice::Retry, unlike the two before it.
    if (const std::string refusal = SignatureRefusal(path_); !refusal.empty()) {
        Fail(refusal, "The downloaded installer of " + what_ +
                          " did not pass the signature check, so it was not started.");
        return false;
    }
    return true;
}

// Blocks until the installer ends and returns true only for an exit code that means success.
// `changed` is passed on to each failure dialog, to describe what earlier steps already did to the
// laptop.
bool DownloadedInstaller::RunAndWait(std::string_view changed) {
    Log(logInfo, "Start installation (" + path_ + ")");
    const std::string command = InstallerCommand(path_);
    std::string failure;
    const int exitCode = WinExecAndWait32(command, kInstallFolder, kShow, failure);
    // Must come before MeaningOfExitCode, which would take -1 for an ordinary failed installation
    // and lose the reason held in `failure`.
    if (exitCode == -1) {
        Fail("Start failed, the installer could not be started: " + command + " (" + failure + ")",
             "The installer of " + what_ + " could not be started (" + failure + ").", changed);
        return false;
    }
    const std::string code = std::to_string(exitCode);
    switch (MeaningOfExitCode(exitCode)) {
        case ExitMeaning::Success:
            Log(logInfo, "Installer ended with exit code " + code);
            return true;
        case ExitMeaning::Cancelled:
            Fail("Installation cancelled, the installer ended with exit code " + code,
                 "The installation of " + what_ + " was cancelled.", changed);
            return false;
        // Goes on to the report below. Code 1603, for example, is not in the table of
        // MeaningOfExitCode, so it ends here and is named in both the log and the dialog.
        case ExitMeaning::Failure:
            break;
    }
    Fail("Installation failed, the installer ended with exit code " + code,
         "The installation of " + what_ + " did not succeed (the installer ended with code " +
             code + ").",
         changed);
    return false;
}

bool DownloadedInstaller::Open() {
    const int result = platform::Current().shell->ShellExecute("", path_, "");
    // ShellExecute reports success with a value above 32. True means only that the file was
    // opened: nothing waits for the installer or sees its exit code.
    if (result > 32)
        return true;
    const std::string reason = ShellExecuteFailure(result);
    Fail("Start failed, the installer could not be opened: " + path_ + " (" + reason + ")",
         "The installer of " + what_ + " could not be started (" + reason + ").");
    return false;
}

std::optional<std::string> DownloadTarget(std::string_view url) {
    const std::string name = SafeDownloadName(url);
    // Without this test an unusable address would give the bare temp folder as the target. The
    // name is appended directly, so the folder must come with its trailing separator.
    if (name.empty())
        return std::nullopt;
    return GetTempDirectory() + name;
}

// An empty result means the signature is valid; otherwise the text is the finished log line, with
// the state and the path in it.
std::string SignatureRefusal(std::string_view path) {
    const auto state = platform::Current().shell->VerifySignature(path);
    if (state == platform::SignatureState::Valid)
        return {};
    return "Signature check failed (" + std::string(SignatureWord(state)) +
           "), the file is not started: " + std::string(path);
}

// The full path makes Windows start the program from the system folder and not one of the same
// name found elsewhere in its search order. Only when the folder is unknown does the bare name
// remain.
std::string SystemProgram(std::string_view fileName) {
    std::string folder = platform::Current().system->ShellFolderPath(platform::ShellFolder::System);
    if (folder.empty())
        return std::string(fileName);
    if (folder.back() != '\\')
        folder += '\\';
    return folder + std::string(fileName);
}

// Program and package are quoted separately, so spaces in either path do not split the command.
std::string MsiInstallCommand(std::string_view package) {
    return "\"" + SystemProgram("msiexec.exe") + "\" /i \"" + std::string(package) + "\"";
}

// Counts single spaces, not words: "a b" has 2 pieces, "a  b" with two spaces has 3, and an empty
// text has 1.
bool HasPieces(std::string_view text, std::size_t pieces) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ')) + 1 == pieces;
}

}  // namespace mv
