// The school's time. The server keeps and compares times in UTC ("2026-12-16 07:41:12");
// staff read them in the school's own time zone, an IANA name ("Europe/Amsterdam"), always
// with the zone named, and a day on the staff pages is the school's day.
//
// The zone is the process's: it is set once at start, before any thread runs
// (UseSchoolTimeZone), and read by every conversion through the C library's localtime_r
// and mktime, which are safe across threads once it is set.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mv::server {

// True for a name of a zone this system has: letters, digits, "_", "+", "-" in parts
// separated by "/", no part "." or "..", and a time zone file under /usr/share/zoneinfo
// (or $TZDIR). "UTC" always is.
bool IsTimeZoneName(std::string_view name);

// Makes `name` the school's zone for the whole process; throws std::invalid_argument with
// a message that names the setting's expected form when IsTimeZoneName is false.
void UseSchoolTimeZone(const std::string& name);
const std::string& SchoolTimeZone();

struct SchoolTime {
    std::string text;    // "2026-12-16 08:41:12"
    std::string offset;  // "+01:00"
    std::string zone;    // the zone's abbreviation then: "CET", "CEST", "+03"
};

// A UTC time "YYYY-MM-DD HH:MM:SS" in the school's zone; nullopt when it is not one.
std::optional<SchoolTime> ToSchoolTime(std::string_view utc);

// For the pages: "2026-12-16 08:41:12 CET"; the text as it came when it is not a time.
std::string ShownTime(std::string_view utc);

// For exports and the API: ISO 8601 with the offset, "2026-12-16T08:41:12+01:00"; an
// empty text when it is not a time.
std::string IsoTime(std::string_view utc);

// The school's day "YYYY-MM-DD" as UTC times [from, to): a day of 23 or 25 hours when the
// clocks change. nullopt when it is not a valid date.
struct UtcRange {
    std::string from, to;
};
std::optional<UtcRange> SchoolDayInUtc(std::string_view day);

// The school's date now, "YYYY-MM-DD".
std::string SchoolToday();

// The laptop's own clock as its program sends it ("084112", "8:41:12"), for the pages:
// "08:41:12 on the laptop's clock"; the text as it came when it is not a time of day.
std::string LaptopClockText(std::string_view text);

}  // namespace mv::server
