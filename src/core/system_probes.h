// Probes of the user's rights, the system language, services, memory and processor.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace mv {

// True when the access token's groups hold the Administrators group, whatever the
// group's attributes (a filtered administrator token still counts). False when the
// token cannot be read.
bool IsAdmin();
// True when the program runs elevated; before Vista, being an administrator.
bool IsElevated();
// English name of the user's language ("Dutch").
std::string GetSystemLanguage();

// The states a service can be in, numbered as Windows numbers them; 0 means the state
// could not be read. The names are the words the machine profile and the log use.
struct ServiceStateName {
    int state;
    std::string_view name;
};
inline constexpr std::array<ServiceStateName, 8> kServiceStates = {{
    {0, "none"},
    {1, "stopped"},
    {2, "start pending"},
    {3, "stop pending"},
    {4, "running"},
    {5, "continue pending"},
    {6, "pause pending"},
    {7, "paused"},
}};
// The name of a state; "none" for a number outside the table.
std::string_view ServiceStateText(int state);

// State of a service on a machine ("", "." or the computer's own name for this one);
// 0 when the machine, the service or its state cannot be reached.
int ServiceGetStatus(std::string_view sMachine, std::string_view sService);

// Installed memory in GiB with at most two decimals and the user's decimal separator,
// "7,84 GB"; empty when it cannot be read.
std::string GetSystemMem();

// The Processor Version of each processor the firmware's SMBIOS table lists, joined
// with CR LF; empty when there is none. Throws SmbiosError when the table is damaged:
// unlike the other probes it leaves that failure to the check that asked.
std::string GetProcessorInfo();

}  // namespace mv
