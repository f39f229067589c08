// The WiFi probes: what netsh and PowerShell say about the connected network, the WiFi
// interface, its driver, the adapter's advanced settings and IPv6 binding, and the WLAN
// report of Windows. They read English output line by line and never throw.
#pragma once

#include <string>

#include "core/config.h"

namespace mv {

// The SSID of "netsh wlan show interfaces" (with two interfaces the last one); empty
// when none is connected.
std::string GetWifiConnectedSSID();

// "Driver=..;Date=..;Version=..;Radio types supported=.." per interface of
// "netsh wlan show drivers".
std::string GetWifiDriverDetails();

// Every labelled line of "netsh wlan show interfaces" as "<first word of the
// label>=<value>", or the line that says the WLAN service is not running.
std::string GetWifiDetails();

// "DisplayName=DisplayValue" per advanced property of the adapters named like W*i;
// empty without PowerShell.
std::string GetWiFiAdapterDetails(const TLConfig& LocalConfig);

// The full path of the WLAN report netsh writes (administrator rights needed), or empty.
std::string GetWifiLogs();

// "True" or "False": whether IPv6 is bound to the adapter "Wi-Fi"; empty without
// PowerShell or without any answer.
std::string GetWiFi_IPv6(const TLConfig& LocalConfig);

}  // namespace mv
