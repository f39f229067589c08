// The report list for triage: its filters, sorting, paging with counts, and what each
// row shows.
#include "report_list.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "index_fixture.h"
#include "report_api.h"
#include "server_test_support.h"
#include "store_backends.h"

namespace mv::server::test {
namespace {

// Runs report queries against a store filled with four known reports and compares the results as
// lists of ids, as a page and as JSON. Parameters become a query through ReportListQueryOf,
// MakeReportList reads the matching rows from the store, and ReportListPage or ReportListJson
// turns the same list into output. The expected values depend on the order in which the fixture
// adds its reports, since ids 1 to 4 follow that order. The check of refused parameters needs no
// store and stands apart. This fixed present makes "today" mean 15 December, whatever day the
// tests run.
constexpr const char* kNow = "2026-12-15 12:00:00";

// Each test gets its own directory and store, so the reports one test adds do not change the ids
// or counts of another.
class ReportListTest : public ::testing::TestWithParam<Backend> {
  protected:
    // Ids follow the order of this list: 1 is the only report of 14 December, 1 and 3 share
    // computer L1, and 4 is the damaged one and also the newest. Changing the order or the times
    // changes the expected ids in nearly all the tests below.
    void SetUp() override {
        Add(store, {
                       {"2026-12-14 09:00:00", Indexed("L1", "W11", {kWrongZone})},
                       {"2026-12-15 08:00:00", Indexed("L2", "W11", {kNotOnEduroam}, "Hall 2")},
                       {"2026-12-15 10:00:00", Indexed("L1", "W11", {kWrongZone, kNotOnEduroam})},
                       {"2026-12-15 11:00:00", Damaged("L3")},
                   });
        // The senders, descriptions and report code are set afterwards by id, so Add must have run
        // first. Report 4 gets none of them.
        store.Write([](Db& db) {
            db.Exec(
                "UPDATE reports SET sender = 'a@example.nl', description = 'The clock is wrong' "
                "WHERE id = 1; UPDATE reports SET sender = 'b@example.nl', description = 'No "
                "wifi in hall two', report_code = 'K7QM4ZP2' WHERE id = 2");
            // One word of 5 characters and 100 more make 505, far above the 125 bytes a row of the
            // list may show.
            std::string words = "Word ";
            for (int i = 0; i < 100; ++i)
                words += "word ";
            Statement(db, "UPDATE reports SET description = ? WHERE id = 3").Bind(1, words).Step();
        });
    }
    // The ids come in the order of the rows, so a comparison checks the sorting as well as the
    // filter. Only the first page is seen unless the parameters ask for another.
    std::vector<std::int64_t> Ids(const std::vector<std::pair<std::string, std::string>>& params) {
        std::vector<std::int64_t> out;
        for (const ListedReport& r :
             MakeReportList(store, ReportListQueryOf(params), kNow, SchoolTime()).rows)
            out.push_back(r.report.id);
        return out;
    }

    // Declared before the store, because members are built in this order and the store's
    // configuration needs the path. Destruction runs the other way, so the store goes before its
    // directory.
    TempDir data;
    Store store{ConfigFor(GetParam(), data.path)};
};

TEST_P(ReportListTest, FiltersAndSorting) {
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> params;
        // In the order expected. Equal computers keep the newest first even when sorting
        // ascending: L1 gives 3 before 1, then L2 gives 2 and L3 gives 4. A "%" finds nothing
        // because it is searched for as a plain character, while as a pattern it would match every
        // text.
        std::vector<std::int64_t> ids;
    } cases[] = {
        {"all, newest first", {}, {4, 3, 2, 1}},
        {"today", {{"period", "today"}}, {4, 3, 2}},
        {"one day", {{"period", "custom"}, {"from", "2026-12-14"}, {"to", "2026-12-14"}}, {1}},
        {"a finding", {{"finding", "wrong-time-zone"}}, {3, 1}},
        {"a location", {{"location", "Hall 2"}}, {2}},
        {"a Windows version", {{"windows", "W11"}}, {3, 2, 1}},
        {"a Windows version no report has", {{"windows", "W10"}}, {}},
        {"words of the description", {{"q", "WIFI in"}}, {2}},
        {"the report code as typed", {{"q", "k7qm-4zp2"}}, {2}},
        {"the sender", {{"q", "b@example"}}, {2}},
        {"the computer", {{"q", "L1"}}, {3, 1}},
        {"no LIKE patterns", {{"q", "%"}}, {}},
        {"by computer", {{"sort", "computer"}, {"dir", "asc"}}, {3, 1, 2, 4}},
        {"oldest first", {{"dir", "asc"}}, {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        // Names the failing case in the output, since the expectation below is one line shared by
        // all of them.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Ids(c.params), c.ids);
    }
}

TEST_P(ReportListTest, EachRowWithItsFindingsAndTheStartOfItsDescriptionPagedWithCounts) {
    // An empty query means the newest first, so rows 0 to 3 are reports 4, 3, 2 and 1.
    const ReportList list = MakeReportList(store, {}, kNow, SchoolTime());
    ASSERT_EQ(list.rows.size(), 4u);
    EXPECT_EQ(list.rows[1].findings,
              (std::vector<std::string>{"Wrong time zone", "Not on eduroam"}));
    EXPECT_TRUE(list.rows[0].unreadable);
    // The size counts bytes. The space and the ellipsis at the end take 4 of them in UTF-8, which
    // leaves at most 121 for the text itself.
    EXPECT_LE(list.rows[1].report.description.size(), 125u);
    EXPECT_TRUE(list.rows[1].report.description.ends_with(" \u2026"));
    EXPECT_EQ(list.rows[2].location, "Hall 2");
    const std::string page = ReportListPage(list, {}, "t", SchoolTime::Load("Europe/Amsterdam"));
    EXPECT_NE(page.find("<p>1\u20134 of 4</p>"), std::string::npos);
    EXPECT_NE(page.find("<td>K7QM-4ZP2</td>"), std::string::npos);
    // Report 2 came at 08:00 UTC, and Amsterdam is one hour ahead in December. The list was made
    // with another zone, so the zone given to the page decides the times it shows.
    EXPECT_NE(page.find("<td>2026-12-15 09:00:00</td>"), std::string::npos) << "school time";
    EXPECT_NE(page.find("Received (Europe/Amsterdam)"), std::string::npos);
    EXPECT_NE(page.find("<td>Wrong time zone, Not on eduroam</td>"), std::string::npos);

    // These 50 are later than the first four (11:30 against 11:00), so they fill the first page
    // and push the original reports to the second.
    std::vector<std::pair<std::string, IndexedReport>> more;
    for (int i = 0; i < 50; ++i)
        more.emplace_back("2026-12-15 11:30:00", Indexed("PC-" + std::to_string(i), "W11", {}));
    Add(store, more);
    // Pages count from zero in the parameter: "1" is the second page, which begins after 50 rows.
    // The page shows people positions from one, hence 51 to 54.
    const ReportListQuery second = ReportListQueryOf({{"page", "1"}});
    const ReportList older = MakeReportList(store, second, kNow, SchoolTime());
    EXPECT_EQ(older.total, 54);
    EXPECT_EQ(older.first, 50);
    const std::string olderPage = ReportListPage(older, second, "t", SchoolTime());
    EXPECT_NE(olderPage.find("<p>51\u201354 of 54</p>"), std::string::npos);
    // The link to the first page carries no page parameter at all. With 54 reports nothing follows
    // the second page, so the other link must be missing.
    EXPECT_NE(olderPage.find("href=\"/staff/reports\">Newer</a>"), std::string::npos);
    EXPECT_EQ(olderPage.find("Older"), std::string::npos);
}

TEST_P(ReportListTest, TheApiGivesFindingKeysIsoTimesAndTheDescription) {
    const SchoolTime zone = SchoolTime::Load("Europe/Amsterdam");
    // Ascending order puts report 1 at index 0, so each index below is the id less one.
    const ReportList list = MakeReportList(store, ReportListQueryOf({{"dir", "asc"}}), kNow, zone);
    const json::Value api = json::parse(ReportListJson(list, zone));
    EXPECT_EQ(api.find("timeZone")->asString(), "Europe/Amsterdam");
    EXPECT_EQ(api.find("total")->asInt(), 4);
    const auto& reports = api.find("reports")->items();
    ASSERT_EQ(reports.size(), 4u);
    // 14 December, 09:00 UTC: 10:00 in Amsterdam, with the offset.
    EXPECT_EQ(reports[0].find("received")->asString(), "2026-12-14T10:00:00+01:00");
    EXPECT_EQ(reports[0].find("description")->asString(), "The clock is wrong");
    const auto& findings = reports[2].find("findings")->items();
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0].find("key")->asString(), "wrong-time-zone");
    EXPECT_EQ(findings[1].find("key")->asString(), "not-on-eduroam");
    EXPECT_FALSE(findings[0].find("label")->asString().empty());
    EXPECT_EQ(reports[1].find("code")->asString(), "K7QM-4ZP2");
    EXPECT_TRUE(reports[2].find("documentRead")->asBool());
    // Report 4 is the damaged one: it is still listed, but marked as not read.
    EXPECT_FALSE(reports[3].find("documentRead")->asBool());
}

// Tests written with TEST_P run only for the parameters an instantiation gives them, so the
// fixture has to be named here.
MV_ON_EVERY_BACKEND(ReportListTest);

// Unknown names are refused as well as unusable values, so a misspelt filter does not pass as an
// unfiltered list. A custom period needs just one of its two ends, and dates are checked against
// the calendar: 30 February is refused. The page number has a lower and an upper limit.
TEST(ReportListApiTest, AParameterItCannotReadIsRefusedWithItsReason) {
    const struct {
        Params params;
        const char* problem;  // a part of the message; empty: accepted
    } cases[] = {
        {{}, ""},
        {{{"period", "week"},
          {"finding", "wrong-time-zone"},
          {"sort", "computer"},
          {"dir", "asc"},
          {"page", "2"},
          {"q", "L1"},
          {"location", "Hall 2"}},
         ""},
        {{{"period", "custom"}, {"from", "2026-12-01"}}, ""},
        {{{"perod", "week"}}, "Unknown parameter \"perod\""},
        {{{"period", "yesterday"}}, "period must be"},
        {{{"period", "custom"}}, "needs from or to"},
        {{{"from", "2026-02-30"}}, "from must be a date"},
        {{{"to", "today"}}, "to must be a date"},
        {{{"sort", "sender"}}, "sort must be"},
        {{{"dir", "up"}}, "dir must be"},
        {{{"page", "-1"}}, "page must be"},
        {{{"page", "9999999"}}, "page must be"},
        {{{"finding", "no-such-finding"}}, "Unknown finding"},
    };
    for (const auto& c : cases) {
        const auto problem = ReportListParamsProblem(c.params);
        if (std::string(c.problem).empty()) {
            // The message is evaluated only when the expectation fails, which is when there is a
            // problem to read.
            EXPECT_FALSE(problem) << *problem;
        } else {
            // Stops here when nothing was refused, since the next line reads the message.
            ASSERT_TRUE(problem) << c.problem;
            EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
        }
    }
}

}  // namespace
}  // namespace mv::server::test
