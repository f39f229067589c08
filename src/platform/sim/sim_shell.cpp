/*
 * Plays the Windows shell for the program. Save dialogs and launches are answered from the
 * profile, recorded in calls_ and shown to the observer; a launch that succeeds then passes its
 * effects to the laptop. Signature checks and shell links work on the real files behind the
 * Windows paths, which files_ translates. Signatures set by word take precedence over what the
 * file itself contains.
 */
#include "platform/sim/sim_shell.h"

#include <fstream>
#include <iterator>
#include <utility>

#include "platform/sim/authenticode.h"
#include "platform/sim/names.h"
#include "platform/sim/shell_link.h"

namespace mv::sim {

namespace fs = std::filesystem;

namespace {

using platform::SignatureState;

// The words SetSignature understands; another word removes the file's entry.
const std::map<std::string, SignatureState> kSignatureWords = {
    {"valid", SignatureState::Valid},
    {"invalid", SignatureState::Invalid},
    {"unsigned", SignatureState::Unsigned},
};

// A rule's target matches the same text, or with a trailing "*" every text that starts
// with the rest; letters compare without regard to case, as Windows paths do.
bool TargetMatches(std::string_view rule, std::string_view target) {
    // The star counts only as the last character. "C:\Tools\*" matches "c:\tools\a.exe", and the
    // length test comes first so that a target shorter than the prefix fails.
    if (!rule.empty() && rule.back() == '*') {
        rule.remove_suffix(1);
        return target.size() >= rule.size() && SameText(rule, target.substr(0, rule.size()));
    }
    return SameText(rule, target);
}

// 100 ns ticks since 1601-01-01 UTC, as Windows keeps file times.
std::uint64_t FileTimeOf(fs::file_time_type time) {
    using namespace std::chrono;
    // Counted in 100 ns ticks: the epoch difference in nanoseconds overflows 64 bits.
    using Ticks = duration<std::int64_t, std::ratio<1, 10000000>>;
    // 11,644,473,600 seconds lie between the two epochs, times 10,000,000 ticks per second.
    constexpr Ticks kFrom1601To1970{116444736000000000LL};
    const auto since1970 = duration_cast<Ticks>(file_clock::to_sys(time).time_since_epoch());
    const auto ticks = (since1970 + kFrom1601To1970).count();
    // A time before 1601 would be negative and wrap to a huge unsigned number, so it becomes 0.
    return ticks > 0 ? static_cast<std::uint64_t>(ticks) : 0;
}

// Collects what a link records about its target. A missing target gives the default facts instead
// of an error, so a link to it can still be made.
LinkTargetFacts FactsOf(const fs::path& target) {
    LinkTargetFacts facts;
    std::error_code ec;
    const auto status = fs::status(target, ec);
    if (ec || !fs::exists(status))
        return facts;
    if (fs::is_directory(status)) {
        facts.attributes = 0x10;  // FILE_ATTRIBUTE_DIRECTORY
    } else {
        const auto size = fs::file_size(target, ec);
        // Clamped to 32 bits instead of wrapping: a 5 GiB file is recorded as 4,294,967,295 bytes.
        facts.size =
            ec ? 0 : static_cast<std::uint32_t>(std::min<std::uintmax_t>(size, 0xFFFFFFFF));
    }
    const auto written = fs::last_write_time(target, ec);
    if (!ec)
        facts.writeTime = FileTimeOf(written);
    return facts;
}

}  // namespace

SimShell::SimShell(const Profile& profile, platform::IFiles& files, platform::ILocale& locale,
                   PathKey pathKey, ILaptopChanges& changes)
    : profile_(profile),
      changes_(changes),
      rules_(profile.shell),
      files_(files),
      locale_(locale),
      pathKey_(std::move(pathKey)) {
    // SetSignature uses pathKey_, which is in place by the time this body runs.
    for (const auto& file : profile.files)
        SetSignature(file.path, file.signature);
}

// The path goes through pathKey_ here and in VerifySignature, so both must use the same key
// function to meet in the map.
void SimShell::SetSignature(std::string_view path, std::string_view word) {
    if (const auto state = kSignatureWords.find(std::string(word)); state != kSignatureWords.end())
        signatures_[pathKey_(path)] = state->second;
    else
        signatures_.erase(pathKey_(path));
}

std::optional<std::string> SimShell::SaveFileDialog(std::string_view /*title*/,
                                                    std::string_view fileName,
                                                    std::string_view /*extension*/) {
    std::optional<std::string> chosen;
    // Each call uses up one profile answer, in order. Once they run out, the dialog counts as
    // cancelled and the result is empty.
    if (saveAnswers_ < profile_.saveDialog.size())
        chosen = profile_.saveDialog[saveAnswers_++];
    // An answer ending in a backslash names only the folder: "C:\Docs\" with the proposed "a.txt"
    // becomes "C:\Docs\a.txt".
    if (chosen && chosen->ends_with('\\'))
        *chosen += fileName;
    calls_.push_back({"savefile", std::string(fileName), chosen.value_or(""), chosen ? 1 : 0});
    if (observer_)
        observer_(calls_.back());
    return chosen;
}

int SimShell::ShellExecute(std::string_view verb, std::string_view target,
                           std::string_view params) {
    constexpr int kFileNotFound = 2;
    // What ShellExecute returns when the user declines the elevation prompt.
    constexpr int kAccessDenied = 5;
    const std::string_view effectiveVerb = verb.empty() ? "open" : verb;
    const ShellSpec* started = nullptr;
    int result = kFileNotFound;
    // The first matching rule decides, so a narrow rule must stand before a wildcard that also
    // covers its target.
    for (const auto& rule : rules_) {
        if (SameText(rule.verb, effectiveVerb) && TargetMatches(rule.target, target)) {
            result = rule.result;
            // ShellExecute reports success with values above 32. A rule with a lower result
            // imitates a failure, and its effects do not happen.
            started = result > 32 ? &rule : nullptr;
            break;
        }
    }
    // An elevated process starts another elevated without asking; otherwise the user
    // is asked, and a "no" starts nothing.
    if (started != nullptr && SameText(effectiveVerb, "runas") && !profile_.elevated &&
        !profile_.acceptsElevation) {
        started = nullptr;
        result = kAccessDenied;
    }
    // Recorded before the effects run, so that calls made by the started program come later in the
    // log. The verb is kept as given, even when empty.
    calls_.push_back({std::string(verb), std::string(target), std::string(params), result});
    if (observer_)
        observer_(calls_.back());
    if (started != nullptr) {
        // Copied: what the program does may ask the shell again.
        const ShellSpec rule = *started;
        changes_.Schedule(rule.effects);
        if (!rule.runs.empty())
            changes_.RunOwnProgram(rule.runs, params);
    }
    return result;
}

// The order decides: a path without a regular file is Missing even if a signature is listed for
// it, then the listed state applies, and only then is the file's own signature examined.
SignatureState SimShell::VerifySignature(std::string_view path) {
    std::error_code ec;
    if (!fs::is_regular_file(files_.Native(path), ec))
        return SignatureState::Missing;
    if (const auto listed = signatures_.find(pathKey_(path)); listed != signatures_.end())
        return listed->second;
    // Without root certificates there is nothing to check a signature against, and the file counts
    // as unsigned.
    if (!codeSigningRoots_.empty())
        return VerifyAuthenticode(files_.Native(path), codeSigningRoots_);
    return SignatureState::Unsigned;
}

bool SimShell::CreateShellLink(const platform::ShellLinkSpec& link, std::string_view linkPath) {
    const fs::path native = files_.Native(linkPath);
    std::error_code ec;
    // Saving needs the folder, and cannot put a file where a folder is.
    if (native.empty() || !fs::is_directory(native.parent_path(), ec) ||
        fs::is_directory(native, ec))
        return false;
    const auto bytes = EncodeShellLink(
        link, FactsOf(files_.Native(link.target)),
        [this](std::string_view text) { return locale_.FromUtf8(locale_.AnsiCodePage(), text); });
    // Tested before the file is opened, because opening truncates: a link that cannot be encoded
    // leaves an existing file intact.
    if (!bytes)
        return false;
    std::ofstream out(native, std::ios::binary | std::ios::trunc);
    out << *bytes;
    // Flushing brings out write errors that buffering would hide until the stream closes.
    return static_cast<bool>(out.flush());
}

std::optional<platform::ShellLinkSpec> SimShell::ReadShellLink(std::string_view linkPath) {
    const fs::path native = files_.Native(linkPath);
    std::error_code ec;
    if (!fs::is_regular_file(native, ec))
        return std::nullopt;
    std::ifstream in(native, std::ios::binary);
    if (!in)
        return std::nullopt;
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Converts from the ANSI code page, the reverse of what CreateShellLink does, so both must run
    // under the same code page for the text to survive.
    return DecodeShellLink(bytes, [this](std::string_view text) {
        return locale_.ToUtf8(locale_.AnsiCodePage(), text);
    });
}

}  // namespace mv::sim
