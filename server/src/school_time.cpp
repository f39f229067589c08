/*
 * Converts between UTC and a zone's wall clock, using either "yyyy-mm-dd hh:mm:ss" text or seconds
 * since 1970. SchoolTime::Load reads a TZif file into two parallel lists, transition moments and
 * the offsets that start at them, plus the POSIX rule from the file's footer. OffsetAt is the
 * centre: it searches the lists, or asks RuleOffset from the last transition on, and the text
 * conversions build on it. The calendar arithmetic underneath works in whole days and needs no C
 * library time calls or process-wide zone.
 */
#include "school_time.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace mv::server {

namespace {

// No zone file is near this; more is not one.
constexpr std::uintmax_t kMostBytes = 1 << 20;

// Days since 1970-01-01 of a civil date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the very end.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. Taking 399 off a negative year makes the division round
    // down instead of toward zero.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // The month term counts the days before a month, with March as 0: for April, (153 * 1 + 2) / 5
    // = 31.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day number of 1970-01-01 counted from 0000-03-01. That date gives era 4 and
    // doe 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same March-based years and eras; a change to one must be
// matched in the other.
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // The corrections take out the leap days before dividing. Day 1460 of an era is a 29 February:
    // (1460 - 1) / 365 = 3 keeps it in year 3, where a plain division would give 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

// The day (since 1970) of "Mm.w.d": weekday d (0 Sunday) of week w (5: the last) of month m.
std::int64_t RuleDay(std::int64_t year, int month, int week, int weekday) {
    const std::int64_t first = DaysFromCivil(year, static_cast<unsigned>(month), 1);
    // 1970-01-01 was a Thursday (4).
    const std::int64_t firstWeekday = ((first % 7) + 7 + 4) % 7;
    // Steps to the first such weekday of the month, then on by whole weeks. For the last Sunday of
    // October 2024, the 1st is a Tuesday (2), so (0 - 2 + 7) % 7 = 5 gives the 6th, and four weeks
    // more give 3 November.
    std::int64_t day = first + (weekday - firstWeekday + 7) % 7 + 7 * (week - 1);
    const unsigned nextMonth = month == 12 ? 1 : static_cast<unsigned>(month + 1);
    const std::int64_t end = DaysFromCivil(month == 12 ? year + 1 : year, nextMonth, 1);
    // Week 5 can run past the month's end; stepping back a week finds the last one, here 27
    // October.
    while (day >= end)
        day -= 7;
    return day;
}

std::int64_t BigEndian(const std::string& data, std::size_t at, std::size_t bytes) {
    if (at + bytes > data.size())
        throw TimeZoneError("the time zone file is cut off");
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i)
        value = value << 8 | static_cast<unsigned char>(data[at + i]);
    // Offsets and 32-bit times are signed, so four bytes pass through int32_t: FF FF F1 F0 must
    // read as -3600, not as 4294963696.
    if (bytes == 4)
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return static_cast<std::int64_t>(value);
}

// POSIX TZ text: a name ("CET" or "<+03>"), then an offset west of UTC ("-1", "5:30").
class RuleReader {
  public:
    explicit RuleReader(std::string_view text) : text_(text) {}
    bool Name() {
        if (At('<')) {
            const std::size_t end = text_.find('>', at_);
            if (end == std::string_view::npos)
                return false;
            at_ = end + 1;
            return true;
        }
        // A bare name is letters only and ends at the first other character, so "CET-1CEST" leaves
        // "-1CEST" to be read. Names with digits or signs need the "<...>" form above.
        const std::size_t start = at_;
        while (at_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[at_])))
            ++at_;
        return at_ - start >= 3;
    }
    // [+-]hh[:mm[:ss]] in seconds.
    bool Time(std::int64_t& seconds) {
        int sign = 1;
        if (At('-'))
            sign = -1;
        else
            At('+');
        // Parts left out stay 0, so "5:30" is 5 * 3600 + 30 * 60 = 19800. A colon must have a
        // number after it.
        std::int64_t parts[3] = {0, 0, 0};
        for (int i = 0; i < 3; ++i) {
            if (i > 0 && !At(':'))
                break;
            if (!Number(parts[i]))
                return false;
        }
        seconds = sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
        return true;
    }
    // ",Mm.w.d[/time]"
    bool Date(int& month, int& week, int& day, std::int64_t& time) {
        std::int64_t m = 0, w = 0, d = 0;
        if (!At(',') || !At('M') || !Number(m) || !At('.') || !Number(w) || !At('.') || !Number(d))
            return false;
        month = static_cast<int>(m), week = static_cast<int>(w), day = static_cast<int>(d);
        // Without "/time" the caller's value stays, which is how the 02:00 default of Rule
        // survives.
        if (At('/') && !Time(time))
            return false;
        // The day needs no lower bound, since Number reads no sign.
        return month >= 1 && month <= 12 && week >= 1 && week <= 5 && day <= 6;
    }
    bool AtEnd() const { return at_ == text_.size(); }
    bool Next(char c) const { return at_ < text_.size() && text_[at_] == c; }

  private:
    // Moves on only when the character matches, so callers can test for optional parts in turn.
    bool At(char c) {
        if (!Next(c))
            return false;
        ++at_;
        return true;
    }
    // Reads one to three digits, too few to overflow. A fourth digit stays unread and makes the
    // step after it fail.
    bool Number(std::int64_t& n) {
        const std::size_t start = at_;
        n = 0;
        while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_])) &&
               at_ - start < 3)
            n = n * 10 + (text_[at_++] - '0');
        return at_ > start;
    }
    std::string_view text_;
    std::size_t at_ = 0;
};

// "CET-1CEST,M3.5.0,M10.5.0/3" gives a standard offset of 3600, a summer offset of 7200, a start
// at 02:00 and an end at 03:00. On false the rule may be half filled in, so the caller must go by
// the result and not by the fields.
bool ReadRule(std::string_view text, SchoolTime::Rule& rule) {
    RuleReader r(text);
    std::int64_t west = 0;
    if (!r.Name() || !r.Time(west))
        return false;
    // POSIX counts offsets west of UTC as positive while Rule counts east, hence the change of
    // sign.
    rule.stdOffset = -west;
    if (r.AtEnd())
        return true;
    if (!r.Name())
        return false;
    rule.dst = true;
    // POSIX puts summer time one hour ahead of standard time when the text gives no offset of its
    // own.
    rule.dstOffset = rule.stdOffset + 3600;
    if (!r.Next(',')) {
        if (!r.Time(west))
            return false;
        rule.dstOffset = -west;
    }
    return r.Date(rule.startMonth, rule.startWeek, rule.startDay, rule.startTime) &&
           r.Date(rule.endMonth, rule.endWeek, rule.endDay, rule.endTime) && r.AtEnd();
}

std::int64_t RuleOffset(const SchoolTime::Rule& rule, std::int64_t utc) {
    if (!rule.dst)
        return rule.stdOffset;
    std::int64_t year = 0;
    unsigned m = 0, d = 0;
    // The rule's dates are local, so the year is taken at standard time: shortly before midnight
    // UTC on 31 December, a zone to the east is already in the new year.
    CivilFromDays((utc + rule.stdOffset) / 86400, year, m, d);
    // Each change is written in the wall time in force just before it, so the start takes off the
    // standard offset and the end the summer one. In Amsterdam in 2024, 02:00 on 31 March less one
    // hour and 03:00 on 27 October less two both come to 01:00 UTC.
    const std::int64_t start =
        RuleDay(year, rule.startMonth, rule.startWeek, rule.startDay) * 86400 + rule.startTime -
        rule.stdOffset;
    const std::int64_t end = RuleDay(year, rule.endMonth, rule.endWeek, rule.endDay) * 86400 +
                             rule.endTime - rule.dstOffset;
    // South of the equator the start falls later in the year than the end. Summer then spans the
    // new year and is whatever lies outside the stretch from end to start.
    const bool summer = start < end ? (utc >= start && utc < end) : !(utc >= end && utc < start);
    return summer ? rule.dstOffset : rule.stdOffset;
}

// The name is joined to the zoneinfo folder, so a leading "/" or a ".." could lead out of it.
// Slashes inside the name stay allowed for names like Europe/Amsterdam.
bool PlainZoneName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name.front() == '/' ||
        name.find("..") != std::string::npos)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '_' || c == '-' ||
               c == '+';
    });
}

}  // namespace

std::optional<std::int64_t> SecondsOf(const std::string& text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // Catches text after the seconds. "2024-1-02 10:00:00x" has the right 19 characters, but reads
    // seven fields instead of six and is refused.
    char end = 0;
    if (text.size() != 19 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &end) !=
            6 ||
        mo < 1 || mo > 12 || d < 1 || d > 31)
        return std::nullopt;
    return DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
           h * 3600 + mi * 60 + s;
}

std::string TextOf(std::int64_t seconds) {
    // Division rounds toward zero, so moments before 1970 need the step below: -1 becomes day -1
    // and second 86399, which is 1969-12-31 23:59:59.
    std::int64_t days = seconds / 86400, rest = seconds % 86400;
    if (rest < 0)
        rest += 86400, --days;
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(days, y, m, d);
    char text[32];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02lld:%02lld:%02lld",
                  static_cast<long long>(y), m, d, static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    return text;
}

SchoolTime SchoolTime::Load(const std::string& name, const std::filesystem::path& zoneinfo) {
    SchoolTime zone;
    // The default object has offset 0 throughout, so UTC needs no zone file on the system.
    if (name == "UTC")
        return zone;
    if (!PlainZoneName(name))
        throw TimeZoneError("\"" + name + "\" is not a time zone name such as Europe/Amsterdam");
    const std::filesystem::path file = zoneinfo / name;
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > kMostBytes)
        throw TimeZoneError("no time zone \"" + name + "\" in " + zoneinfo.string());
    std::ifstream in(file, std::ios::binary);
    const std::string data{std::istreambuf_iterator<char>(in), {}};
    // 44 bytes is a TZif header: the magic, a version byte, 15 unused bytes, then six 4-byte
    // counts from byte 20.
    if (data.size() < 44 || data.compare(0, 4, "TZif") != 0)
        throw TimeZoneError("the file of the time zone \"" + name + "\" is not a TZif file");
    zone.name_ = name;
    // The version 1 block (32-bit times), then from version 2 on the same with 64-bit
    // times and the rule of the later years.
    std::size_t at = 0;
    int timeBytes = 4;
    const auto counts = [&](std::size_t header, std::int64_t(&c)[6]) {
        for (int i = 0; i < 6; ++i)
            c[i] = BigEndian(data, header + 20 + 4 * static_cast<std::size_t>(i), 4);
    };
    std::int64_t c[6];  // isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
    counts(0, c);
    if (data[4] >= '2') {
        // Steps over the version 1 block to the second header. A transition takes 5 bytes (time
        // and type number), a type 6, a leap second 8 and an indicator 1. With no transitions, one
        // type and 4 name characters, the second header is at 44 + 6 + 4 = 54.
        at = 44 + static_cast<std::size_t>(c[3] * 5 + c[4] * 6 + c[5] + c[2] * 8 + c[1] + c[0]);
        counts(at, c);
        timeBytes = 8;
    }
    at += 44;
    const auto timecnt = static_cast<std::size_t>(c[3]), typecnt = static_cast<std::size_t>(c[4]);
    if (typecnt == 0)
        throw TimeZoneError("the time zone file of \"" + name + "\" has no local time types");
    // From `at` on come the transition times, then one type number for each of them, then the type
    // records.
    const std::size_t types = at + timecnt * static_cast<std::size_t>(timeBytes) + timecnt;
    std::vector<std::int64_t> typeOffsets;
    // A type record is 6 bytes, of which the first 4 are the offset; the summer flag and name
    // index are not used.
    for (std::size_t i = 0; i < typecnt; ++i)
        typeOffsets.push_back(BigEndian(data, types + 6 * i, 4));
    zone.firstOffset_ = typeOffsets[0];
    // Both lists grow together, since OffsetAt uses a position found in one as an index into the
    // other.
    for (std::size_t i = 0; i < timecnt; ++i) {
        zone.transitions_.push_back(BigEndian(data, at + i * static_cast<std::size_t>(timeBytes),
                                              static_cast<std::size_t>(timeBytes)));
        const auto type = static_cast<std::size_t>(static_cast<unsigned char>(
            data.at(at + timecnt * static_cast<std::size_t>(timeBytes) + i)));
        zone.offsets_.push_back(typeOffsets.at(type));
    }
    if (timeBytes == 8) {
        // Leap seconds take 12 bytes here, as their times are 64-bit. The rule stands after the
        // indicators, between two newlines.
        const std::size_t footer =
            types + typecnt * 6 + static_cast<std::size_t>(c[5] + c[2] * 12 + c[1] + c[0]);
        // A missing or unreadable rule is no error: haveRule_ stays false and OffsetAt keeps the
        // last transition's offset for later years.
        if (footer < data.size() && data[footer] == '\n') {
            const std::size_t end = data.find('\n', footer + 1);
            if (end != std::string::npos)
                zone.haveRule_ = ReadRule(
                    std::string_view(data).substr(footer + 1, end - footer - 1), zone.rule_);
        }
    }
    return zone;
}

std::int64_t SchoolTime::OffsetAt(std::int64_t utc) const {
    if (transitions_.empty() || utc >= transitions_.back()) {
        if (haveRule_)
            return RuleOffset(rule_, utc);
        return offsets_.empty() ? firstOffset_ : offsets_.back();
    }
    // Finds the first transition after `utc`; the one before it is in force. With transitions at
    // 100 and 200, moment 100 already has the first one's offset and 99 has firstOffset_. The
    // search relies on the ascending order that TZif prescribes.
    const auto next = std::upper_bound(transitions_.begin(), transitions_.end(), utc);
    if (next == transitions_.begin())
        return firstOffset_;
    return offsets_[static_cast<std::size_t>(next - transitions_.begin() - 1)];
}

std::string SchoolTime::FromUtc(const std::string& utc) const {
    const auto seconds = SecondsOf(utc);
    return seconds ? TextOf(*seconds + OffsetAt(*seconds)) : utc;
}

std::string SchoolTime::ToUtc(const std::string& local) const {
    const auto parsed = SecondsOf(local);
    if (!parsed)
        return local;
    // The local time counted as if it were UTC. The offsets tried are those 86400 seconds before
    // and after it, so a change close by has one on each side.
    const std::int64_t wall = *parsed;
    // The offset an hour either side decides; the earlier moment wins for a time that
    // comes twice.
    for (const std::int64_t guess :
         {wall - OffsetAt(wall - 86400), wall - OffsetAt(wall + 86400)}) {
        // A guess counts only if it converts back to the same wall time. In Amsterdam, 02:30 on 27
        // October 2024 comes twice, and the first guess, 00:30 UTC, fits.
        if (guess + OffsetAt(guess) == wall)
            return TextOf(guess);
    }
    // A time skipped in spring fits neither guess and takes the earlier offset: 02:30 on 31 March
    // 2024 becomes 01:30 UTC, which shows as 03:30.
    return TextOf(wall - OffsetAt(wall - 86400));
}

std::string SchoolTime::OffsetText(const std::string& utc) const {
    // Text that is no time gives the offset of 1970-01-01.
    const std::int64_t offset = OffsetAt(SecondsOf(utc).value_or(0));
    // The sign is printed separately, so the division works on the size alone: -12600 gives 210
    // minutes and "-03:30".
    const std::int64_t minutes = (offset < 0 ? -offset : offset) / 60;
    char text[48];
    std::snprintf(text, sizeof text, "%c%02lld:%02lld", offset < 0 ? '-' : '+',
                  static_cast<long long>(minutes / 60), static_cast<long long>(minutes % 60));
    return text;
}

}  // namespace mv::server
