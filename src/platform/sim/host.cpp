/*
 * Turns a command line into an installed simulated laptop and clears the process-wide settings
 * again when the Host goes away. The constructor first separates the host's options from the
 * program's arguments, then applies the CA file and server address, loads the profile, and builds
 * and installs the machine. With --help it stops before any of that, so exitNow() has to be
 * checked before machine() is used.
 */
#include "platform/sim/host.h"

#include <iostream>
#include <string_view>

#include "build_settings.h"
#include "core/config.h"
#include "platform/errors.h"
#include "platform/http/http.h"
#include "platform/sim/executable_path.h"

namespace mv::sim {

namespace fs = std::filesystem;

namespace {

void PrintUsage(const std::string& programName) {
    std::cout << "Usage: " << programName
              << " [--profile FILE] [--sandbox DIR] [--ca-file FILE] [--server URL]"
                 " [--code-signing-ca FILE] [program switches...]\n"
                 "Runs the program against a simulated Windows laptop.\n"
                 "  --profile FILE   machine profile (JSON); default: the built-in exam laptop\n"
                 "  --sandbox DIR    folder that holds the laptop's drives (C:\\ is DIR/c)\n"
                 "                   default: "
              << (fs::temp_directory_path() / "morvane-sandbox").string()
              << "\n"
                 "  --ca-file FILE   PEM file of CA certificates trusted besides the system's\n"
                 "  --server URL     base address of the support server instead of the built-in\n"
                 "                   one (the configuration is then fetched from\n"
                 "                   URL/morvane/showconfig.php)\n"
                 "  --code-signing-ca FILE\n"
                 "                   PEM file of code-signing roots the laptop trusts: files the\n"
                 "                   profile does not list are verified by their real\n"
                 "                   Authenticode signature (with osslsigncode); without it\n"
                 "                   they count as unsigned\n";
    // The constructor does not handle these two switches itself. They end up in arguments_ like
    // any other program switch and are listed here only for the program that reads them.
    if (programName == "morvane")
        std::cout << "  --script FILE    run the window from this script ('-': standard input);\n"
                     "                   see docs/headless.md\n"
                     "  --schoolyear-websocket URL\n"
                     "                   address of Schoolyear's local websocket service\n";
}

}  // namespace

Host::Host(const std::string& programName, int argc, char** argv) : previous_(platform::Current()) {
    fs::path profileFile;
    fs::path sandbox = fs::temp_directory_path() / "morvane-sandbox";
    fs::path codeSigningCa;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--profile" || arg == "--sandbox" || arg == "--ca-file" || arg == "--server" ||
            arg == "--code-signing-ca") {
            if (!hasValue)
                throw ProfileError(std::string(arg) + " needs a value");
            // The next argument is taken as the value whatever it looks like: "--profile --help"
            // names a profile file called "--help" and prints no usage.
            const std::string value = argv[++i];
            if (arg == "--profile")
                profileFile = value;
            else if (arg == "--sandbox")
                sandbox = value;
            else if (arg == "--ca-file")
                caFile_ = value;
            else if (arg == "--code-signing-ca")
                codeSigningCa = fs::absolute(value);
            else
                serverBase_ = value;
        } else if (arg == "--help") {
            PrintUsage(programName);
            // machine_ is still null on this path, and machine() dereferences it without a check.
            exitNow_ = true;
            return;
        } else {
            // Unknown switches are not an error here. They are kept in their order and follow the
            // program path in arguments_.
            rest.emplace_back(arg);
        }
    }

    // Set only once the command line is known to be good.
    if (!caFile_.empty())
        http::SetExtraCaFile(caFile_);
    if (!serverBase_.empty())
        SetServerBaseOverride(serverBase_);

    SimOptions options;
    options.sandbox = sandbox;
    options.persistRegistry = true;
    options.programVersion =
        platform::FileVersion{static_cast<std::uint16_t>(settings::kVersionMajor),
                              static_cast<std::uint16_t>(settings::kVersionMinor),
                              static_cast<std::uint16_t>(settings::kVersionRelease),
                              static_cast<std::uint16_t>(settings::kVersionBuild)};
    Profile profile = LoadProfile(profileFile);
    // The page texts shipped beside this executable are the ones in the program's folder
    // on the laptop. Only they are shared: the rest of the program's folder (its "log"
    // folder, where a report's address file is written and deleted again) belongs to this
    // laptop, so that laptops run side by side from one build never see each other's
    // files.
    const std::string programPath = profile.programPath;
    const fs::path self = ExecutablePath();
    // The text before the last backslash is the program's folder: C:\Tools\Morvane.exe gives the
    // mount C:\Tools\messages. When the path of the running executable is unknown, no mount is
    // added.
    if (!self.empty())
        options.mounts.emplace_back(programPath.substr(0, programPath.rfind('\\')) + "\\messages",
                                    self.parent_path() / "messages");

    // The profile is moved away here, which is why programPath was copied out of it earlier:
    // arguments_ still needs it below.
    machine_ = std::make_unique<SimMachine>(std::move(profile), std::move(options));
    machine_->Install();
    if (!codeSigningCa.empty())
        machine_->shell().TrustCodeSigningRoots(codeSigningCa);
    arguments_.push_back(programPath);
    arguments_.insert(arguments_.end(), rest.begin(), rest.end());
}

// The body runs before the members are destroyed, so Install({}) is called while machine_ still
// exists. The CA file and the server address are cleared only when the command line gave them.
Host::~Host() {
    platform::Install({});
    if (!caFile_.empty())
        http::SetExtraCaFile("");
    if (!serverBase_.empty())
        SetServerBaseOverride("");
}

}  // namespace mv::sim
