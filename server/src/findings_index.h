// The index of the reports: what the rules made of each report's diagnose document,
// written in the same transaction as the report, so the staff pages count, filter and
// list with SQL and never read the documents again. Result rows and facts are kept under
// stable keys, not under the texts the pages show.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "insight.h"
#include "sql.h"
#include "store.h"

namespace mv::server {

// Raised whenever what the index holds for a report would change: a rule's rows, the
// keys below, the columns. Reports indexed under another version are indexed again.
inline constexpr int kIndexVersion = 1;

// What the index of a report depends on besides the report: the version above and the
// settings the rules read. A report indexed under another stamp is indexed again.
struct IndexRules {
    int version = kIndexVersion;
    std::string expectedTimeZone;
    std::string Stamp() const;
};

struct IndexedFinding {
    std::string rule;     // the rule that added the row: "timezone", ...
    std::string key;      // the finding's stable key: "wrong-time-zone", ...
    std::string pageKey;  // the page the row leads to: "timezone", "" for the results
    std::string text;     // the row as the student saw it
};

struct IndexedReport {
    std::string stamp;  // IndexRules::Stamp of the rules that made it
    DocumentState state = DocumentState::Read;
    std::string problem;  // why the rules could not be applied; empty when they were
    std::string computer, location, windows;
    bool spare = false;
    std::vector<IndexedFinding> findings;                    // in the order of the rows
    std::vector<std::pair<std::string, std::string>> facts;  // key, value
};

IndexedReport IndexOf(const StudentView& view, const IndexRules& rules);

// A result row's stable key: by its rule and the start of its text; a row no entry of the
// table knows gets its rule and a hash of its text.
std::string FindingKey(std::string_view rule, std::string_view text);
// The short label of a finding, for lists: the table's, else the start of `text`.
std::string FindingLabel(std::string_view key, std::string_view text);
// The known findings, key and label, in the table's order (for filters).
std::vector<std::pair<std::string_view, std::string_view>> KnownFindings();
// A fact's stable key by the label the report page shows; empty for an unknown label.
std::string_view FactKey(std::string_view label);

// The index's tables; the store calls it as it opens.
void CreateIndexSchema(Db& db);
// Writes, or writes again, the index of report `id` (received at `received`), inside the
// caller's write transaction. How long each finding has been seen comes from the same
// laptop's previous readable report, so reports are indexed in the order they arrived.
void WriteIndex(Db& db, std::int64_t id, const std::string& received, const IndexedReport& index);

// The label a location gets in lists: a spare laptop's registered location, or what
// stands for its absence.
std::string LocationLabel(bool spare, const std::string& location);

}  // namespace mv::server
