// Console commands of the simulated laptop, answered from the profile's `commands`.
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "core/codepage.h"
#include "core/files.h"
#include "platform/sim/sim_probes.h"

namespace mv::sim {

namespace {

// The console hands output over in pieces; this size splits the lines of longer output
// the way a pipe does.
constexpr std::size_t kChunkSize = 1000;
constexpr auto kPumpInterval = std::chrono::milliseconds(50);

constexpr std::string_view kPowerShell = "powershell.exe";
// What RunDosInMemo puts inside the closing quote of a PowerShell command.
constexpr std::string_view kDoneSuffix = "; 'Done'\"";

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The program of a command line: its first token, quotes removed.
std::string_view ProgramOf(std::string_view commandLine) {
    if (!commandLine.empty() && commandLine.front() == '"') {
        const auto close = commandLine.find('"', 1);
        return commandLine.substr(1, close == std::string_view::npos ? close : close - 1);
    }
    return commandLine.substr(0, commandLine.find(' '));
}

// Waits as long as the command takes, handling messages meanwhile.
void Take(int durationMs, const std::function<void()>& pump) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(durationMs);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            kPumpInterval, end - std::chrono::steady_clock::now()));
        if (pump)
            pump();
    }
}

class SimProcesses final : public platform::IProcesses {
  public:
    SimProcesses(const Profile& profile, ILaptopChanges& changes)
        : commands_(profile.commands), oemCodePage_(profile.oemCodePage), changes_(changes) {}

    bool RunCaptured(std::string_view commandLine,
                     const std::function<void(std::string_view)>& onOutput,
                     const std::function<void()>& pump) override {
        const Match match = MatchCaptured(commandLine);
        if (match.spec == nullptr)
            return false;
        std::string output = Utf8ToCodePage(oemCodePage_, match.spec->output);
        if (match.printsDone) {
            if (!output.empty() && !EndsWith(output, "\n") && !EndsWith(output, "\r"))
                output += "\r\n";
            output += "Done\r\n";
        }
        for (std::size_t at = 0; at < output.size(); at += kChunkSize) {
            if (at > 0 && pump)
                pump();
            onOutput(std::string_view(output).substr(at, kChunkSize));
        }
        Take(match.spec->durationMs, pump);
        return true;
    }

    // An installer or uninstaller: its time passes on the laptop's clock, not in real
    // time, and it leaves the laptop as its effects say.
    int StartAndWait(std::string_view commandLine, std::string_view, int,
                     std::string& failure) override {
        if (const CommandSpec* spec = Find(commandLine)) {
            const CommandSpec command = *spec;
            changes_.PassTime(std::chrono::milliseconds(command.durationMs));
            changes_.Schedule(command.effects);
            return command.exitCode;
        }
        const std::string_view program = ProgramOf(commandLine);
        if (!program.empty() && FileExists(program))
            return 0;
        // Windows's words for error 2.
        failure = "The system cannot find the file specified";
        return -1;
    }

  private:
    const CommandSpec* Find(std::string_view commandLine) const {
        const auto it = std::find_if(commands_.begin(), commands_.end(),
                                     [&](const auto& c) { return c.commandLine == commandLine; });
        return it == commands_.end() ? nullptr : &*it;
    }

    struct Match {
        const CommandSpec* spec = nullptr;
        bool printsDone = false;  // the sim adds the line the appended "; 'Done'" prints
    };

    // The entry written with this very command line wins; a PowerShell command that
    // RunDosInMemo extended also matches the entry for the command as it was before,
    // closing double quote included.
    Match MatchCaptured(std::string_view commandLine) const {
        if (const CommandSpec* spec = Find(commandLine))
            return {spec, false};
        if (commandLine.find(kPowerShell) == std::string_view::npos ||
            !EndsWith(commandLine, kDoneSuffix))
            return {};
        const std::string original =
            std::string(commandLine.substr(0, commandLine.size() - kDoneSuffix.size())) + '"';
        return {Find(original), true};
    }

    std::vector<CommandSpec> commands_;
    unsigned oemCodePage_;
    ILaptopChanges& changes_;
};

}  // namespace

std::unique_ptr<platform::IProcesses> MakeSimProcesses(const Profile& profile,
                                                       ILaptopChanges& changes) {
    return std::make_unique<SimProcesses>(profile, changes);
}

}  // namespace mv::sim
