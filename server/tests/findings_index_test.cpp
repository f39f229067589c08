// The index of the reports: what the rules make of each report, stored with it when it
// arrives, made again at start where it is missing or was made by other rules, and what
// the overview counts from it.
#include "findings_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

#include "index_builder.h"
#include "overview.h"
#include "server_test_support.h"
#include "sql.h"
#include "store_backends.h"

namespace mv::server::test {
namespace {

// Sent as the User-Agent of the uploads. Its third field is a computer name, which reports without
// a readable document are expected to be indexed under.
constexpr const char* kAgent = "Brevold;1.0.21.3;LAPTOP-1;141503";
constexpr const char* kWrongZone =
    "Your TimeZone configuration is not correct. This should be W. Europe Standard Time (UTC+1, "
    "Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna etc.).";
constexpr const char* kNotOnEduroam =
    "For taking an exam you should be connected to the EDUROAM WiFi network.";

// A diagnose document as Morvane writes it, with the given pairs replaced or added; a
// value that starts with "{" is an object.
std::string Document(const std::map<std::string, std::string>& changed) {
    // These defaults break no rule while the expected zone is W. Europe Standard Time, so what a
    // test finds comes from the pairs it changed. A new rule that these values break would add its
    // finding to the expectations throughout the tests.
    std::vector<std::pair<std::string, std::string>> pairs = {
        {"Morvane", "1.0.21.3"},
        {"ComputerName", "LAPTOP-1"},
        {"OS", "Microsoft Windows 11 Pro 10.0.22631"},
        {"TimeZone", "W. Europe Standard Time"},
        {"IsAdmin", "1"},
        {"IsElevated", "0"},
        {"SchoolyearStatus", "running"},
        {"SchoolyearReachable", "1"},
        {"IsVPNConnected", "0"},
        {"SSID", "eduroam"},
    };
    // A default key is replaced where it stands, and the loop after this one appends just the keys
    // not found here, so no key comes twice in the JSON.
    for (auto& [key, value] : pairs) {
        if (const auto it = changed.find(key); it != changed.end())
            value = it->second;
    }
    for (const auto& [key, value] : changed) {
        if (std::none_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == key; }))
            pairs.emplace_back(key, value);
    }
    std::string out = "{";
    // The text is longer than its opening brace once a pair is in it, which is when a comma is
    // due. Nothing is escaped: a quote or backslash in a plain value could break the JSON. An
    // object goes in without quotes.
    for (const auto& [key, value] : pairs)
        out += (out.size() > 1 ? "," : "") + ("\"" + key + "\":") +
               (value.starts_with("{") ? value : "\"" + value + "\"");
    return out + "}";
}

// The members stand in the order of the columns IndexOfReport selects, as it fills them by
// position; a member moved or added here must move there as well.
struct IndexRow {
    std::string stamp;
    int state = -1;
    std::string problem, computer, location, windows, cleanSince;
    bool spare = false;
};

struct FindingRow {
    std::string rule, key, pageKey, text, since;
    bool operator==(const FindingRow&) const = default;
};

std::optional<IndexRow> IndexOfReport(Store& store, std::int64_t id) {
    return store.Query([&](Db& db) -> std::optional<IndexRow> {
        Statement s(db,
                    "SELECT stamp, state, problem, computer, location, windows, clean_since, spare "
                    "FROM report_index WHERE report_id = ?");
        s.Bind(1, id);
        if (!s.Step())
            return std::nullopt;
        return IndexRow{s.Text(0), static_cast<int>(s.Int(1)),
                        s.Text(2), s.Text(3),
                        s.Text(4), s.Text(5),
                        s.Text(6), s.Int(7) != 0};
    });
}

std::vector<FindingRow> FindingsOf(Store& store, std::int64_t id) {
    return store.Query([&](Db& db) {
        std::vector<FindingRow> out;
        Statement s(db,
                    "SELECT rule, finding, page_key, text, since FROM report_findings WHERE "
                    "report_id = ? ORDER BY position");
        s.Bind(1, id);
        while (s.Step())
            out.push_back({s.Text(0), s.Text(1), s.Text(2), s.Text(3), s.Text(4)});
        return out;
    });
}

std::map<std::string, std::string> FactsOf(Store& store, std::int64_t id) {
    return store.Query([&](Db& db) {
        std::map<std::string, std::string> out;
        Statement s(db, "SELECT key, value FROM report_facts WHERE report_id = ?");
        s.Bind(1, id);
        while (s.Step())
            out[s.Text(0)] = s.Text(1);
        return out;
    });
}

class IndexTest : public ::testing::TestWithParam<Backend> {
  protected:
    // Folder and database stay the same for the whole test, so a server made again from these
    // settings finds the reports of the one before. The expected zone is part of the rules' stamp,
    // so changing it makes the stored index count as made by other rules.
    Settings MakeSettings(const std::string& expectedZone = "W. Europe Standard Time") const {
        Settings s;
        s.plainHttp = true;
        s.data = data.path;
        s.database = config.database;
        s.expectedTimeZone = expectedZone;
        return s;
    }
    void Upload(const std::string& document, const std::string& name = "LAPTOP-1.json") {
        ASSERT_EQ(PostParts(server->Url("/morvane/logfilesubmitter.php"),
                            {{"files[]", name, document}}, WithAgent(kAgent))
                      .status,
                  200);
    }
    // Goes through the current server, so a reference taken here ends with server.reset() and has
    // to be fetched again after a restart.
    Store& Reports() { return server->Server().Reports(); }
    // The index of every report, in order: what is compared before and after.
    std::vector<std::pair<std::string, std::vector<FindingRow>>> WholeIndex() {
        std::vector<std::pair<std::string, std::vector<FindingRow>>> out;
        // Relies on ids running from 1 without a gap: the first report with no index row ends the
        // list, so with 2 missing, 3 would not show either. The test therefore checks the size of
        // the first list before comparing with it.
        for (std::int64_t id = 1;; ++id) {
            const auto row = IndexOfReport(Reports(), id);
            if (!row)
                return out;
            out.emplace_back(row->stamp + "|" + std::to_string(row->state) + "|" + row->computer,
                             FindingsOf(Reports(), id));
        }
    }
    bool IndexedLogged() const {
        return server->Log().find(" reports indexed in ") != std::string::npos;
    }

    // The order of these three matters: the configuration is made from the folder, the server from
    // both, and they are destroyed in reverse, the server before its folder.
    TempDir data;
    StoreConfig config = ConfigFor(GetParam(), data.path);
    std::unique_ptr<RunningServer> server = std::make_unique<RunningServer>(MakeSettings());
};

TEST_P(IndexTest, AReportIsIndexedWhenItIsStored) {
    Upload(Document({{"TimeZone", "GMT Standard Time"},
                     {"SSID", "HomeNet"},
                     {"ReportCode", "K7QM-4ZP2"},
                     {"OS", "Microsoft Windows 10 Pro 10.0.19045"}}));
    const auto row = IndexOfReport(Reports(), 1);
    ASSERT_TRUE(row);
    // The inner parentheses keep the macro from splitting the braces at their comma.
    EXPECT_EQ(row->stamp, (IndexRules{kIndexVersion, "W. Europe Standard Time"}.Stamp()));
    EXPECT_EQ(row->state, static_cast<int>(DocumentState::Read));
    EXPECT_EQ(row->problem, "");
    EXPECT_EQ(row->computer, "LAPTOP-1");
    EXPECT_EQ(row->windows, "Microsoft Windows 10 Pro 10.0.19045");
    EXPECT_FALSE(row->spare);
    // This is the first report of this laptop, so its findings are expected to date from its own
    // arrival.
    const std::string received = Reports().FindReport(1)->received;
    EXPECT_EQ(
        FindingsOf(Reports(), 1),
        (std::vector<FindingRow>{{"timezone", "wrong-time-zone", "timezone", kWrongZone, received},
                                 {"network", "not-on-eduroam", "", kNotOnEduroam, received}}));
    const auto facts = FactsOf(Reports(), 1);
    EXPECT_EQ(facts.at("time-zone"), "GMT Standard Time");
    EXPECT_EQ(facts.at("wifi-network"), "HomeNet");
    EXPECT_EQ(facts.at("computer"), "LAPTOP-1");
    EXPECT_EQ(facts.at("user-rights"), "administrator");
    EXPECT_FALSE(facts.contains("WiFi network (SSID)")) << "keys, not labels";
    EXPECT_EQ(Reports().FindReport(1)->reportCode, "K7QM4ZP2");

    // A spare laptop's location.
    Upload(Document({{"Location", "Hall 2"}, {"SSID", "KVX"}}));
    // The Location pair is what makes the laptop a spare one; KVX, which is not eduroam, then
    // counts as the right network and gives no finding.
    const auto spare = IndexOfReport(Reports(), 2);
    ASSERT_TRUE(spare);
    EXPECT_TRUE(spare->spare);
    EXPECT_EQ(spare->location, "Hall 2");
    EXPECT_TRUE(FindingsOf(Reports(), 2).empty());
}

TEST_P(IndexTest, AReportWhoseRulesCannotRunIsIndexedAsSuch) {
    // The first 40 characters of the default document end two letters into the computer's name, at
    // LA, so the LAPTOP-1 expected in the index cannot come from there.
    const struct {
        const char* what;
        std::string document, name;
        DocumentState state;
    } cases[] = {
        {"cut off", Document({}).substr(0, 40), "LAPTOP-1.json", DocumentState::Damaged},
        {"not an object", "[1,2]", "LAPTOP-1.json", DocumentState::Damaged},
        {"an older program's", R"({"Version":"0.9"})", "LAPTOP-1.json", DocumentState::Old},
        {"no document", "a log", "LAPTOP-1.log", DocumentState::Missing},
    };
    // Counts along with the uploads, which works because a report that cannot be read is stored
    // all the same and takes the next id.
    std::int64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Upload(c.document, c.name);
        const auto row = IndexOfReport(Reports(), ++id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->state, static_cast<int>(c.state));
        EXPECT_NE(row->problem, "");
        EXPECT_EQ(row->computer, "LAPTOP-1") << "from the User-Agent";
        EXPECT_TRUE(FindingsOf(Reports(), id).empty());
    }
}

TEST_P(IndexTest, AMissingIndexIsMadeAtStartAndAChangedRuleRemakesIt) {
    Upload(Document({{"TimeZone", "GMT Standard Time"}}));
    Upload(Document({{"ComputerName", "LAPTOP-2"}, {"SSID", "HomeNet"}}));
    Upload("{damaged");
    // Taken before the rows are deleted and compared after they are remade. The findings' times
    // are in it, so an index made again has to keep the since of the first one, not the moment of
    // the remaking.
    const auto before = WholeIndex();
    ASSERT_EQ(before.size(), 3u);
    server.reset();
    {
        // As a store of a server before the index, or one stopped midway.
        Store store(config);
        // Report 1 keeps its rows, which is why the next start must speak of 2 reports and not 3.
        store.Write([](Db& db) {
            db.Exec(
                "DELETE FROM report_findings WHERE report_id >= 2; DELETE FROM report_facts WHERE "
                "report_id >= 2; DELETE FROM report_index WHERE report_id >= 2");
        });
    }
    server = std::make_unique<RunningServer>(MakeSettings());
    ASSERT_TRUE(Eventually([&] { return IndexedLogged(); })) << server->Log();
    EXPECT_NE(server->Log().find("index: indexing 2 reports"), std::string::npos) << server->Log();
    EXPECT_EQ(WholeIndex(), before);

    // Another expected time zone changes what the time zone rule finds: all is remade.
    server.reset();
    // The stamp no longer matches for any of the reports, the damaged one included, hence 3 in the
    // log.
    server = std::make_unique<RunningServer>(MakeSettings("GMT Standard Time"));
    ASSERT_TRUE(Eventually([&] { return IndexedLogged(); })) << server->Log();
    EXPECT_NE(server->Log().find("index: indexing 3 reports"), std::string::npos);
    const auto after = FindingsOf(Reports(), 1);
    EXPECT_TRUE(after.empty()) << "LAPTOP-1 is in the expected zone now";
    // This report has the default W. Europe zone and HomeNet: the zone is wrong now that GMT is
    // expected, and the network was wrong before.
    const auto second = FindingsOf(Reports(), 2);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].key, "wrong-time-zone");
    EXPECT_EQ(IndexOfReport(Reports(), 3)->state, static_cast<int>(DocumentState::Damaged));

    // Up to date: a further start indexes nothing.
    server.reset();
    server = std::make_unique<RunningServer>(MakeSettings("GMT Standard Time"));
    // A builder of the test's own, with the server's rules, gives a count to check, where a log
    // without the line could also mean that the indexing had not started yet.
    IndexBuilder builder(Reports(), {kIndexVersion, "GMT Standard Time"},
                         [](const std::string&) {});
    EXPECT_EQ(builder.RunPass(), 0);
}

TEST_P(IndexTest, ANewIndexVersionRemakesEveryReportsIndex) {
    Upload(Document({{"TimeZone", "GMT Standard Time"}}));
    Upload(Document({}));
    std::vector<std::string> log;
    // Works on the running server's store with a version one higher than the server's own, so both
    // stored stamps are out of date: the first pass remakes 2, and the second finds the stamps
    // matching and makes 0.
    IndexBuilder builder(Reports(), {kIndexVersion + 1, "W. Europe Standard Time"},
                         [&](const std::string& line) { log.push_back(line); });
    EXPECT_EQ(builder.RunPass(), 2);
    EXPECT_EQ(builder.Pending(), 0);
    const std::string stamp = (IndexRules{kIndexVersion + 1, "W. Europe Standard Time"}).Stamp();
    EXPECT_EQ(IndexOfReport(Reports(), 1)->stamp, stamp);
    EXPECT_EQ(IndexOfReport(Reports(), 2)->stamp, stamp);
    EXPECT_EQ(FindingsOf(Reports(), 1).size(), 1u);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(),
              "index: indexing 2 reports (their index is missing or was made by other rules)");
    EXPECT_EQ(builder.RunPass(), 0);
}

// Every row the rules can make from a document has a key of the table, not one made from
// its text, and a short label.
MV_ON_EVERY_BACKEND(IndexTest);

TEST(FindingKeys, EveryRowOfTheRulesHasAKnownKeyAndAShortLabel) {
    // The keys are listed in the order of the findings, with none left out. What a pair gives
    // depends on the others: IsAdmin 0 is a finding on the standard user's laptop but not on the
    // spare one, and a connected VPN gives kaspersky-vpn in place of vpn-connected where Kaspersky
    // is enabled.
    const struct {
        const char* laptop;
        std::map<std::string, std::string> changed;
        std::vector<std::string> keys;
    } cases[] = {
        {"a virtual machine",
         {{"System", R"({"SystemManufacturer":"VMware, Inc."})"}},
         {"virtual-computer"}},
        {"Schoolyear stopped, a standard user",
         {{"SchoolyearStatus", "stopped"}, {"IsAdmin", "0"}},
         {"not-administrator", "schoolyear-not-working"}},
        {"at home with a VPN",
         {{"TimeZone", "GMT Standard Time"}, {"SSID", "HomeNet"}, {"IsVPNConnected", "1"}},
         {"wrong-time-zone", "not-on-eduroam", "vpn-connected"}},
        {"a spare laptop, not synced, without a location",
         {{"Location", ""}, {"SSID", "Guest"}, {"IsAdmin", "0"}, {"IsElevated", "1"}},
         {"not-on-kvx-wifi", "not-synced", "no-location"}},
        {"Kaspersky with its VPN",
         {{"VirusScanner", R"({"Kaspersky Endpoint Security ":{"enabled":"true"}})"},
          {"IsVPNConnected", "1"},
          {"SchoolyearReachable", "0"}},
         {"kaspersky", "kaspersky-vpn"}},
        {"Kaspersky switched off",
         {{"VirusScanner", R"({"Kaspersky Endpoint Security ":{"up-to-date":"true"}})"}},
         {"kaspersky-inactive"}},
    };
    const IndexRules rules{kIndexVersion, "W. Europe Standard Time"};
    const auto known = KnownFindings();
    Report report;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.laptop);
        const IndexedReport index =
            IndexOf(ViewOfReport(report, Document(c.changed), rules.expectedTimeZone), rules);
        std::vector<std::string> keys;
        for (const IndexedFinding& f : index.findings) {
            keys.push_back(f.key);
            EXPECT_TRUE(std::any_of(known.begin(), known.end(),
                                    [&](const auto& k) { return k.first == f.key; }));
            EXPECT_LT(FindingLabel(f.key, f.text).size(), 30u);
        }
        EXPECT_EQ(keys, c.keys);
    }
    // A row no entry knows: a key of its rule and its text, the same each time, and the
    // start of its text as its label.
    EXPECT_EQ(FindingKey("network", "A new row."), FindingKey("network", "A new row."));
    EXPECT_NE(FindingKey("network", "A new row."), FindingKey("network", "Another new row."));
    EXPECT_TRUE(FindingKey("network", "A new row.").starts_with("network-"));
    EXPECT_EQ(FindingLabel("network-0", "A new row."), "A new row.");
    // 100 letters are cut to 48 and an ellipsis, while the 10 characters of the row above stay
    // whole.
    EXPECT_EQ(FindingLabel("network-0", std::string(100, 'x')), std::string(48, 'x') + "\u2026");
}

}  // namespace
}  // namespace mv::server::test
