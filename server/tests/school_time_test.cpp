// The school's time zone from the system's zone files: offsets in winter and summer, on
// both sides of the equator, after the files' last transition, and the names refused.
#include "school_time.h"

#include <gtest/gtest.h>

#include "settings.h"

namespace mv::server {
namespace {

TEST(SchoolTime, OffsetsAndWallClocksOfKnownZones) {
    const struct {
        const char* zone;
        const char* utc;
        const char* local;
        const char* offset;
    } cases[] = {
        {"UTC", "2026-12-15 10:00:00", "2026-12-15 10:00:00", "+00:00"},
        {"Europe/Amsterdam", "2026-12-14 23:30:00", "2026-12-15 00:30:00", "+01:00"},
        {"Europe/Amsterdam", "2026-07-01 12:00:00", "2026-07-01 14:00:00", "+02:00"},
        // Summer time starts on the last Sunday of March at 01:00 UTC.
        {"Europe/Amsterdam", "2026-03-29 00:59:59", "2026-03-29 01:59:59", "+01:00"},
        {"Europe/Amsterdam", "2026-03-29 01:00:00", "2026-03-29 03:00:00", "+02:00"},
        // Past the files' last transition: from the rule at their end.
        {"Europe/Amsterdam", "2045-07-01 12:00:00", "2045-07-01 14:00:00", "+02:00"},
        {"Europe/Amsterdam", "2045-12-01 12:00:00", "2045-12-01 13:00:00", "+01:00"},
        {"America/New_York", "2026-12-15 12:00:00", "2026-12-15 07:00:00", "-05:00"},
        {"Australia/Sydney", "2026-01-15 12:00:00", "2026-01-15 23:00:00", "+11:00"},
        {"Australia/Sydney", "2045-01-15 12:00:00", "2045-01-15 23:00:00", "+11:00"},
        {"Australia/Sydney", "2045-07-15 12:00:00", "2045-07-15 22:00:00", "+10:00"},
        {"Asia/Kolkata", "2026-12-15 12:00:00", "2026-12-15 17:30:00", "+05:30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.utc);
        const SchoolTime zone = SchoolTime::Load(c.zone);
        EXPECT_EQ(zone.Name(), c.zone);
        EXPECT_EQ(zone.FromUtc(c.utc), c.local);
        EXPECT_EQ(zone.OffsetText(c.utc), c.offset);
        EXPECT_EQ(zone.ToUtc(c.local), c.utc);
    }
    EXPECT_EQ(SchoolTime().FromUtc("not a time"), "not a time");
}

TEST(SchoolTime, ANameThatIsNoZoneIsRefused) {
    for (const char* name : {"Europe/Atlantis", "../../etc/passwd", "/etc/localtime", "", "Europe/",
                             "Europe/Amsterdam\n"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(SchoolTime::Load(name), TimeZoneError);
    }
}

TEST(SchoolTime, TheSettingTakesOnlyAZone) {
    Settings settings;
    EXPECT_EQ(settings.timeZone, "UTC");
    ApplySettingsText(settings, "time-zone = Europe/Amsterdam\n");
    EXPECT_EQ(settings.timeZone, "Europe/Amsterdam");
    try {
        ApplySettingsText(settings, "time-zone = CET+1\n");
        ADD_FAILURE() << "taken";
    } catch (const SettingsError& e) {
        EXPECT_NE(std::string(e.what()).find("time-zone: "), std::string::npos);
    }
    EXPECT_EQ(settings.timeZone, "Europe/Amsterdam");
}

}  // namespace
}  // namespace mv::server
