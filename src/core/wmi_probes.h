// The probes that ask WMI: Windows version, event log, computer model, graphics cards
// and virus scanners. They never throw; a failure is logged as an ERROR line with the
// probe's name, and the probe returns what it had gathered.
#pragma once

#include <string>
#include <string_view>

#include "core/utils.h"

namespace mv {

// "Microsoft Windows 11 Home (Version 10.0, Build 22631, 64-bit)"; the platform's own
// description when WMI cannot tell.
std::string GetOSVersion();

// Five lines per matching event (log, code, time, message, a line of dashes) of the
// log `log` whose message holds `keyword`, generated after `startdate` (a WQL value,
// written into the query as given, e.g. '20240301000000.000000+060').
TStringList GetEventlogMessages(std::string_view log, std::string_view keyword,
                                std::string_view startdate);

// "SystemManufacturer=..;SystemFamily=..;SystemSKU=..", without double quotes.
std::string GetComputerInformation();

// "<caption>^DriverVersion=<version>" per video controller, joined with ";".
std::string GetGraphicsCardInformation();

// "<name> ^enabled=..|up-to-date=.." per virus scanner, joined with ";".
std::string GetVirusScanner();

// A security centre product state (at least 8 upper-case hex digits) as
// "enabled=true|up-to-date=true" and the like.
std::string GetProductState(std::string_view hexstate);

}  // namespace mv
