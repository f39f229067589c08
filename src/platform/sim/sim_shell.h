// The simulated laptop's shell: opening a program or address answers from the profile's
// `shell` rules, is recorded, and starts what the rule says the program does; a request
// to run elevated asks the user as the profile answers; code signatures come from the
// profile's files, or, for other files once code-signing roots are trusted, from their
// real Authenticode signature; shell links are real ".lnk" files in the sandbox.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/shell.h"
#include "platform/sim/profile.h"
#include "platform/sim/sim_effects.h"

namespace mv::sim {

class SimShell final : public platform::IShell {
  public:
    // What the program asked the shell to open, and what it was told.
    struct Call {
        std::string verb, target, params;
        int result = 0;
    };
    // Turns a Windows path into the key files are compared by (absolute, lower case).
    using PathKey = std::function<std::string(std::string_view)>;

    // `profile` is the machine's own, read while the laptop runs (its rights change).
    SimShell(const Profile& profile, platform::IFiles& files, platform::ILocale& locale,
             PathKey pathKey, ILaptopChanges& changes);

    int ShellExecute(std::string_view verb, std::string_view target,
                     std::string_view params) override;
    platform::SignatureState VerifySignature(std::string_view path) override;
    bool CreateShellLink(const platform::ShellLinkSpec& link, std::string_view linkPath) override;
    std::optional<platform::ShellLinkSpec> ReadShellLink(std::string_view linkPath) override;
    // Answers from the profile's `saveDialog`, one answer a dialog; recorded as a call
    // "savefile" of the offered name, with the chosen path as its parameters (empty for
    // Cancel) and the result 1 for a choice, 0 for Cancel.
    std::optional<std::string> SaveFileDialog(std::string_view title, std::string_view fileName,
                                              std::string_view extension) override;

    // A file's code signature from now on ("valid", "invalid", "unsigned"; anything
    // else forgets it), as an installer that writes a file leaves it.
    void SetSignature(std::string_view path, std::string_view word);
    // Files the profile does not list are then verified by their real signature against
    // the roots in this PEM file (VerifyAuthenticode); without it they count as unsigned.
    void TrustCodeSigningRoots(std::filesystem::path caFile) {
        codeSigningRoots_ = std::move(caFile);
    }

    const std::vector<Call>& calls() const { return calls_; }
    // Called with each ShellExecute call as it is made (the native programs print it).
    using Observer = std::function<void(const Call&)>;
    void SetObserver(Observer observer) { observer_ = std::move(observer); }

  private:
    const Profile& profile_;
    ILaptopChanges& changes_;
    std::vector<ShellSpec> rules_;
    std::map<std::string, platform::SignatureState> signatures_;  // by path key
    platform::IFiles& files_;
    platform::ILocale& locale_;
    PathKey pathKey_;
    std::filesystem::path codeSigningRoots_;
    std::vector<Call> calls_;
    std::size_t saveAnswers_ = 0;  // of the profile's saveDialog, those given
    Observer observer_;
};

}  // namespace mv::sim
