#include "core/installer.h"

#include <algorithm>

#include "core/download_name.h"
#include "core/windows.h"
#include "platform/platform.h"
#include "platform/shell.h"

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
        case platform::SignatureState::Missing:
            break;
    }
    return "missing";
}

}  // namespace

std::optional<std::string> DownloadTarget(std::string_view url) {
    const std::string name = SafeDownloadName(url);
    if (name.empty())
        return std::nullopt;
    return GetTempDirectory() + name;
}

std::string SignatureRefusal(std::string_view path) {
    const auto state = platform::Current().shell->VerifySignature(path);
    if (state == platform::SignatureState::Valid)
        return {};
    return "Signature check failed (" + std::string(SignatureWord(state)) +
           "), the file is not started: " + std::string(path);
}

std::string SystemProgram(std::string_view fileName) {
    std::string folder = platform::Current().system->ShellFolderPath(platform::ShellFolder::System);
    if (folder.empty())
        return std::string(fileName);
    if (folder.back() != '\\')
        folder += '\\';
    return folder + std::string(fileName);
}

std::string MsiInstallCommand(std::string_view package) {
    return "\"" + SystemProgram("msiexec.exe") + "\" /i \"" + std::string(package) + "\"";
}

bool HasPieces(std::string_view text, std::size_t pieces) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ')) + 1 == pieces;
}

}  // namespace mv
