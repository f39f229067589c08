// The overview's counts from the index, against a small fixture counted by hand, and
// with more reports in a day than the overview once read.
#include <gtest/gtest.h>

#include "html.h"
#include "index_fixture.h"
#include "overview.h"
#include "school_time.h"
#include "server_test_support.h"
#include "store_backends.h"

namespace mv::server::test {
namespace {

std::vector<std::string> Computers(const Finding& f) {
    std::vector<std::string> out;
    for (const Laptop& l : f.laptops)
        out.push_back(l.computer + "@" + std::to_string(l.report));
    return out;
}

class OverviewCounts : public ::testing::TestWithParam<Backend> {
  protected:
    TempDir data;
    Store store{ConfigFor(GetParam(), data.path)};
};

TEST_P(OverviewCounts, TheCountsOfAHandCountedFixture) {
    Add(store, {
                   {"2026-12-14 09:00:00", Indexed("L1", "W11", {kWrongZone})},                 // 1
                   {"2026-12-15 08:00:00", Indexed("L1", "W11", {kWrongZone})},                 // 2
                   {"2026-12-15 09:00:00", Indexed("L2", "W10", {kWrongZone, kNotOnEduroam})},  // 3
                   {"2026-12-15 10:00:00", Indexed("L2", "W11", {kNotOnEduroam})},              // 4
                   {"2026-12-15 11:00:00", Indexed("L3", "W11", {}, "Hall 2")},                 // 5
                   {"2026-12-15 12:00:00", Damaged("L4")},                                      // 6
                   {"2026-12-15 23:59:59", Indexed("L5", "W10", {kNotOnEduroam})},              // 7
                   {"2026-12-16 00:00:00", Indexed("L3", "W11", {kWrongZone}, "Hall 3")},       // 8
               });
    using Counts = std::vector<std::pair<std::string, int>>;

    const Overview day = MakeOverview(store, "2026-12-15", "2026-12-15");
    EXPECT_EQ(day.reports, 6);
    ASSERT_EQ(day.findings.size(), 2u);
    // As many laptops each: the finding seen last comes first. Each laptop by its newest
    // report with the finding.
    EXPECT_EQ(day.findings[0].text, "Not on eduroam.");
    EXPECT_EQ(day.findings[0].page, "Results");
    EXPECT_EQ(Computers(day.findings[0]), (std::vector<std::string>{"L5@7", "L2@4"}));
    EXPECT_EQ(day.findings[1].page, "Date and time settings");
    EXPECT_EQ(Computers(day.findings[1]), (std::vector<std::string>{"L2@3", "L1@2"}));
    // A laptop counts once, by its newest report of the period: L2 moved to W11.
    EXPECT_EQ(day.byWindows, (Counts{{"W11", 3}, {"W10", 1}}));
    EXPECT_EQ(day.byLocation, (Counts{{"(not a spare laptop)", 3}, {"Hall 2", 1}}));
    ASSERT_EQ(day.unreadable.size(), 1u);
    EXPECT_EQ(day.unreadable[0].first, 6);

    const Overview three = MakeOverview(store, "2026-12-14", "2026-12-16");
    EXPECT_EQ(three.reports, 8);
    ASSERT_EQ(three.findings.size(), 2u);
    EXPECT_EQ(Computers(three.findings[0]), (std::vector<std::string>{"L3@8", "L2@3", "L1@2"}));
    EXPECT_EQ(three.byLocation, (Counts{{"(not a spare laptop)", 3}, {"Hall 3", 1}}));

    const Overview none = MakeOverview(store, "2026-12-17", "2026-12-31");
    EXPECT_EQ(none.reports, 0);
    EXPECT_TRUE(none.findings.empty() && none.byWindows.empty() && none.unreadable.empty());
}

TEST_P(OverviewCounts, EveryReportOfABusyDayIsCounted) {
    std::vector<std::pair<std::string, IndexedReport>> reports;
    for (int i = 0; i < 6019; ++i) {
        char received[32];
        std::snprintf(received, sizeof received, "2026-12-15 %02d:%02d:%02d", i / 3600 % 24,
                      i / 60 % 60, i % 60);
        reports.emplace_back(received, Indexed("PC-" + std::to_string(i % 3000), "W11",
                                               i % 2 == 0 ? std::vector{kWrongZone}
                                                          : std::vector<IndexedFinding>{}));
    }
    Add(store, reports);
    const Overview o = MakeOverview(store, "2026-12-15", "2026-12-15");
    EXPECT_EQ(o.reports, 6019);
    ASSERT_EQ(o.findings.size(), 1u);
    // Report i comes from PC-(i % 3000) and has the finding when i is even: so do all
    // reports of the even-numbered computers, and none of the others.
    EXPECT_EQ(o.findings[0].laptops.size(), 1500u);
    EXPECT_EQ(o.byWindows, (std::vector<std::pair<std::string, int>>{{"W11", 3000}}));
    EXPECT_NE(OverviewJson(o).find("\"reports\":6019"), std::string::npos);
}

// The school's days, not UTC's: in Amsterdam 2026-12-15 runs from 12-14 23:00 to 12-15
// 22:59:59 UTC.
TEST_P(OverviewCounts, DaysAreTheSchoolsDays) {
    Add(store, {
                   {"2026-12-14 22:59:59", Indexed("L1", "W11", {kWrongZone})},
                   {"2026-12-14 23:30:00", Indexed("L2", "W11", {kWrongZone})},
                   {"2026-12-15 22:59:59", Indexed("L3", "W11", {kWrongZone})},
                   {"2026-12-15 23:10:00", Indexed("L4", "W11", {kWrongZone})},
               });
    const SchoolTime amsterdam = SchoolTime::Load("Europe/Amsterdam");
    const auto never = std::chrono::steady_clock::time_point::max();
    const auto computers = [](const Overview& o) {
        return o.findings.empty() ? std::vector<std::string>{} : Computers(o.findings[0]);
    };
    const Overview school = MakeOverview(store, "2026-12-15", "2026-12-15", never, amsterdam);
    EXPECT_EQ(school.reports, 2);
    EXPECT_EQ(computers(school), (std::vector<std::string>{"L3@3", "L2@2"}));
    EXPECT_EQ(school.zone, "Europe/Amsterdam");
    EXPECT_EQ(MakeOverview(store, "2026-12-16", "2026-12-16", never, amsterdam).reports, 1);
    EXPECT_EQ(MakeOverview(store, "2026-12-14", "2026-12-14", never, amsterdam).reports, 1);
    const Overview utc = MakeOverview(store, "2026-12-15", "2026-12-15");
    EXPECT_EQ(computers(utc), (std::vector<std::string>{"L4@4", "L3@3"}));
    // The counts lead to the list of the same reports, of the same days.
    const std::string page = html::OverviewPage(school, "token");
    EXPECT_NE(page.find("(Europe/Amsterdam time)"), std::string::npos);
    EXPECT_NE(
        page.find("href=\"/staff/reports?period=custom&amp;from=2026-12-15&amp;to=2026-12-15\""),
        std::string::npos);
    EXPECT_NE(
        page.find("href=\"/staff/reports?period=custom&amp;from=2026-12-15&amp;to=2026-12-15&amp;"
                  "finding=wrong-time-zone\">Their reports</a>"),
        std::string::npos);
}

MV_ON_EVERY_BACKEND(OverviewCounts);

}  // namespace
}  // namespace mv::server::test
