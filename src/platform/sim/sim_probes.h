// The simulated laptop's probe services, each answered from the machine profile.
#pragma once

#include <memory>

#include "platform/probes.h"
#include "platform/sim/profile.h"
#include "platform/sim/sim_effects.h"

namespace mv::sim {

std::unique_ptr<platform::IWmi> MakeSimWmi(const Profile& profile);
std::unique_ptr<platform::IProcesses> MakeSimProcesses(const Profile& profile,
                                                       ILaptopChanges& changes);
// The token and the services read `profile` while the laptop runs: the programs it
// starts change its rights and services. The profile must outlive them.
std::unique_ptr<platform::ISecurity> MakeSimSecurity(const Profile& profile);
std::unique_ptr<platform::IServices> MakeSimServices(const Profile& profile);
std::unique_ptr<platform::ISystemInfo> MakeSimSystemInfo(const Profile& profile);

}  // namespace mv::sim
