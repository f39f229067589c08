// The school's time zone: UTC times as staff read them, the school's day as a UTC range
// (across midnight UTC and the clock changes), and the zone names a setting may give.
#include "school_time.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace mv::server {
namespace {

// Each test names its zone; the process's zone is put back to the default afterwards.
class SchoolTimeTest : public ::testing::Test {
  protected:
    void TearDown() override { UseSchoolTimeZone("UTC"); }
};

TEST_F(SchoolTimeTest, UtcTimesReadInTheSchoolsZoneWithTheZoneNamed) {
    struct Case {
        const char* zone;
        const char* utc;
        const char* shown;
        const char* iso;
    };
    const Case cases[] = {
        {"UTC", "2026-12-16 07:41:12", "2026-12-16 07:41:12 UTC", "2026-12-16T07:41:12+00:00"},
        {"Europe/Amsterdam", "2026-12-16 07:41:12", "2026-12-16 08:41:12 CET",
         "2026-12-16T08:41:12+01:00"},
        {"Europe/Amsterdam", "2026-07-01 12:00:00", "2026-07-01 14:00:00 CEST",
         "2026-07-01T14:00:00+02:00"},
        // Late in the UTC evening is the next school day in Amsterdam...
        {"Europe/Amsterdam", "2026-12-16 23:30:00", "2026-12-17 00:30:00 CET",
         "2026-12-17T00:30:00+01:00"},
        // ... and early in the UTC morning still the day before in New York.
        {"America/New_York", "2026-12-17 03:00:00", "2026-12-16 22:00:00 EST",
         "2026-12-16T22:00:00-05:00"},
        {"Asia/Kolkata", "2026-12-16 07:41:12", "2026-12-16 13:11:12 IST",
         "2026-12-16T13:11:12+05:30"},
        // The form the database keeps and ISO's "T" read alike.
        {"Europe/Amsterdam", "2026-12-16T07:41:12", "2026-12-16 08:41:12 CET",
         "2026-12-16T08:41:12+01:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.utc);
        UseSchoolTimeZone(c.zone);
        EXPECT_EQ(ShownTime(c.utc), c.shown);
        EXPECT_EQ(IsoTime(c.utc), c.iso);
    }
}

TEST_F(SchoolTimeTest, WhatIsNotATimeIsShownAsItCameAndHasNoIsoForm) {
    UseSchoolTimeZone("Europe/Amsterdam");
    for (const char* text : {"", "yesterday", "2026-02-30 10:00:00", "2026-12-16 24:00:00",
                             "2026-12-16 07:41", "2026-13-01 00:00:00", "2026-12-16 07:41:12Z"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ToSchoolTime(text).has_value());
        EXPECT_EQ(ShownTime(text), text);
        EXPECT_EQ(IsoTime(text), "");
    }
}

TEST_F(SchoolTimeTest, TheSchoolsDayIsAUtcRangeOfItsOwnLength) {
    struct Case {
        const char* zone;
        const char* day;
        const char* from;
        const char* to;
    };
    const Case cases[] = {
        {"UTC", "2026-12-16", "2026-12-16 00:00:00", "2026-12-17 00:00:00"},
        {"Europe/Amsterdam", "2026-12-17", "2026-12-16 23:00:00", "2026-12-17 23:00:00"},
        // The clocks go forward: a day of 23 hours; back: 25 hours.
        {"Europe/Amsterdam", "2026-03-29", "2026-03-28 23:00:00", "2026-03-29 22:00:00"},
        {"Europe/Amsterdam", "2026-10-25", "2026-10-24 22:00:00", "2026-10-25 23:00:00"},
        // The last day of a year runs into the next.
        {"America/New_York", "2026-12-31", "2026-12-31 05:00:00", "2027-01-01 05:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.day);
        UseSchoolTimeZone(c.zone);
        const auto range = SchoolDayInUtc(c.day);
        ASSERT_TRUE(range.has_value());
        EXPECT_EQ(range->from, c.from);
        EXPECT_EQ(range->to, c.to);
    }
    for (const char* bad : {"", "2026-02-29", "2026-12-32", "26-12-16", "2026-12-16 00:00:00"})
        EXPECT_FALSE(SchoolDayInUtc(bad).has_value()) << bad;
}

TEST_F(SchoolTimeTest, OnlyZonesOfThisSystemAreAccepted) {
    for (const char* good :
         {"UTC", "Europe/Amsterdam", "America/Argentina/Buenos_Aires", "Etc/GMT+5"})
        EXPECT_TRUE(IsTimeZoneName(good)) << good;
    // Names that would lead outside the zone folder, or to something that is not a zone.
    for (const char* bad : {"", "Mars/Olympus_Mons", "../../etc/passwd", "Europe/../../etc/passwd",
                            "/etc/localtime", "Europe/", "Europe//Amsterdam", "zone.tab",
                            "Europe/Amsterdam\n", "W. Europe Standard Time", "Europe"})
        EXPECT_FALSE(IsTimeZoneName(bad)) << bad;

    UseSchoolTimeZone("Europe/Amsterdam");
    try {
        UseSchoolTimeZone("Mars/Olympus_Mons");
        ADD_FAILURE() << "an unknown zone was taken";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("Europe/Amsterdam"), std::string::npos) << e.what();
    }
    // The zone in use stays the one that was.
    EXPECT_EQ(SchoolTimeZone(), "Europe/Amsterdam");
    EXPECT_EQ(ShownTime("2026-12-16 07:41:12"), "2026-12-16 08:41:12 CET");
}

TEST_F(SchoolTimeTest, TheLaptopsClockReadsAsATimeOfDay) {
    const std::pair<const char*, const char*> cases[] = {
        {"084112", "08:41:12 on the laptop's clock"},
        {"8:41:12", "08:41:12 on the laptop's clock"},
        {"23:59:59", "23:59:59 on the laptop's clock"},
        // Not a time of day: as it came.
        {"246000", "246000"},
        {"08411", "08411"},
        {"ab:cd:ef", "ab:cd:ef"},
        {"", ""},
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(LaptopClockText(text), shown) << text;
}

}  // namespace
}  // namespace mv::server
