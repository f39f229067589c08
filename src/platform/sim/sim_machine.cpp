/*
 * Plays a Windows laptop from a profile, with its files kept in a sandbox folder on the host. The
 * machine itself serves the clock, system, locale, file and version interfaces, while registry,
 * processes, shell and the others are objects it builds and owns. Windows paths pass through
 * Absolute, which gives one spelling for comparison, and through Native, which finds the host
 * path. Effects of started programs change the shared profile, the sandbox, the registry and the
 * version table, at once or when PassTime moves the laptop's clock past their due time.
 */
#include "platform/sim/sim_machine.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "core/codepage.h"
#include "core/command_line.h"
#include "core/shortcut.h"
#include "core/text.h"
#include "platform/errors.h"
#include "platform/sim/names.h"
#include "platform/sim/pe_version.h"
#include "platform/sim/sim_probes.h"

namespace mv::sim {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

fs::path FromUtf8Path(std::string_view text) {
    // A char8_t string makes fs::path read the text as UTF-8, whatever narrow encoding the host
    // uses.
    return fs::path(std::u8string(text.begin(), text.end()));
}

// The entry of `folder` whose name matches `name` without regard to letter case,
// preferring an exact match; `name` itself when there is none.
fs::path ResolveEntry(const fs::path& folder, const std::string& name) {
    const fs::path exact = folder / FromUtf8Path(name);
    std::error_code ec;
    if (fs::exists(exact, ec))
        return exact;
    const std::string wanted = Lower(name);
    // A folder that does not exist or cannot be read sets the error code and ends the loop, so the
    // name is returned as given and can be used to create the entry.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::u8string entry = it->path().filename().u8string();
        if (Lower(std::string(entry.begin(), entry.end())) == wanted)
            return it->path();
    }
    return exact;
}

// Last Sunday of a month, 01:00 UTC: when European summer time starts and ends.
sys_seconds LastSundayOneOClock(int y, unsigned m) {
    // In 2024 this gives 31 March and 27 October.
    const year_month_weekday_last last{year{y} / month{m} / Sunday[std::chrono::last]};
    return sys_days{last} + hours{1};
}

}  // namespace

Profile LoadProfile(const fs::path& profileFile) {
    // An empty path selects the built-in profile, so that no file is needed to run.
    if (profileFile.empty())
        return ParseProfile(DefaultProfileText(), "default profile");
    std::ifstream in(profileFile, std::ios::binary);
    if (!in)
        throw ProfileError(profileFile.string() + ": cannot be read");
    std::stringstream text;
    text << in.rdbuf();
    return ParseProfile(text.str(), profileFile.string());
}

SimMachine::SimMachine(Profile profile, SimOptions options)
    : profile_(std::move(profile)), options_(std::move(options)) {
    if (profile_.fixedUtcSeconds)
        fixedUtc_ = system_clock::time_point{seconds{*profile_.fixedUtcSeconds}};
    // The registry asks through this function instead of taking a copy, so an effect that changes
    // either right later is seen. Both must hold: an administrator who is not elevated gets false.
    registry_ = std::make_unique<SimRegistry>(
        [this] { return profile_.administrator && profile_.elevated; });
    registry_->Load(profile_.registry);
    wmi_ = MakeSimWmi(profile_);
    processes_ = MakeSimProcesses(profile_, *this);
    security_ = MakeSimSecurity(profile_);
    services_ = MakeSimServices(profile_);
    systemInfo_ = MakeSimSystemInfo(profile_);
    // The shell receives the same lower-case absolute form that serves as the key of versions_, so
    // different spellings of a path meet in one entry.
    shell_ = std::make_unique<SimShell>(
        profile_, *this, *this, [this](std::string_view path) { return Lower(Absolute(path)); },
        *this);
    for (const auto& file : profile_.files) {
        if (file.version)
            versions_[Lower(Absolute(file.path))] = *file.version;
    }
    if (options_.programVersion) {
        // try_emplace leaves an existing entry alone: a version that the profile states for the
        // program's file wins over the option.
        versions_.try_emplace(Lower(Absolute(profile_.programPath)), *options_.programVersion);
    }
    // Comes before the registry's file is set up, because registry.json lies in the sandbox folder
    // that this call creates.
    PrepareSandbox();
    if (options_.persistRegistry) {
        registry_->PersistTo(options_.sandbox / "registry.json",
                             (options_.sandbox / "registry.json").string());
    }
}

SimMachine::~SimMachine() = default;

platform::Machine SimMachine::Services() {
    // The pointers refer to this object and to parts it owns, so the result must not be used after
    // the machine is gone.
    platform::Machine machine;
    machine.clock = this;
    machine.system = this;
    machine.locale = this;
    machine.files = this;
    machine.registry = registry_.get();
    machine.versions = this;
    machine.wmi = wmi_.get();
    machine.processes = processes_.get();
    machine.security = security_.get();
    machine.services = services_.get();
    machine.systemInfo = systemInfo_.get();
    machine.shell = shell_.get();
    return machine;
}

void SimMachine::Install() {
    platform::Install(Services());
}

void SimMachine::PrepareSandbox() {
    std::error_code ec;
    // Creates the sandbox itself along with drive C. A failure here is fatal, since everything
    // else is placed below.
    fs::create_directories(options_.sandbox / "c", ec);
    if (ec) {
        throw ProfileError("cannot create the sandbox " + options_.sandbox.string() + ": " +
                           ec.message());
    }
    std::vector<std::string> folders = profile_.folders;
    for (const auto* folder :
         {&profile_.appData, &profile_.localAppData, &profile_.commonDesktop, &profile_.temp}) {
        // Unset folders are left out, because Native turns an empty path into an empty host path.
        if (!folder->empty())
            folders.push_back(*folder);
    }
    const auto programFolder = profile_.programPath.substr(0, profile_.programPath.rfind('\\'));
    folders.push_back(programFolder);
    // The installed program's "log" folder, which its package makes writable for users.
    folders.push_back(programFolder + "\\log");
    // A drive is a folder named by its letter. Creating it here makes Drives report the drive even
    // when the profile puts no files on it.
    for (const DriveSpec& drive : profile_.drives)
        folders.push_back(std::string(1, drive.letter) + ":\\");
    for (const auto& folder : folders)
        fs::create_directories(Native(folder), ec);

    for (const auto& file : profile_.files)
        WriteFile(file);
}

void SimMachine::WriteFile(const FileSpec& file) {
    std::error_code ec;
    const fs::path native = Native(file.path);
    fs::create_directories(native.parent_path(), ec);
    // A file with neither content nor size is created empty if missing, and otherwise keeps what
    // it holds. Stated content or size replaces the file.
    if (file.content || file.size || !fs::exists(native, ec)) {
        std::ofstream out(native, std::ios::binary | std::ios::trunc);
        if (file.content) {
            out << *file.content;
        } else if (file.size) {
            // A stated size is filled in blocks of 64 KiB, so a large file needs little memory:
            // 100000 bytes are written as 65536 and then 34464.
            const std::string block(64 * 1024, 'x');
            for (std::uint64_t left = *file.size; left > 0;) {
                const auto n = std::min<std::uint64_t>(left, block.size());
                out.write(block.data(), static_cast<std::streamsize>(n));
                left -= n;
            }
        }
        // Flushing brings buffered write errors to light, and a stream that failed to open fails
        // here too.
        if (!out.flush())
            throw ProfileError(profile_.source + ": cannot write " + native.string());
    }
    // Set after the stream has closed, as writing would replace the time again.
    if (file.modified) {
        // The profile gives the local time the laptop shows for the file.
        const seconds local{ParseTimeStamp(*file.modified).value_or(0)};
        // The bias depends on UTC, which is not known yet, so the local time stands in for it
        // first. An unreadable time stamp counts as 0, the start of 1970.
        const auto guess =
            system_clock::time_point{local} + BiasAt(system_clock::time_point{local});
        // The second look corrects the guess near a clock change. With biases of -60 and -60,
        // 01:30 local on 27 October 2024 first gets -60 and the guess 00:30 UTC; that is still
        // summer time, so -120 applies and the result is 23:30 UTC on the day before.
        const auto utc = system_clock::time_point{local} + BiasAt(guess);
        fs::last_write_time(native, file_clock::from_sys(utc), ec);
    }
}

void SimMachine::PassTime(milliseconds time) {
    // The clock moves by the whole span before any effect runs, so an effect due after two minutes
    // of a ten-minute wait sees the time at the end of the wait.
    passed_ += time;
    for (;;) {
        // Effects run in order of due time; of several due together, the one scheduled first comes
        // first. The search is repeated after each, since erasing invalidates the iterator.
        const auto next =
            std::min_element(pending_.begin(), pending_.end(),
                             [](const Pending& a, const Pending& b) { return a.due < b.due; });
        if (next == pending_.end() || next->due > NowUtc())
            return;
        // Taken out of the list before it is applied, so the effect in hand does not depend on
        // pending_ and cannot run twice.
        const EffectSpec effect = std::move(next->effect);
        pending_.erase(next);
        Apply(effect);
    }
}

void SimMachine::Schedule(const std::vector<EffectSpec>& effects) {
    for (const EffectSpec& effect : effects) {
        // An effect without delay is applied before the next in the list is looked at. The others
        // count from the laptop's present time and wait for a PassTime call.
        if (effect.afterSeconds == 0)
            Apply(effect);
        else
            pending_.push_back({NowUtc() + seconds{effect.afterSeconds}, effect});
    }
}

void SimMachine::Apply(const EffectSpec& effect) {
    std::error_code ec;
    for (const FileSpec& file : effect.files) {
        WriteFile(file);
        const std::string key = Lower(Absolute(file.path));
        // The version recorded for this path describes the file before the write. If the new file
        // states none, the entry goes, and Read looks at the file's own bytes.
        if (file.version)
            versions_[key] = *file.version;
        else
            versions_.erase(key);
        shell_->SetSignature(file.path, file.signature);
    }
    for (const std::string& path : effect.removeFiles) {
        fs::remove(Native(path), ec);
        // Without this, Read would go on reporting a version for the removed file, because the
        // table is asked before the disk.
        versions_.erase(Lower(Absolute(path)));
        shell_->SetSignature(path, "none");
    }
    for (const ServiceSpec& service : effect.services) {
        // Service names are unique by SameText: installing a service again replaces its entry
        // instead of adding a second one.
        const auto same =
            std::find_if(profile_.services.begin(), profile_.services.end(),
                         [&](const ServiceSpec& s) { return SameText(s.name, service.name); });
        if (same == profile_.services.end())
            profile_.services.push_back(service);
        else
            *same = service;
    }
    for (const std::string& name : effect.removeServices)
        std::erase_if(profile_.services,
                      [&](const ServiceSpec& s) { return SameText(s.name, name); });
    if (!effect.registry.empty())
        registry_->Merge(effect.registry);
    // Deletions follow the merge, so a key that one effect both writes and removes is gone
    // afterwards.
    for (const RegistryKeySpec& key : effect.removeRegistry)
        registry_->DeleteKey(key.root, key.path);
    if (effect.administrator) {
        constexpr std::string_view kAdministrators = "S-1-5-32-544";
        profile_.administrator = *effect.administrator;
        // Removed first in either case, so the group appears once when the right is granted, even
        // if the user had it before, and not at all when it is taken away.
        std::erase(profile_.groupSids, kAdministrators);
        if (*effect.administrator)
            profile_.groupSids.emplace_back(kAdministrators);
    }
    // Separate from membership: the registry's check needs both, so an effect that makes the user
    // an administrator changes its answer only if the profile is elevated too.
    if (effect.elevated)
        profile_.elevated = *effect.elevated;
}

void SimMachine::RunOwnProgram(std::string_view program, std::string_view params) {
    // Other names are ignored without an error.
    if (program != "Tazmolt")
        return;
    const std::string folder = profile_.programPath.substr(0, profile_.programPath.rfind('\\') + 1);
    // The quotes keep a program folder with spaces in one argument. The program runs as a direct
    // call inside this process.
    RunShortcutMaker(SplitCommandLine("\"" + folder + "Tazmolt.exe\" " + std::string(params)));
}

system_clock::time_point SimMachine::NowUtc() {
    // A fixed clock stands still except for PassTime, which makes runs repeatable. Otherwise the
    // host's clock runs on, shifted by the skew and by the time passed so far.
    if (fixedUtc_)
        return *fixedUtc_ + passed_;
    return system_clock::now() + seconds{profile_.clockSkewSeconds} + passed_;
}

minutes SimMachine::BiasAt(system_clock::time_point utc) const {
    // Signed as in Windows, UTC = local time + bias: Central Europe has -60, and -120 in summer
    // with a daylight bias of -60.
    minutes bias{profile_.biasMinutes};
    if (profile_.europeanSummerTime) {
        const auto y = static_cast<int>(year_month_day{floor<days>(utc)}.year());
        // The moment of change in March already belongs to summer time, and the one in October no
        // longer does. Comparing in UTC avoids the local hour that occurs twice.
        if (utc >= LastSundayOneOClock(y, 3) && utc < LastSundayOneOClock(y, 10)) {
            bias += minutes{profile_.daylightBiasMinutes};
        }
    }
    return bias;
}

platform::LocalTime SimMachine::ToLocal(system_clock::time_point utc) {
    // The bias is subtracted on the way to local time: 12:00 UTC with -120 gives 14:00.
    const auto local = utc - BiasAt(utc);
    // floor rounds towards the past, so the time of day stays positive for dates before 1970 too.
    const auto day = floor<days>(local);
    const year_month_day date{day};
    const hh_mm_ss time{floor<milliseconds>(local - day)};
    platform::LocalTime t;
    t.year = static_cast<int>(date.year());
    t.month = static_cast<int>(static_cast<unsigned>(date.month()));
    t.day = static_cast<int>(static_cast<unsigned>(date.day()));
    t.hour = static_cast<int>(time.hours().count());
    t.minute = static_cast<int>(time.minutes().count());
    t.second = static_cast<int>(time.seconds().count());
    t.millisecond = static_cast<int>(time.subseconds().count());
    return t;
}

std::optional<platform::WorkstationInfo> SimMachine::Workstation() {
    if (!profile_.workstationAvailable)
        return std::nullopt;
    return platform::WorkstationInfo{profile_.computerName, profile_.lanGroup};
}

std::string SimMachine::ShellFolderPath(platform::ShellFolder folder) {
    std::string path;
    switch (folder) {
        case platform::ShellFolder::AppData:
            path = profile_.appData;
            break;
        case platform::ShellFolder::LocalAppData:
            path = profile_.localAppData;
            break;
        case platform::ShellFolder::CommonDesktop:
            path = profile_.commonDesktop;
            break;
        case platform::ShellFolder::System:
            path = profile_.system;
            break;
    }
    // Drops trailing backslashes but stops at three characters, so that "C:\" keeps the one that
    // makes it a root.
    while (path.size() > 3 && path.back() == '\\')
        path.pop_back();
    return path;
}

std::string SimMachine::TempPath() {
    // The result ends in a backslash, as callers of the Windows function expect, unless the folder
    // is unset and stays empty.
    if (profile_.temp.empty() || profile_.temp.back() == '\\')
        return profile_.temp;
    return profile_.temp + "\\";
}

std::string SimMachine::FromUtf8(unsigned codePage, std::string_view utf8) {
    return Utf8ToCodePage(codePage, utf8);
}

std::string SimMachine::ToUtf8(unsigned codePage, std::string_view bytes) {
    return CodePageToUtf8(codePage, bytes);
}

std::string SimMachine::Absolute(std::string_view windowsPath) const {
    std::string path(windowsPath);
    // From here on one separator is enough to look for: "c:/Temp/../x" comes out as "C:\x".
    std::replace(path.begin(), path.end(), '/', '\\');
    std::string prefix;
    std::string rest;
    if (path.rfind("\\\\", 0) == 0) {
        prefix = "\\\\";
        rest = path.substr(2);
    } else if (path.size() >= 2 && path[1] == ':' &&
               std::isalpha(static_cast<unsigned char>(path[0]))) {
        prefix =
            std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])))) +
            ":\\";
        // "C:name" is taken from the root of the drive, as no working folder is kept per drive.
        rest = path.substr(2);
    } else if (!path.empty() && path[0] == '\\') {
        // A path that starts with a single backslash belongs to drive C.
        prefix = "C:\\";
        rest = path;
    } else {
        // Relative paths start in the program's folder, the working folder of a program
        // started from its shortcut.
        const std::string base = profile_.programPath.substr(0, profile_.programPath.rfind('\\'));
        // The second call takes one of the branches above, provided the profile gives the
        // program's path with a drive or share.
        return Absolute(base + "\\" + path);
    }
    std::vector<std::string> kept;
    for (const auto segment : PathSegments(rest)) {
        if (segment == ".")
            continue;
        if (segment == "..") {
            if (!kept.empty())
                kept.pop_back();  // never above the drive's root
            continue;
        }
        kept.emplace_back(segment);
    }
    // Backslashes go between segments and not behind the last, so a folder has the same spelling
    // with or without one at its end. A bare root remains "C:\".
    std::string result = prefix;
    for (std::size_t i = 0; i < kept.size(); ++i)
        result += (i ? "\\" : "") + kept[i];
    return result;
}

void SimMachine::RandomBytes(std::span<std::uint8_t> out) {
    std::random_device source;
    for (std::uint8_t& byte : out)
        byte = static_cast<std::uint8_t>(source());
}

void SimMachine::RestrictToUser(std::string_view folder) {
    std::error_code ec;
    // Replaces the host's permission bits: the owner keeps full access, group and others lose
    // theirs.
    fs::permissions(Native(folder), fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec)
        throw FileError(std::string(folder) + ": " + ec.message());
}

std::optional<std::uint64_t> SimMachine::FreeSpace(std::string_view folder) {
    const std::string absolute = Absolute(folder);
    // The letter is compared in upper case, so the profile has to hold it that way. A share path
    // starts with a backslash, matches no drive and gives nullopt.
    for (const DriveSpec& drive : profile_.drives)
        if (!absolute.empty() && UpperChar(absolute[0]) == drive.letter)
            return drive.freeBytes;
    return std::nullopt;
}

std::string SimMachine::Drives() {
    std::string letters;
    std::error_code ec;
    // Drives are read from the sandbox and not from the profile, in alphabetical order; the folder
    // for shares has a longer name and is not looked at.
    for (char letter = 'a'; letter <= 'z'; ++letter)
        if (fs::is_directory(options_.sandbox / std::string(1, letter), ec))
            letters += static_cast<char>(letter - 'a' + 'A');
    return letters;
}

fs::path SimMachine::Native(std::string_view windowsPath) {
    if (windowsPath.empty())
        return {};
    const std::string absolute = Absolute(windowsPath);
    const std::string lower = Lower(absolute);

    fs::path base;
    std::vector<std::string_view> segments;  // views into `absolute`
    std::size_t longest = 0;
    for (const auto& [mount, target] : options_.mounts) {
        const std::string m = Lower(Absolute(mount));
        // A mount covers whole segments: "C:\Data" covers "c:\data\x" but not "C:\Database". A
        // mount that is a root already ends in a backslash and needs no separator after it.
        const bool covers = lower == m || (lower.rfind(m, 0) == 0 && lower.size() > m.size() &&
                                           (m.back() == '\\' || lower[m.size()] == '\\'));
        // The longest mount wins, whatever the order of the options, so a folder can be mounted
        // inside another mounted one.
        if (covers && m.size() > longest) {
            longest = m.size();
            base = target;
            segments = PathSegments(
                std::string_view(absolute).substr(std::min(absolute.size(), m.size())));
        }
    }
    if (longest == 0) {
        // Shares live below one folder: "\\srv\pub\a" becomes unc/srv/pub/a in the sandbox.
        if (absolute.rfind("\\\\", 0) == 0) {
            base = options_.sandbox / "unc";
            segments = PathSegments(std::string_view(absolute).substr(2));
        } else {
            // The drive folder is lower case, the form that Drives looks for. "C:\Temp" becomes
            // "c" and the segment "Temp"; the first three characters are the root.
            base = options_.sandbox /
                   std::string(
                       1, static_cast<char>(std::tolower(static_cast<unsigned char>(absolute[0]))));
            segments = PathSegments(std::string_view(absolute).substr(3));
        }
    }
    fs::path native = base;
    // Resolved level by level, so every folder on the way matches without regard to case, also on
    // a host that tells cases apart. Segments that do not exist yet keep the spelling given.
    for (const auto& segment : segments)
        native = ResolveEntry(native, std::string(segment));
    return native;
}

std::optional<platform::FileVersion> SimMachine::Read(std::string_view fileName) {
    std::string path(fileName);
    if (path.find_first_of("\\/:") == std::string::npos) {
        // A bare name is found in the program's own folder first, as Windows finds modules.
        path = profile_.programPath.substr(0, profile_.programPath.rfind('\\') + 1) + path;
    }
    // A stated version comes before the file's own, so a file of filler bytes can have one, and
    // the file need not exist.
    if (const auto it = versions_.find(Lower(Absolute(path))); it != versions_.end()) {
        return it->second;
    }
    std::ifstream in(Native(path), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream bytes;
    bytes << in.rdbuf();
    // Reached when no version is stated for the path: the resource is read from the file's actual
    // bytes.
    return ReadPeFileVersion(bytes.str());
}

}  // namespace mv::sim
