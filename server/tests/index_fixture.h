// Reports with their index, stored as an upload stores them but without their files, for
// the tests of what the staff pages count and list.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "findings_index.h"
#include "sql.h"
#include "store.h"

namespace mv::server::test {

inline const IndexedFinding kWrongZone{"timezone", "wrong-time-zone", "timezone", "Wrong zone."};
inline const IndexedFinding kNotOnEduroam{"network", "not-on-eduroam", "", "Not on eduroam."};

inline IndexedReport Indexed(const std::string& computer, const std::string& windows,
                             std::vector<IndexedFinding> findings,
                             const std::string& location = "-") {
    IndexedReport index;
    index.stamp = IndexRules{kIndexVersion, "W. Europe Standard Time"}.Stamp();
    index.computer = computer;
    index.windows = windows;
    index.spare = location != "-";
    index.location = index.spare ? location : "";
    index.findings = std::move(findings);
    return index;
}

inline IndexedReport Damaged(const std::string& computer) {
    IndexedReport index = Indexed(computer, "", {});
    index.state = DocumentState::Damaged;
    index.problem = "The diagnose document is damaged: cut off";
    return index;
}

// Stores reports as they are stored on arrival, without their files, in one transaction.
inline void Add(Store& store, const std::vector<std::pair<std::string, IndexedReport>>& reports) {
    store.Write([&](Db& db) {
        for (const auto& [received, index] : reports) {
            Statement s(db,
                        "INSERT INTO reports (received, channel, client_address, user_agent, "
                        "program_version, computer_name, client_time, sender, description, "
                        "folder) VALUES (?, 'morvane', '127.0.0.1', '', '1.0.21.3', ?, '', '', '', "
                        "'f' || (SELECT count(*) FROM reports)) RETURNING id");
            WriteIndex(db, s.Bind(1, received).Bind(2, index.computer).StepForId(), received,
                       index);
        }
    });
}

}  // namespace mv::server::test
