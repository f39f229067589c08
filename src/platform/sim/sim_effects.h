// What the programs the simulated laptop starts do to it: an installer leaves files,
// a service and an uninstall entry, an uninstaller takes them away, the device-management
// agent makes the user an administrator some time later. The machine carries it out.
#pragma once

#include <chrono>
#include <string_view>
#include <vector>

#include "platform/sim/profile.h"

namespace mv::sim {

class ILaptopChanges {
  public:
    virtual ~ILaptopChanges() = default;
    // Laptop time passes (a wait, an installer that runs) without the process waiting;
    // effects that fall due meanwhile happen.
    virtual void PassTime(std::chrono::milliseconds time) = 0;
    // A started program's effects: each at once, or once its delay of laptop time passed.
    virtual void Schedule(const std::vector<EffectSpec>& effects) = 0;
    // One of this system's own programs ("Tazmolt"), started with these parameters.
    virtual void RunOwnProgram(std::string_view program, std::string_view params) = 0;
};

}  // namespace mv::sim
