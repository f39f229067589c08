/*
 * Runs console commands and turns what they print into UTF-8 lines, and starts programs that the
 * caller waits for. Console output goes through RunDosInMemo: the command line is adjusted, the
 * raw bytes are gathered from the platform layer, then converted and split. The update dates and
 * the time zone name are built on it, while WinExecAndWait32 hands straight over to the platform
 * and captures no output.
 */
#include "core/commands.h"

#include "core/log.h"
#include "core/text.h"
#include "core/utils.h"
#include "platform/platform.h"
#include "platform/probes.h"
#include "ui/pump.h"

namespace mv {

namespace {

constexpr std::string_view kPowerShell = "powershell.exe";
// Printed after the PowerShell command, so that even a command that prints nothing
// gives output.
constexpr std::string_view kDoneSuffix = "; 'Done'\"";

constexpr std::string_view kLastSearchArguments =
    " -NoLogo -Command \"& {$(New-Object -ComObject "
    "Microsoft.Update.AutoUpdate).Results.LastSearchSuccessDate.ToString('yyyyMMddHHmm')}\"";
constexpr std::string_view kLastInstallationArguments =
    " -NoLogo -Command \"& {$(New-Object -ComObject "
    "Microsoft.Update.AutoUpdate).Results.LastInstallationSuccessDate.ToString('"
    "yyyyMMddHHmm')}\"";

// The last character is taken to be the closing quote and is dropped, then the suffix puts it
// back, so a PowerShell line must end in that quote: powershell.exe -Command "Get-Date" becomes
// powershell.exe -Command "Get-Date; 'Done'". Other commands pass unchanged.
std::string CommandFor(std::string_view DosApp) {
    std::string command(DosApp);
    if (command.find(kPowerShell) != std::string::npos) {
        command.pop_back();  // the closing double quote of the PowerShell command text
        command += kDoneSuffix;
    }
    return command;
}

// The first line PowerShell printed that is not blank, trimmed.
std::string FirstPowerShellLine(const TLConfig& config, std::string_view arguments) {
    if (config.PowerShellExe.empty())
        return {};
    TStringList lines;
    RunDosInMemo(config.PowerShellExe + std::string(arguments), lines);
    // Runs from the end, so that erasing a line does not shift those still to be looked at.
    for (std::size_t i = lines.size(); i-- > 0;) {
        if (Trim(lines[i]).empty())
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return lines.empty() ? std::string() : Trim(lines.front());
}

std::string UpdatesDate(const TLConfig& config, std::string_view arguments) {
    std::string result;
    Guarded("GetLastSearchDate", logInfo, [&] { result = FirstPowerShellLine(config, arguments); });
    return result;
}

}  // namespace

void RunDosInMemo(std::string_view DosApp, TStringList& output) {
    output.clear();
    const platform::Machine& machine = platform::Current();
    std::string bytes;
    const bool started = machine.processes->RunCaptured(
        CommandFor(DosApp), [&bytes](std::string_view chunk) { bytes += chunk; },
        ui::ProcessPendingMessages);
    if (!started)
        return;
    // Converted once, whole, so no character is cut at a chunk's edge.
    output = SplitLines(machine.locale->ToUtf8(machine.locale->OemCodePage(), bytes));
}

// For callers that need no reason for a failure: the text is dropped and only the -1 remains.
int WinExecAndWait32(std::string_view FileName, std::string_view WorkDir, int Visibility) {
    std::string failure;
    return WinExecAndWait32(FileName, WorkDir, Visibility, failure);
}

int WinExecAndWait32(std::string_view FileName, std::string_view WorkDir, int Visibility,
                     std::string& failure) {
    return platform::Current().processes->StartAndWait(FileName, WorkDir, Visibility, failure);
}

std::string GetUpdatesLastSearchDate(const TLConfig& config) {
    return UpdatesDate(config, kLastSearchArguments);
}

std::string GetUpdatesInstallationDate(const TLConfig& config) {
    return UpdatesDate(config, kLastInstallationArguments);
}

// Both are cleared first, so an earlier answer never outlives a failed probe.
void GetSystemTimeZone(std::string& StandardName, std::string& Bias) {
    StandardName.clear();
    Bias.clear();
    Guarded("GetSystemTimeZone", logInfo, [&] {
        // The bias is stored before the console command runs, so it stands whatever tzutil does.
        if (const auto bias = platform::Current().systemInfo->TimeZoneBias())
            Bias = std::to_string(*bias);
        TStringList lines;
        RunDosInMemo("tzutil /g", lines);
        if (lines.size() == 1)
            StandardName = lines.front();
    });
}

}  // namespace mv
