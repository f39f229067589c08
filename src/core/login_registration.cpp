/*
 * Builds and posts the form that records one login with a server. RegisterLogin drives it: the
 * arguments choose the address, the machine is asked for the field values, and the finished
 * address decides whether the client uses TLS. All of this runs inside one try block, so a failure
 * at any stage ends the attempt, with no second try here.
 */
#include "core/login_registration.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "build_settings.h"
#include "core/config.h"
#include "core/registry.h"
#include "core/system_probes.h"
#include "core/text.h"
#include "core/transfer.h"
#include "core/windows.h"
#include "platform/errors.h"
#include "platform/platform.h"

namespace mv {

namespace {

constexpr std::string_view kScript = "pondrel.php";

// The switches and the folder they choose; a switch's server is the development one
// when `development` is set.
struct Switch {
    std::string_view name;
    bool development;
    std::string_view folder;
};
constexpr std::array<Switch, 2> kSwitches = {{
    {"/dev", true, "morvane/"},
    {"/stage", false, "morvane_stage/"},
}};

std::string WithSlash(std::string base) {
    if (base.empty() || base.back() != '/')
        base += '/';
    return base;
}

// Pads with zeros but does not cut: 7 at width 2 gives "07", 2031 at width 2 would stay "2031".
std::string Digits(int value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*d", width, value);
    return text;
}

// A value of another type than text counts as no value, so the next key is asked.
std::string LocationUnder(std::string_view key) {
    try {
        return ReadRegistryKey(RegRoot::LocalMachine, key, "Location");
    } catch (const RegistryError&) {
        return {};
    }
}

std::string UserType() {
    // The admin check comes first, so a run that passes both checks is reported as "admin".
    if (IsAdmin())
        return "admin";
    return IsElevated() ? "elevated" : "user";
}

}  // namespace

RegistrationServers DefaultRegistrationServers() {
    const std::string override = ServerBaseOverride();
    return {override.empty() ? "https://" + std::string(settings::kSupportHost) + "/" : override,
            "https://" + std::string(settings::kDevHost) + "/"};
}

std::string RegistrationAddress(const std::vector<std::string>& args,
                                const RegistrationServers& servers) {
    std::string address = WithSlash(servers.support) + "morvane/" + std::string(kScript);
    for (const auto& arg : args) {
        const std::string lower = Lower(arg);
        // A match does not end the search. Each hit builds the address anew from its own server
        // and folder, so "/DEV /stage" ends at "morvane_stage/pondrel.php" on the support server.
        for (const auto& [name, development, folder] : kSwitches) {
            if (lower == name) {
                address = WithSlash(development ? servers.development : servers.support) +
                          std::string(folder) + std::string(kScript);
            }
        }
    }
    return EncodeUrl(address);
}

std::string ReadLocation() {
    const std::string location = LocationUnder("SOFTWARE\\KVX_Proctane\\Diagnostics");
    // An empty text under the first key also leads on to the parent key.
    return location.empty() ? LocationUnder("SOFTWARE\\KVX_Proctane") : location;
}

http::FormFields RegistrationFields() {
    auto& machine = platform::Current();
    const auto date = machine.clock->Now();
    const auto time = machine.clock->Now();
    // The separator follows the machine's locale: five past nine may be posted as "09:05:00" or
    // "09.05.00". The date keeps its hyphens everywhere.
    const std::string separator(1, machine.locale->TimeSeparator());
    return {
        {"date", Digits(date.year, 4) + "-" + Digits(date.month, 2) + "-" + Digits(date.day, 2)},
        {"time", Digits(time.hour, 2) + separator + Digits(time.minute, 2) + separator +
                     Digits(time.second, 2)},
        {"computername", ComputerName()},
        {"location", ReadLocation()},
        {"user", UserName()},
        {"usertype", UserType()},
    };
}

void RegisterLogin(const std::vector<std::string>& args, const RegistrationServers& servers) {
    try {
        const std::string myURl = RegistrationAddress(args, servers);
        const http::FormFields lstParams = RegistrationFields();
        http::ClientOptions options;
        options.tls = Lower(myURl).find("https:") != std::string::npos;
        options.userAgent = UserAgent("Pondrel", 3);
        const auto client = http::NewClient(options);
        // Any status is an answer; its body is not needed.
        client->PostForm(myURl, lstParams, {}, {});
    } catch (...) {
        // Nothing reaches the user: the next login registers again.
    }
}

}  // namespace mv
