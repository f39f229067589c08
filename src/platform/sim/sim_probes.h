// The simulated laptop's probe services, each answered from the machine profile.
#pragma once

#include <memory>

#include "platform/probes.h"
#include "platform/sim/profile.h"

namespace mv::sim {

std::unique_ptr<platform::IWmi> MakeSimWmi(const Profile& profile);
std::unique_ptr<platform::IProcesses> MakeSimProcesses(const Profile& profile);
std::unique_ptr<platform::ISecurity> MakeSimSecurity(const Profile& profile);
std::unique_ptr<platform::IServices> MakeSimServices(const Profile& profile);
std::unique_ptr<platform::ISystemInfo> MakeSimSystemInfo(const Profile& profile);

}  // namespace mv::sim
