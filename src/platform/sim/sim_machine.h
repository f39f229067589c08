// The simulated Windows laptop: answers every platform question from a machine profile,
// and keeps the laptop's drives in a sandbox folder (C:\ is <sandbox>/c/).
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/probes.h"
#include "platform/sim/profile.h"
#include "platform/sim/sim_effects.h"
#include "platform/sim/sim_registry.h"
#include "platform/sim/sim_shell.h"

namespace mv::sim {

struct SimOptions {
    std::filesystem::path sandbox;
    // Keep the registry in <sandbox>/registry.json across runs.
    bool persistRegistry = false;
    // Windows folders that stand for real folders, such as the program's own folder
    // holding the page texts.
    std::vector<std::pair<std::string, std::filesystem::path>> mounts;
    // The version the running program's own file carries.
    std::optional<platform::FileVersion> programVersion;
};

class SimMachine final : public platform::IClock,
                         public platform::ISystem,
                         public platform::ILocale,
                         public platform::IFiles,
                         public platform::IVersions,
                         public ILaptopChanges {
  public:
    // Prepares the sandbox (folders and files of the profile). Throws ProfileError.
    SimMachine(Profile profile, SimOptions options);
    ~SimMachine() override;

    // Makes this machine the current one.
    void Install();
    platform::Machine Services();

    const Profile& profile() const { return profile_; }
    SimRegistry& registry() { return *registry_; }
    // The shell, with what the program asked it to open.
    SimShell& shell() { return *shell_; }
    void SetUtc(std::chrono::system_clock::time_point utc) { fixedUtc_ = utc; }

    // IClock
    std::chrono::system_clock::time_point NowUtc() override;
    platform::LocalTime ToLocal(std::chrono::system_clock::time_point utc) override;
    void Sleep(std::chrono::milliseconds time) override { PassTime(time); }
    // ILaptopChanges
    void PassTime(std::chrono::milliseconds time) override;
    void Schedule(const std::vector<EffectSpec>& effects) override;
    void RunOwnProgram(std::string_view program, std::string_view params) override;
    // ISystem
    std::string ComputerName() override { return profile_.computerName; }
    std::optional<platform::WorkstationInfo> Workstation() override;
    std::string UserName() override { return profile_.userName; }
    std::string ShellFolderPath(platform::ShellFolder folder) override;
    std::string TempPath() override;
    std::string ProgramPath() override { return profile_.programPath; }
    void RandomBytes(std::span<std::uint8_t> out) override;
    // ILocale
    char DecimalSeparator() override { return profile_.decimalSeparator; }
    char TimeSeparator() override { return profile_.timeSeparator; }
    unsigned AnsiCodePage() override { return profile_.ansiCodePage; }
    unsigned OemCodePage() override { return profile_.oemCodePage; }
    std::string FromUtf8(unsigned codePage, std::string_view utf8) override;
    std::string ToUtf8(unsigned codePage, std::string_view bytes) override;
    // IFiles
    std::filesystem::path Native(std::string_view windowsPath) override;
    std::string Drives() override;  // the drive folders of the sandbox
    // The sandbox folder's permissions: the owner only.
    void RestrictToUser(std::string_view folder) override;
    // The profile's room on its other drives; unknown on C:.
    std::optional<std::uint64_t> FreeSpace(std::string_view folder) override;
    // IVersions
    std::optional<platform::FileVersion> Read(std::string_view fileName) override;

  private:
    void PrepareSandbox();
    void WriteFile(const FileSpec& file);
    void Apply(const EffectSpec& effect);
    // Minutes to add to local time to get UTC, at that instant.
    std::chrono::minutes BiasAt(std::chrono::system_clock::time_point utc) const;
    // The Windows path made absolute and tidy: "C:\a\b" with ".." and "." resolved.
    std::string Absolute(std::string_view windowsPath) const;

    Profile profile_;
    SimOptions options_;
    std::unique_ptr<SimRegistry> registry_;
    std::unique_ptr<platform::IWmi> wmi_;
    std::unique_ptr<platform::IProcesses> processes_;
    std::unique_ptr<platform::ISecurity> security_;
    std::unique_ptr<platform::IServices> services_;
    std::unique_ptr<platform::ISystemInfo> systemInfo_;
    std::unique_ptr<SimShell> shell_;
    std::optional<std::chrono::system_clock::time_point> fixedUtc_;
    // Laptop time that passed without real time passing.
    std::chrono::milliseconds passed_{0};
    struct Pending {
        std::chrono::system_clock::time_point due;
        EffectSpec effect;
    };
    std::vector<Pending> pending_;  // effects of started programs still to come
    std::map<std::string, platform::FileVersion> versions_;  // by lower-case path
};

// Loads a profile file (or the embedded default when `profileFile` is empty).
// Throws ProfileError naming the file and the problem.
Profile LoadProfile(const std::filesystem::path& profileFile);

}  // namespace mv::sim
