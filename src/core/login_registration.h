// Pondrel, the login registration: one form post to the support server's
// "pondrel.php" with the date, time, computer, location, user and user type.
#pragma once

#include <string>
#include <vector>

#include "platform/http/http.h"

namespace mv {

// Base addresses ("https://host/") of the servers a registration goes to.
struct RegistrationServers {
    std::string support;
    std::string development;
};

// The built-in servers; the support server's base is the run's override when one is set
// (SetServerBaseOverride).
RegistrationServers DefaultRegistrationServers();

// "morvane/pondrel.php" on the support server; with "/stage" its staging folder
// "morvane_stage/", with "/dev" the development server. Every argument is compared
// whole after lower-casing; the later of the two switches wins.
std::string RegistrationAddress(const std::vector<std::string>& args,
                                const RegistrationServers& servers);

// The laptop's registered location: the value "Location" of HKEY_LOCAL_MACHINE
// "SOFTWARE\KVX_Proctane\Diagnostics", else of "SOFTWARE\KVX_Proctane"; empty when
// neither has a text.
std::string ReadLocation();

// The six fields in their order: date, time, computername, location, user, usertype.
http::FormFields RegistrationFields();

// Posts one registration to the address the arguments choose. Every failure is
// ignored: nothing is shown, logged or thrown.
void RegisterLogin(const std::vector<std::string>& args, const RegistrationServers& servers);

}  // namespace mv
