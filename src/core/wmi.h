// WMI for the probes: binding a moniker, walking a query's rows, and turning the
// automation values WMI delivers into the text the log and the reports show.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/probes.h"

namespace mv {

// The namespaces the probes ask, as monikers of the local machine.
inline constexpr std::string_view kWmiCimv2 = "winmgmts:\\\\localhost\\root\\cimv2";
inline constexpr std::string_view kWmiRootWmi = "winmgmts:\\\\localhost\\root\\WMI";
inline constexpr std::string_view kWmiSecurityCenter2 =
    "winmgmts:\\\\localhost\\root\\SecurityCenter2";

// Binds a moniker such as "winmgmts:\\localhost\root\cimv2". Throws WmiError.
std::unique_ptr<platform::IWmiService> GetWMIObject(std::string_view objectName);

// Runs a WQL query on the moniker's namespace and hands each row to `onRow`, at most
// 1000 rows. Failures (WmiError, ConvertError, ...) reach the caller.
void ForEachWmiRow(std::string_view moniker, std::string_view wql,
                   const std::function<void(platform::IWmiRow&)>& onRow);

// Text for the inside of a WQL string literal: a quote or a backslash gets a backslash
// in front, so the text cannot end the literal. The caller writes the quotes.
std::string WqlString(std::string_view text);

// A row's property as text (VarStrNull). Throws WmiError when the row has no such
// property, ConvertError when its value has no text.
std::string PropertyText(platform::IWmiRow& row, std::string_view name);

// A value as text: Null and Empty give "", an array VarArrayToStr, anything else the
// standard text of its type. Throws ConvertError for objects and error codes.
std::string VarStrNull(const platform::Variant& value);

// "[a|b|c]": the elements by their own type; bytes become one character each, types
// without an element text give "".
std::string VarArrayToStr(const platform::Variant& value);

// A floating-point number with at most 15 significant digits and the given decimal
// separator. Plain notation while the decimal exponent e of d.ddd x 10^e lies in
// -5 < e < 15; outside that "1E20", "1,5E-7" (no plus sign, no leading zeros).
std::string FormatGeneral(double value, char decimalSeparator);

// An OLE automation date (days since 1899-12-30, the fraction the time of day) as the
// short date pattern, a space and the long time pattern; the time is left out at
// exactly midnight. Patterns as Windows writes them: d dd M MM yy yyyy, H HH h hh m mm
// s ss t tt; text in single quotes and every other character is copied.
std::string FormatOleDate(double oleDate, std::string_view shortDate, std::string_view longTime);

}  // namespace mv
