// The machine profile: the facts a simulated Windows laptop gives, read from JSON.
// The schema is documented in docs/machine-profile.md.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "platform/platform.h"

namespace mv::sim {

struct RegistryValueSpec {
    std::string name;
    platform::RegType type = platform::RegType::String;
    std::string text;          // String, ExpandString, MultiString (NUL-separated)
    std::uint64_t number = 0;  // DWord, QWord
    std::string bytes;         // Binary
};

struct RegistryKeySpec {
    platform::RegRoot root = platform::RegRoot::LocalMachine;
    std::string path;
    bool readable = true;
    std::vector<RegistryValueSpec> values;
};

struct FileSpec {
    std::string path;
    std::optional<std::string> content;  // written into the sandbox at start
    std::optional<std::uint64_t> size;   // filler bytes when no content is given
    std::optional<platform::FileVersion> version;
    std::string signature = "none";       // valid, invalid, unsigned or none
    std::optional<std::string> modified;  // local time "yyyy-mm-ddThh:nn:ss"
};

struct ServiceSpec {
    std::string name;
    std::string displayName;
    std::string state;  // stopped, start pending, stop pending, running, continue pending,
                        // pause pending, paused
};

// What a program the laptop started does to it (an installer, an uninstaller, the
// device-management agent): the files, services, registry keys and rights it leaves,
// `afterSeconds` of laptop time after it was started by the shell, or after it ended
// when the program waited for it.
struct EffectSpec {
    int afterSeconds = 0;
    std::vector<FileSpec> files;                  // written as the profile's files are
    std::vector<std::string> removeFiles;         // Windows paths
    std::vector<ServiceSpec> services;            // added, or their state changed
    std::vector<std::string> removeServices;      // names
    std::vector<RegistryKeySpec> registry;        // keys and values added
    std::vector<RegistryKeySpec> removeRegistry;  // keys removed with their subkeys
    std::optional<bool> administrator;
    std::optional<bool> elevated;
};

struct CommandSpec {
    std::string commandLine;
    std::string output;  // UTF-8 text; delivered in the laptop's OEM code page
    int exitCode = 0;
    int durationMs = 0;
    std::vector<EffectSpec> effects;  // of a command started and waited for
};

struct ShellSpec {
    std::string verb;    // open or runas
    std::string target;  // a program path or a URL; a trailing "*" matches a prefix
    int result = 42;     // what ShellExecute returns (> 32 is success)
    // One of this system's own programs that the request starts ("Tazmolt"), run on the
    // laptop with the request's parameters.
    std::string runs;
    std::vector<EffectSpec> effects;
};

// A drive besides C: (a USB stick), with the room left on it.
struct DriveSpec {
    char letter = 'E';
    std::optional<std::uint64_t> freeBytes;  // unknown (nullopt): as much as the sandbox has
};

struct Profile {
    std::string source;  // file name or "default profile", for messages

    // identity
    std::string computerName;
    std::string lanGroup;
    bool workstationAvailable = true;
    std::string userName;
    bool administrator = false;
    bool elevated = false;
    std::vector<std::string> groups;     // as written: SIDs or well-known group names
    std::vector<std::string> groupSids;  // the token's group SIDs, Administrators included
    bool tokenReadable = true;
    // The user's answer when a program asks to run elevated ("runas"): yes or no.
    bool acceptsElevation = true;

    // locale
    std::string language;
    std::string englishLanguage = "English";
    int languageId = 0;
    char decimalSeparator = '.';
    char timeSeparator = ':';
    std::string shortDateFormat = "M/d/yyyy";
    std::string longTimeFormat = "HH:mm:ss";
    unsigned ansiCodePage = 1252;
    unsigned oemCodePage = 437;

    // clock
    std::string timeZoneId;
    int biasMinutes = 0;          // UTC = local + bias
    int daylightBiasMinutes = 0;  // added to the bias in summer time
    bool europeanSummerTime = false;
    std::optional<std::int64_t> fixedUtcSeconds;  // seconds since 1970 when the clock stands still
    std::int64_t clockSkewSeconds = 0;            // how far the laptop's clock is off

    // system
    std::string osCaption;
    std::string osVersion;  // "10.0.22631"
    bool os64Bit = true;
    std::uint64_t totalMemory = 0;
    std::uint64_t availableMemory = 0;
    std::vector<std::string> processorVersions;
    std::optional<std::string> smbiosTable;  // raw structure table that replaces the built one

    // folders
    std::string appData;
    std::string localAppData;
    std::string commonDesktop;
    std::string system;
    std::string temp;
    std::string programPath;
    std::vector<std::string> folders;

    std::vector<RegistryKeySpec> registry;
    std::vector<FileSpec> files;
    std::vector<CommandSpec> commands;
    std::vector<ServiceSpec> services;
    std::vector<ShellSpec> shell;
    std::vector<DriveSpec> drives;
    // What the user answers the "Save as" dialogs, in order: a path (a folder ending in
    // "\" takes the offered name), or nullopt for Cancel. Past the last answer: Cancel.
    std::vector<std::optional<std::string>> saveDialog;
    // namespace (lower case) -> class (lower case) -> rows of typed values; checked at load.
    std::map<std::string, std::map<std::string, std::vector<json::Value>>> wmi;
};

// Reads and checks a profile. Throws ProfileError naming the source, the place in the
// document and the problem.
Profile ParseProfile(std::string_view text, const std::string& source);

// The embedded profile of a typical exam laptop.
std::string_view DefaultProfileText();

// "yyyy-mm-ddThh:nn:ss" (a "Z" may follow) as seconds since 1970.
std::optional<std::int64_t> ParseTimeStamp(std::string_view text);

// "1.0.20.26" -> {1, 0, 20, 26}; nullopt when it is not one to four numbers.
std::optional<platform::FileVersion> ParseVersionText(std::string_view text);

}  // namespace mv::sim
