// "Laptops now": each laptop by its latest report, since when its findings have been seen,
// which are fixed, the filters, the sorting and the counts; and the page after sign-in.
#include "laptops_page.h"

#include <gtest/gtest.h>

#include "crypto.h"
#include "index_fixture.h"
#include "server_test_support.h"
#include "store_backends.h"

namespace mv::server::test {
namespace {

// Every page in these tests is made as of this moment, so ages and "today" do not depend on the
// real clock. L8, last seen 2026-10-01, is 75 days old here, well past the 30 days of the default
// view.
constexpr const char* kNow = "2026-12-15 12:00:00";

// GoogleTest builds a new fixture for each test and each backend, so the laptops that one test
// adds (L9, for example) never change the counts of another.
class LaptopsNowTest : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        const IndexedFinding zone = kWrongZone, eduroam = kNotOnEduroam;
        // Each laptop stands for one case. L1 loses one of two findings and keeps the other, L2
        // loses its only one, L3 never had any, L4 ends on a damaged report, L5 gains a second
        // finding, and L8 is too old for the default view. The counts in all the tests rest on
        // this table, so a laptop added here changes them throughout.
        Add(store, {
                       {"2026-12-14 09:00:00", Indexed("L1", "W11", {zone})},
                       {"2026-12-15 08:00:00", Indexed("L1", "W11", {zone, eduroam})},
                       {"2026-12-15 09:00:00", Indexed("L1", "W11", {zone})},
                       {"2026-12-15 08:30:00", Indexed("L2", "W11", {zone})},
                       {"2026-12-15 09:30:00", Indexed("L2", "W11", {})},
                       {"2026-12-15 10:00:00", Indexed("L3", "W10", {}, "Hall 2")},
                       {"2026-12-15 10:30:00", Indexed("L4", "W11", {zone})},
                       {"2026-12-15 11:00:00", Damaged("L4")},
                       {"2026-12-15 07:00:00", Indexed("L5", "W10", {eduroam})},
                       {"2026-12-15 11:30:00", Indexed("L5", "W10", {zone, eduroam})},
                       // A clean report breaks the run; a damaged one says nothing either way.
                       {"2026-12-13 09:00:00", Indexed("L6", "W11", {zone})},
                       {"2026-12-14 09:00:00", Indexed("L6", "W11", {})},
                       {"2026-12-15 11:45:00", Indexed("L6", "W11", {zone})},
                       {"2026-12-14 10:00:00", Indexed("L7", "W11", {zone}, "Hall 3")},
                       {"2026-12-14 11:00:00", Damaged("L7")},
                       {"2026-12-15 11:50:00", Indexed("L7", "W11", {zone}, "Hall 3")},
                       {"2026-10-01 09:00:00", Indexed("L8", "W11", {zone})},
                   });
    }
    // Takes the parameters as names and values, as in a page address, so the tests cover how
    // LaptopsQueryOf reads them as well as how the lines are chosen.
    LaptopsNow Make(const std::vector<std::pair<std::string, std::string>>& params) {
        return MakeLaptopsNow(store, LaptopsQueryOf(params), kNow);
    }
    // Keeps the order of the lines, so comparing the result checks the filter and the sorting at
    // once.
    static std::vector<std::string> Names(const LaptopsNow& n) {
        std::vector<std::string> out;
        for (const LaptopLine& l : n.lines)
            out.push_back(l.computer);
        return out;
    }
    // The reference points into n.lines, so n has to outlive it; the tests keep n in a local
    // variable. A laptop without a line throws, which ends the test with its name instead of
    // comparing against an empty line.
    static const LaptopLine& Line(const LaptopsNow& n, const std::string& computer) {
        for (const LaptopLine& l : n.lines) {
            if (l.computer == computer)
                return l;
        }
        throw std::runtime_error("no line of " + computer);
    }
    static std::vector<std::string> Findings(const LaptopLine& l) {
        std::vector<std::string> out;
        for (const LaptopFinding& f : l.findings)
            out.push_back(f.key + " since " + f.since);
        return out;
    }

    // Declared before the store because the store's configuration needs its path. Members are
    // destroyed in reverse, so the store is gone before the directory object.
    TempDir data;
    Store store{ConfigFor(GetParam(), data.path)};
};

TEST_P(LaptopsNowTest, EachLaptopByItsLatestReportWithSinceWhenItsFindingsAreSeen) {
    const LaptopsNow n = Make({});
    EXPECT_EQ(n.laptops, 7u) << "L8 was last seen more than 30 days ago";
    // The four groups add up to the seven laptops: L1, L5, L6 and L7 have findings, L2 is fixed,
    // L3 is clean and L4 is unreadable. L1 does not count as fixed although it lost a finding,
    // since another one remains.
    EXPECT_EQ(n.withFindings, 4u);
    EXPECT_EQ(n.fixed, 1u);
    EXPECT_EQ(n.clean, 1u);
    EXPECT_EQ(n.unreadable, 1u);
    EXPECT_EQ(Names(n), (std::vector<std::string>{"L1", "L2", "L3", "L4", "L5", "L6", "L7"}));

    // not-on-eduroam was in the 08:00 report but not in the one of 09:00, so it is gone. The time
    // zone finding is in all three reports and dates from the first.
    EXPECT_EQ(Findings(Line(n, "L1")),
              (std::vector<std::string>{"wrong-time-zone since 2026-12-14 09:00:00"}));
    EXPECT_EQ(Line(n, "L1").lastSeen, "2026-12-15 09:00:00");
    // Each finding has its own start: the second one joined at 11:30 and left the time of the
    // first at 07:00.
    EXPECT_EQ(Findings(Line(n, "L5")),
              (std::vector<std::string>{"wrong-time-zone since 2026-12-15 11:30:00",
                                        "not-on-eduroam since 2026-12-15 07:00:00"}));
    EXPECT_EQ(Findings(Line(n, "L6")),
              (std::vector<std::string>{"wrong-time-zone since 2026-12-15 11:45:00"}));
    EXPECT_EQ(Findings(Line(n, "L7")),
              (std::vector<std::string>{"wrong-time-zone since 2026-12-14 10:00:00"}));
    // The time of the clean report that ended the finding, not of the last report that still had
    // it (08:30).
    EXPECT_EQ(Line(n, "L2").fixedSince, "2026-12-15 09:30:00");
    EXPECT_TRUE(Line(n, "L2").findings.empty());
    EXPECT_EQ(Line(n, "L3").fixedSince, "") << "never had a finding";
    EXPECT_EQ(Line(n, "L3").location, "Hall 2");
    EXPECT_EQ(Line(n, "L1").location, "(not a spare laptop)");
    EXPECT_EQ(Line(n, "L4").state, DocumentState::Damaged);

    // Only latest reports count. L4 had a wrong time zone at 10:30, but its damaged report came
    // later, so the total is four and not five.
    ASSERT_EQ(n.findings.size(), 2u);
    EXPECT_EQ(n.findings[0].key, "wrong-time-zone");
    EXPECT_EQ(n.findings[0].label, "Wrong time zone");
    EXPECT_EQ(n.findings[0].laptops, 4u);
    EXPECT_EQ(n.findings[1].laptops, 1u);
    EXPECT_EQ(n.locations, (std::vector<std::string>{"(not a spare laptop)", "Hall 2", "Hall 3"}));
    EXPECT_EQ(n.windows, (std::vector<std::string>{"(unknown)", "W10", "W11"}))
        << "L4's latest report could not be read";

    // Without the age limit L8 comes back. "today" gives the same seven as the default because L1
    // to L7 each have a report on 2026-12-15.
    EXPECT_EQ(Make({{"seen", "all"}}).laptops, 8u);
    EXPECT_EQ(Make({{"seen", "today"}}).laptops, 7u);
    EXPECT_EQ(Make({{"seen", "nonsense"}}).laptops, 7u) << "an unknown value is the default";
}

TEST_P(LaptopsNowTest, FiltersAndSorting) {
    // Laptops that tie follow by name: under "findings" L5 leads with two, then L1, L6 and L7 with
    // one each, then L2, L3 and L4 with none.
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> params;
        std::vector<std::string> laptops;
    } cases[] = {
        {"a finding", {{"finding", "wrong-time-zone"}}, {"L1", "L5", "L6", "L7"}},
        {"a finding, the longest standing first",
         {{"finding", "wrong-time-zone"}, {"sort", "since"}},
         {"L1", "L7", "L5", "L6"}},
        {"a finding nobody has", {{"finding", "vpn-connected"}}, {}},
        {"spare laptops", {{"spare", "yes"}}, {"L3", "L7"}},
        {"not spare, Windows 10", {{"spare", "no"}, {"windows", "W10"}}, {"L5"}},
        {"a location", {{"location", "Hall 3"}}, {"L7"}},
        {"the latest seen first", {{"sort", "seen"}}, {"L7", "L6", "L5", "L4", "L3", "L2", "L1"}},
        {"the most findings first",
         {{"sort", "findings"}},
         {"L5", "L1", "L6", "L7", "L2", "L3", "L4"}},
        {"names Z to A",
         {{"sort", "computer"}, {"dir", "desc"}},
         {"L7", "L6", "L5", "L4", "L3", "L2", "L1"}},
        {"by location", {{"sort", "location"}}, {"L1", "L2", "L4", "L5", "L6", "L3", "L7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const LaptopsNow n = Make(c.params);
        EXPECT_EQ(Names(n), c.laptops);
        EXPECT_EQ(n.matching, c.laptops.size());
        EXPECT_EQ(n.laptops, 7u) << "the counts on top are before the filters";
    }
}

TEST_P(LaptopsNowTest, ThePageEscapesWhatReportsHoldAndCountsItsLines) {
    Add(store,
        {{"2026-12-15 11:59:00", Indexed("<b>PC</b>", "W11 \"Pro\"", {kWrongZone}, "<Hall>")}});
    // The added laptop makes five of eight with this finding, so the filtered count and the total
    // on top differ and cannot be mistaken for each other.
    const LaptopsQuery query = LaptopsQueryOf({{"finding", "wrong-time-zone"}});
    const std::string page = LaptopsPage(MakeLaptopsNow(store, query, kNow), query, "token");
    // Both checks are needed: the raw text must be absent, and the escaped text present, or a page
    // that left the laptop out would pass.
    EXPECT_EQ(page.find("<b>PC"), std::string::npos);
    EXPECT_NE(page.find("&lt;b&gt;PC&lt;/b&gt;"), std::string::npos);
    EXPECT_NE(page.find("&lt;Hall&gt;"), std::string::npos);
    EXPECT_NE(page.find("W11 &quot;Pro&quot;"), std::string::npos);
    EXPECT_NE(page.find("1\u20135 of 5"), std::string::npos) << page;
    EXPECT_NE(page.find("aria-current=\"page\"><strong>Wrong time zone (5)</strong>"),
              std::string::npos);
    EXPECT_NE(page.find("<strong>8</strong> laptops seen"), std::string::npos);
    EXPECT_EQ(CountText(6019), "6,019");
    EXPECT_EQ(CountText(100000), "100,000");
    EXPECT_EQ(CountText(12), "12");
}

TEST_P(LaptopsNowTest, TimesAndTodayAreTheSchools) {
    // Amsterdam is one hour ahead of UTC in December, so this report is from 00:30 on 2026-12-15
    // there.
    Add(store, {{"2026-12-14 23:30:00", Indexed("L9", "W11", {kWrongZone})}});
    const SchoolTime amsterdam = SchoolTime::Load("Europe/Amsterdam");
    // A point in time that is never reached, given only because the time zone is the argument
    // after it.
    const auto never = std::chrono::steady_clock::time_point::max();
    const LaptopsQuery today = LaptopsQueryOf({{"seen", "today"}, {"sort", "seen"}});
    // Half past midnight in Amsterdam is today there, yesterday in UTC.
    EXPECT_EQ(MakeLaptopsNow(store, today, kNow, never, amsterdam).laptops, 8u);
    EXPECT_EQ(MakeLaptopsNow(store, today, kNow).laptops, 7u);
    const LaptopsQuery query =
        LaptopsQueryOf({{"location", "(not a spare laptop)"}, {"sort", "seen"}, {"dir", "desc"}});
    // The zone goes to both calls: the first decides with it which day is today, the second writes
    // the times and the column heading in it.
    const std::string page =
        LaptopsPage(MakeLaptopsNow(store, query, kNow, never, amsterdam), query, "t", amsterdam);
    EXPECT_NE(page.find("Last seen (Europe/Amsterdam)"), std::string::npos);
    EXPECT_NE(page.find("since 2026-12-15 00:30</span>"), std::string::npos) << page;
    EXPECT_NE(page.find("<td>2026-12-15 00:30</td></tr>"), std::string::npos);
}

// A TEST_P suite has no tests to run until it is instantiated with its parameters.
MV_ON_EVERY_BACKEND(LaptopsNowTest);

TEST(LaptopsNowPage, IsWhereStaffLandAfterSigningIn) {
    TempDir data;
    Settings s;
    s.plainHttp = true;
    s.data = data.path;
    s.staffPasswordHash = HashPassword("pw");
    RunningServer server(s);
    // An ASSERT, since all the checks below need this report. Its time zone, UTC, is what gives
    // the one finding, and the 141503 in the agent is the clock time looked for at the end.
    ASSERT_EQ(PostParts(server.Url("/morvane/logfilesubmitter.php"),
                        {{"files[]", "LAPTOP-1.json",
                          R"({"ComputerName":"LAPTOP-1","OS":"Windows 11","TimeZone":"UTC",)"
                          R"("SchoolyearStatus":"running","IsAdmin":"1","SSID":"eduroam"})"}},
                        WithAgent("Brevold;1.0.21.3;LAPTOP-1;141503"))
                  .status,
              200);
    const Answer form = Get(server.Url("/staff/login"));
    // Skips the 10 characters of "mv_signin=" and takes the 64 of the token, which then goes back
    // both as a cookie and as the csrf field.
    const std::string token = form.Header("set-cookie").substr(10, 64);
    const Answer in = PostForm(server.Url("/staff/login"), "csrf=" + token + "&password=pw",
                               WithCookies("mv_signin=" + token));
    EXPECT_EQ(in.Header("location"), "/staff/laptops");
    // The same cut for the session cookie, whose "mv_staff=" is 9 characters long.
    const std::string cookie = "mv_staff=" + in.Header("set-cookie").substr(9, 64);
    // Get does not follow redirects, as the 303 below shows, so a 200 means that both addresses
    // serve the page themselves.
    for (const char* path : {"/staff/laptops", "/staff/"}) {
        const Answer page = Get(server.Url(path), WithCookies(cookie));
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.body.find("<h1>Laptops now</h1>"), std::string::npos) << path;
        EXPECT_NE(page.body.find(">Wrong time zone (1)</a>"), std::string::npos);
        EXPECT_NE(page.body.find("<a href=\"/staff/reports/1\">LAPTOP-1</a>"), std::string::npos);
    }
    EXPECT_EQ(Get(server.Url("/staff/laptops")).status, 303) << "not without a session";
    // The laptop's own clock, as a time and said to be the laptop's.
    EXPECT_NE(Get(server.Url("/staff/reports/1"), WithCookies(cookie))
                  .body.find("<td>Client time (the laptop&#39;s clock)</td><td>14:15:03</td>"),
              std::string::npos);
}

}  // namespace
}  // namespace mv::server::test
