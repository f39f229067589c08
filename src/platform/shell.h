// The Windows shell: opening programs and addresses, code signatures and shell links
// (".lnk" shortcut files). Windows answers for real; the simulated laptop answers from
// its machine profile and writes shell-link files in the published format.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// shellapi.h defines ShellExecute as a macro for ShellExecuteW; the method keeps its
// name wherever this header comes after it.
#ifdef ShellExecute
#undef ShellExecute
#endif

namespace mv::platform {

// What the trust verification says of a program file's code signature.
enum class SignatureState {
    Valid,     // signed, and the signature and its certificate chain verify
    Invalid,   // signed, but the signature or its chain does not verify
    Unsigned,  // the file exists and carries no signature
    Missing,   // there is no such file
};

// What a shortcut holds. Paths are Windows paths.
struct ShellLinkSpec {
    std::string target;            // the program the shortcut starts
    std::string arguments;         // its command-line arguments
    std::string workingDirectory;  // the folder it starts in
    std::string iconLocation;      // the file that holds the icon
    int iconIndex = 0;             // which icon of that file

    bool operator==(const ShellLinkSpec&) const = default;
};

class IShell {
  public:
    virtual ~IShell() = default;
    // Opens a program, document or address through the shell with a verb ("open",
    // "runas"; empty is the default verb), without waiting, window state SW_SHOWNORMAL.
    // Returns what ShellExecute returns: above 32 is success, otherwise an error code
    // (2: file not found).
    virtual int ShellExecute(std::string_view verb, std::string_view target,
                             std::string_view params) = 0;
    virtual SignatureState VerifySignature(std::string_view path) = 0;
    // Saves a shell link to `linkPath`, creating or replacing the file. False when the
    // link cannot be made or saved.
    virtual bool CreateShellLink(const ShellLinkSpec& link, std::string_view linkPath) = 0;
    // The shell link saved in `linkPath`; nullopt when it is missing or not a shell link.
    virtual std::optional<ShellLinkSpec> ReadShellLink(std::string_view linkPath) = 0;
    // The shell's "Save as" dialog, offering `fileName` (a plain name ending in
    // `extension`, ".zip"); it asks before it lets the user replace a file. The full path
    // the user chose, or nullopt when the dialog was cancelled or cannot be shown.
    virtual std::optional<std::string> SaveFileDialog(std::string_view /*title*/,
                                                      std::string_view /*fileName*/,
                                                      std::string_view /*extension*/) {
        return std::nullopt;
    }
};

}  // namespace mv::platform
