#include "school_time.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <stdexcept>

namespace mv::server {

namespace {

std::string& Zone() {
    static std::string zone = "UTC";
    return zone;
}

std::string ZoneFolder() {
    const char* folder = std::getenv("TZDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/usr/share/zoneinfo";
}

bool IsDigits(std::string_view text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

int Number(std::string_view digits) {
    int n = 0;
    for (char c : digits)
        n = n * 10 + (c - '0');
    return n;
}

// "YYYY-MM-DD" into a broken-down date; false when it is not a real date.
bool ParseDate(std::string_view text, std::tm& tm) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !IsDigits(text.substr(0, 4)) ||
        !IsDigits(text.substr(5, 2)) || !IsDigits(text.substr(8, 2)))
        return false;
    tm = {};
    tm.tm_year = Number(text.substr(0, 4)) - 1900;
    tm.tm_mon = Number(text.substr(5, 2)) - 1;
    tm.tm_mday = Number(text.substr(8, 2));
    // Round trip through timegm: 2026-02-30 comes back as March, and is refused.
    std::tm check = tm;
    const std::time_t t = timegm(&check);
    return t != static_cast<std::time_t>(-1) && check.tm_year == tm.tm_year &&
           check.tm_mon == tm.tm_mon && check.tm_mday == tm.tm_mday;
}

// "YYYY-MM-DD HH:MM:SS" (or with "T") in UTC.
std::optional<std::time_t> ParseUtc(std::string_view text) {
    std::tm tm{};
    if (text.size() != 19 || (text[10] != ' ' && text[10] != 'T') || text[13] != ':' ||
        text[16] != ':' || !ParseDate(text.substr(0, 10), tm) || !IsDigits(text.substr(11, 2)) ||
        !IsDigits(text.substr(14, 2)) || !IsDigits(text.substr(17, 2)))
        return std::nullopt;
    tm.tm_hour = Number(text.substr(11, 2));
    tm.tm_min = Number(text.substr(14, 2));
    tm.tm_sec = Number(text.substr(17, 2));
    if (tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59)
        return std::nullopt;
    return timegm(&tm);
}

std::string Format(const std::tm& tm, const char* pattern) {
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, pattern, &tm);
    return std::string(text, n);
}

std::string UtcText(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    return Format(tm, "%Y-%m-%d %H:%M:%S");
}

std::string OffsetText(long seconds) {
    const char sign = seconds < 0 ? '-' : '+';
    // Offsets are under a day: two digits of hours.
    const int minutes = static_cast<int>((seconds < 0 ? -seconds : seconds) / 60 % (24 * 60));
    char text[8];
    std::snprintf(text, sizeof text, "%c%02d:%02d", sign, minutes / 60, minutes % 60);
    return text;
}

// Local midnight at the start of `date` (a day whose midnight the clocks skip starts at
// the first minute that exists).
std::time_t StartOfDay(std::tm date) {
    date.tm_hour = date.tm_min = date.tm_sec = 0;
    date.tm_isdst = -1;
    return std::mktime(&date);
}

}  // namespace

bool IsTimeZoneName(std::string_view name) {
    if (name == "UTC")
        return true;
    if (name.empty() || name.size() > 64 || name.front() == '/' || name.back() == '/')
        return false;
    std::size_t partStart = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/') {
            const std::string_view part = name.substr(partStart, i - partStart);
            if (part.empty() || part == "." || part == "..")
                return false;
            partStart = i + 1;
            continue;
        }
        const char c = name[i];
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '-';
        if (!allowed)
            return false;
    }
    std::ifstream file(ZoneFolder() + "/" + std::string(name), std::ios::binary);
    char magic[4] = {};
    return file.read(magic, 4) && std::string_view(magic, 4) == "TZif";
}

void UseSchoolTimeZone(const std::string& name) {
    if (!IsTimeZoneName(name))
        throw std::invalid_argument("time-zone: \"" + name +
                                    "\" is not a time zone of this system; give an IANA name "
                                    "such as Europe/Amsterdam (see " +
                                    ZoneFolder() + ")");
    const std::string tz = name == "UTC" ? std::string("UTC0") : ":" + ZoneFolder() + "/" + name;
    ::setenv("TZ", tz.c_str(), 1);
    ::tzset();
    Zone() = name;
}

const std::string& SchoolTimeZone() {
    return Zone();
}

std::optional<SchoolTime> ToSchoolTime(std::string_view utc) {
    const std::optional<std::time_t> t = ParseUtc(utc);
    if (!t)
        return std::nullopt;
    std::tm tm{};
    if (localtime_r(&*t, &tm) == nullptr)
        return std::nullopt;
    return SchoolTime{Format(tm, "%Y-%m-%d %H:%M:%S"), OffsetText(tm.tm_gmtoff),
                      tm.tm_zone != nullptr ? tm.tm_zone : ""};
}

std::string ShownTime(std::string_view utc) {
    const std::optional<SchoolTime> local = ToSchoolTime(utc);
    if (!local)
        return std::string(utc);
    return local->text + " " + (local->zone.empty() ? local->offset : local->zone);
}

std::string IsoTime(std::string_view utc) {
    const std::optional<SchoolTime> local = ToSchoolTime(utc);
    if (!local)
        return {};
    std::string text = local->text;
    text[10] = 'T';
    return text + local->offset;
}

std::optional<UtcRange> SchoolDayInUtc(std::string_view day) {
    std::tm date{};
    if (!ParseDate(day, date))
        return std::nullopt;
    std::tm next = date;
    next.tm_mday += 1;  // mktime carries it into the next month or year
    const std::time_t from = StartOfDay(date), to = StartOfDay(next);
    if (from == static_cast<std::time_t>(-1) || to == static_cast<std::time_t>(-1))
        return std::nullopt;
    return UtcRange{UtcText(from), UtcText(to)};
}

std::string SchoolToday() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return Format(tm, "%Y-%m-%d");
}

std::string LaptopClockText(std::string_view text) {
    std::string digits;
    if (text.size() == 6 && IsDigits(text)) {
        digits = std::string(text);
    } else if ((text.size() == 7 || text.size() == 8) && text[text.size() - 3] == ':' &&
               text[text.size() - 6] == ':') {
        const std::string_view hours = text.substr(0, text.size() - 6);
        digits = (hours.size() == 1 ? "0" : "") + std::string(hours) +
                 std::string(text.substr(text.size() - 5, 2)) +
                 std::string(text.substr(text.size() - 2, 2));
        if (!IsDigits(digits))
            return std::string(text);
    } else {
        return std::string(text);
    }
    if (Number(digits.substr(0, 2)) > 23 || Number(digits.substr(2, 2)) > 59 ||
        Number(digits.substr(4, 2)) > 59)
        return std::string(text);
    return digits.substr(0, 2) + ":" + digits.substr(2, 2) + ":" + digits.substr(4, 2) +
           " on the laptop's clock";
}

}  // namespace mv::server
