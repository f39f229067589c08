// The network probes: the adapters WMI knows, the VPN adapters among them and the
// connected interfaces that carry the default route. They never throw; a failure is
// logged as an ERROR line with the probe's name, and the probe returns what it had.
#pragma once

#include <string>
#include <string_view>

#include "core/config.h"
#include "core/utils.h"

namespace mv {

// The versions of the signed network drivers with this description, run together
// without a divider; empty when there is none.
std::string GetDriverVersion(std::string_view DriverDescription);

// "Name=..;IPAddress=..;Version=.." per VPN adapter (a description holding VPN,
// FORTINET or KASPERSKY in any letter case), without double quotes; empty when none.
std::string GetVPNName();

// True when a VPN adapter has an IP address.
bool IsVPNConnected();

// "<description>^MacAddress=..|ServiceName=..|Status=..|DriverVersion=.." per network
// adapter with a MAC address that is not one of Windows' virtual helpers, joined by ";".
std::string GetNetworkAdapters();

// "<alias>^ifIndex=..|AddressFamily=..|NlMtu(Bytes)=..|InterfaceMetric=..|Dhcp=..|
// ConnectionState=..|PolicyStore=.." per connected interface with the default route, as
// PowerShell's Get-NetIPInterface table shows it; empty without PowerShell or without a
// table in its answer.
std::string GetConnectionDetails(const TLConfig& LocalConfig);

}  // namespace mv
