/*
 * Turns a report's evaluated view into rows that can be searched, and stores them. IndexOf maps
 * the view's rows and facts to stable keys through two fixed tables, without touching the
 * database. WriteIndex then replaces the report's rows in report_index, report_findings and
 * report_facts, and carries over from the same computer's previous readable report how long a
 * finding has been seen or the laptop has been clean. That history is read from rows written
 * earlier, so reports have to be indexed in ascending id order for it to come out right.
 */
#include "findings_index.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "html.h"
#include "sql.h"

namespace mv::server {

namespace {

// Each statement has IF NOT EXISTS, so running it again on a filled database changes nothing; for
// the same reason an edited column here does not reach a table that already exists. The reports
// and logins tables must be there first, as the last two indexes are built on them. The columns
// are NOT NULL: a missing value is stored as an empty string.
constexpr const char* kIndexSchema = R"sql(
CREATE TABLE IF NOT EXISTS report_index (
    report_id INTEGER PRIMARY KEY REFERENCES reports(id),
    stamp TEXT NOT NULL, state INTEGER NOT NULL, problem TEXT NOT NULL,
    received TEXT NOT NULL, computer TEXT NOT NULL, location TEXT NOT NULL,
    spare INTEGER NOT NULL, windows TEXT NOT NULL,
    clean_since TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS report_index_by_computer ON report_index(computer, report_id);
CREATE INDEX IF NOT EXISTS report_index_by_received ON report_index(received, state, computer);
CREATE TABLE IF NOT EXISTS report_findings (
    report_id INTEGER NOT NULL REFERENCES reports(id), position INTEGER NOT NULL,
    rule TEXT NOT NULL, finding TEXT NOT NULL, page_key TEXT NOT NULL, text TEXT NOT NULL,
    since TEXT NOT NULL, since_report INTEGER NOT NULL,
    received TEXT NOT NULL, computer TEXT NOT NULL,
    PRIMARY KEY (report_id, position));
CREATE INDEX IF NOT EXISTS report_findings_by_finding ON report_findings(finding, report_id);
-- The report's time and computer again: a period's findings per laptop from this alone.
CREATE INDEX IF NOT EXISTS report_findings_by_received
    ON report_findings(received, finding, computer, report_id);
CREATE TABLE IF NOT EXISTS report_facts (
    report_id INTEGER NOT NULL REFERENCES reports(id), key TEXT NOT NULL, value TEXT NOT NULL,
    PRIMARY KEY (report_id, key));
CREATE INDEX IF NOT EXISTS reports_by_received ON reports(received);
CREATE INDEX IF NOT EXISTS logins_by_computer ON logins(computer_name, id);
)sql";

// The findings the rules make, by the rule and the start of the row's text; the first
// entry that fits names the row. Keys stay when texts are reworded; a new row gets an
// entry here and a raised kIndexVersion.
struct FindingKind {
    // An empty textStart fits whatever text the rule gives, so such an entry must come after the
    // more specific ones of its rule.
    std::string_view rule, textStart, key, label;
};
// The order counts: the inactive Kaspersky text also starts with "The Kaspersky virusscanner", so
// its longer entry has to stand before the short one or it would be filed as "kaspersky".
constexpr FindingKind kFindings[] = {
    {"schoolyear", "This is a virtual computer", "virtual-computer", "Virtual computer"},
    {"schoolyear", "You are not an administrator", "not-administrator", "Not administrator"},
    {"schoolyear", "There is an updated version", "schoolyear-update", "Schoolyear update"},
    {"schoolyear", "Schoolyear is not working", "schoolyear-not-working", "Schoolyear not working"},
    {"timezone", "", "wrong-time-zone", "Wrong time zone"},
    {"network", "The spare computers", "not-on-kvx-wifi", "Not on KVX WiFi"},
    {"network", "For taking an exam", "not-on-eduroam", "Not on eduroam"},
    {"vpn", "", "vpn-connected", "VPN connected"},
    {"virusscanner", "The Kaspersky VPN", "kaspersky-vpn", "Kaspersky VPN"},
    {"virusscanner", "The Kaspersky virusscanner is known to block Schoolyear but is not active",
     "kaspersky-inactive", "Kaspersky (inactive)"},
    {"virusscanner", "The Kaspersky virusscanner", "kaspersky", "Kaspersky"},
    {"intune-connection", "", "not-synced", "Not synced"},
    {"location", "", "no-location", "No location"},
};

// The facts of the report page, by their labels there.
struct FactKind {
    std::string_view label, key;
};
// Labels are compared exactly, so one that is reworded on the page drops out of the index until it
// is changed here too.
constexpr FactKind kFacts[] = {
    {"Computer", "computer"},
    {"User rights", "user-rights"},
    {"Windows", "windows"},
    {"Schoolyear service", "schoolyear-service"},
    {"WiFi network (SSID)", "wifi-network"},
    {"Network connection", "network-connection"},
    {"VPN", "vpn"},
    {"Antivirus", "antivirus"},
    {"Location", "location"},
    {"Time zone", "time-zone"},
    {"Program version", "program-version"},
    {"Time of the run", "run-time"},
    {"Uploaded (UTC)", "uploaded"},
};

// Long enough for a list, short enough for a phone.
constexpr std::size_t kLabelBytes = 48;

// 32-bit FNV-1a. Its result ends up in stored finding keys, so a change here would cut findings
// off from their earlier rows.
std::uint32_t Fnv1a(std::string_view text) {
    std::uint32_t hash = 2166136261u;
    for (const char c : text) {
        // Without the cast a byte above 0x7F could be sign-extended and flip the upper bits as
        // well, giving other keys where char is signed.
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

// The first fact with this label wins; an absent one gives an empty string.
std::string FactOf(const StudentView& view, std::string_view label) {
    for (const auto& [name, value] : view.facts) {
        if (name == label)
            return value;
    }
    return {};
}

}  // namespace

// For example version 3 and time zone "UTC" give "3|UTC"; a change of either makes the stamps
// stored earlier differ.
std::string IndexRules::Stamp() const {
    return std::to_string(version) + "|" + expectedTimeZone;
}

// A text that no entry fits still gets a repeatable key from its hash, but any rewording then
// makes it a different finding.
std::string FindingKey(std::string_view rule, std::string_view text) {
    for (const FindingKind& kind : kFindings) {
        if (kind.rule == rule && text.starts_with(kind.textStart))
            return std::string(kind.key);
    }
    // Eight hex digits and the terminating zero.
    char hash[9];
    std::snprintf(hash, sizeof hash, "%08x", static_cast<unsigned>(Fnv1a(text)));
    return (rule.empty() ? std::string("row") : std::string(rule)) + "-" + hash;
}

// The text matters only for a key outside the table, such as a hashed one.
std::string FindingLabel(std::string_view key, std::string_view text) {
    for (const FindingKind& kind : kFindings) {
        if (kind.key == key)
            return std::string(kind.label);
    }
    if (text.size() <= kLabelBytes)
        return std::string(text);
    // The cut must not split a UTF-8 character, so it moves back while the first byte left out is
    // a continuation byte (10xxxxxx). With a two-byte character at bytes 47 and 48, it goes from
    // 48 to 47 and the whole character is dropped.
    std::size_t at = kLabelBytes;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        --at;
    return std::string(text.substr(0, at)) + "\u2026";
}

// The views point into the constant table, so they stay valid after the vector is gone.
std::vector<std::pair<std::string_view, std::string_view>> KnownFindings() {
    std::vector<std::pair<std::string_view, std::string_view>> out;
    for (const FindingKind& kind : kFindings)
        out.emplace_back(kind.key, kind.label);
    return out;
}

std::string_view FactKey(std::string_view label) {
    for (const FactKind& kind : kFacts) {
        if (kind.label == label)
            return kind.key;
    }
    return {};
}

std::string LocationLabel(bool spare, const std::string& location) {
    if (!spare)
        return "(not a spare laptop)";
    return location.empty() ? "(not registered)" : location;
}

IndexedReport IndexOf(const StudentView& view, const IndexRules& rules) {
    IndexedReport out;
    out.stamp = rules.Stamp();
    out.state = view.state;
    out.problem = view.problem;
    out.computer = FactOf(view, "Computer");
    out.windows = FactOf(view, "Windows");
    out.spare = view.spares;
    // Kept only for spares, so a location in the view of another laptop never reaches the index.
    out.location = view.spares ? view.location : std::string();
    for (const SeenRow& row : view.rows)
        out.findings.push_back({row.rule, FindingKey(row.rule, row.text), row.pageKey, row.text});
    // Facts whose label has no key are left out.
    for (const auto& [label, value] : view.facts) {
        const std::string_view key = FactKey(label);
        if (!key.empty())
            out.facts.emplace_back(std::string(key), value);
    }
    return out;
}

void CreateIndexSchema(Db& db) {
    db.Exec(kIndexSchema);
}

// Starts no transaction itself: the deletes and inserts stand or fall together only inside one the
// caller has open. Clearing the old rows first lets a report be indexed again without clashing on
// its primary keys.
void WriteIndex(Db& db, std::int64_t id, const std::string& received, const IndexedReport& index) {
    Statement(db, "DELETE FROM report_findings WHERE report_id = ?").Bind(1, id).Step();
    Statement(db, "DELETE FROM report_facts WHERE report_id = ?").Bind(1, id).Step();
    Statement(db, "DELETE FROM report_index WHERE report_id = ?").Bind(1, id).Step();
    const bool read = index.state == DocumentState::Read;
    // The same laptop's previous report that the rules could read: a finding it had too
    // has been seen since that one's "since"; a clean report after one with findings is
    // when the laptop was fixed.
    std::int64_t previous = 0;
    std::string previousCleanSince;
    bool previousClean = false;
    if (read && !index.computer.empty()) {
        Statement p(db,
                    "SELECT i.report_id, i.clean_since, NOT EXISTS (SELECT 1 FROM report_findings "
                    "f WHERE f.report_id = i.report_id) FROM report_index i WHERE i.computer = ? "
                    "AND i.state = 0 AND i.report_id < ? ORDER BY i.report_id DESC LIMIT 1");
        // Only lower ids count, so indexing an old report again compares it with the one before it
        // and not with the newest.
        p.Bind(1, index.computer).Bind(2, id);
        if (p.Step()) {
            previous = p.Int(0);
            previousCleanSince = p.Text(1);
            previousClean = p.Int(2) != 0;
        }
    }
    std::string cleanSince;
    // With findings in report 5 and none in 6 and 7, report 6 stores its own time and 7 takes that
    // over. A laptop whose reports were clean from the first keeps an empty value, as nothing was
    // fixed.
    if (read && index.findings.empty() && previous != 0)
        cleanSince = previousClean ? previousCleanSince : received;
    Statement row(db,
                  "INSERT INTO report_index (report_id, stamp, state, problem, "
                  "received, computer, location, spare, windows, clean_since) VALUES "
                  "(?,?,?,?,?,?,?,?,?,?)");
    // The state is stored as the enum's number, so renumbering DocumentState would change the
    // meaning of existing rows.
    row.Bind(1, id).Bind(2, index.stamp).Bind(3, static_cast<std::int64_t>(index.state));
    row.Bind(4, index.problem).Bind(5, received).Bind(6, index.computer).Bind(7, index.location);
    row.Bind(8, std::int64_t{index.spare ? 1 : 0}).Bind(9, index.windows).Bind(10, cleanSince);
    row.Step();

    // Looked up by key and not by text, so a reworded finding keeps its history; LIMIT 1 covers a
    // key that occurs twice in one report.
    Statement earlier(db,
                      "SELECT since, since_report FROM report_findings WHERE report_id = ? AND "
                      "finding = ? LIMIT 1");
    Statement finding(db,
                      "INSERT INTO report_findings (report_id, position, rule, finding, "
                      "page_key, text, since, since_report, received, computer) VALUES "
                      "(?,?,?,?,?,?,?,?,?,?)");
    std::int64_t position = 0;
    for (const IndexedFinding& f : index.findings) {
        // Seen in reports 5, 6 and 7, a finding has since_report 5 in all three; if 6 lacks it, 7
        // starts again with itself.
        std::string since = received;
        std::int64_t sinceReport = id;
        if (previous != 0) {
            earlier.Reset();
            earlier.Bind(1, previous).Bind(2, f.key);
            if (earlier.Step()) {
                since = earlier.Text(0);
                sinceReport = earlier.Int(1);
            }
        }
        finding.Reset();
        finding.Bind(1, id).Bind(2, position++).Bind(3, f.rule).Bind(4, f.key);
        finding.Bind(5, f.pageKey).Bind(6, f.text).Bind(7, since).Bind(8, sinceReport);
        finding.Bind(9, received).Bind(10, index.computer);
        finding.Step();
    }
    // A label that occurs twice in a report would break the primary key; the later value replaces
    // the earlier one instead.
    Statement fact(db,
                   "INSERT INTO report_facts (report_id, key, value) VALUES (?,?,?) ON CONFLICT "
                   "(report_id, key) DO UPDATE SET value = excluded.value");
    for (const auto& [key, value] : index.facts) {
        fact.Reset();
        fact.Bind(1, id).Bind(2, key).Bind(3, value).Step();
    }
}

}  // namespace mv::server
