// The overview of a period for staff: how many reports came, which findings hit how many
// laptops (and which ones), the same per location and per Windows version, the reports
// whose rules could not be applied, and the spare laptops with their last login
// registration. Exported as CSV and JSON as well.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "school_time.h"
#include "sql.h"
#include "store.h"

namespace mv::server {

struct Laptop {
    std::int64_t report = 0;  // the newest report of the laptop with the finding
    std::string computer;
    std::string code;       // that report's code, "K7QM-4ZP2"; empty for older programs
    bool handedIn = false;  // that report came on a file the student handed in
};

struct Finding {
    std::string page, text;
    std::vector<Laptop> laptops;  // one entry per computer
    std::string key;              // the finding's stable key
};

struct Overview {
    std::string from, to;      // "yyyy-mm-dd", inclusive, days of the school's time zone
    std::string zone = "UTC";  // its name
    int reports = 0;
    // Reports the index has still to take in (after an upgrade, say): the counts leave
    // them out until then.
    std::int64_t unindexed = 0;
    std::vector<Finding> findings;  // the most laptops first
    // Laptops each, by their newest report of the period.
    std::vector<std::pair<std::string, int>> byLocation, byWindows;
    std::vector<std::pair<std::int64_t, std::string>> unreadable;  // report, why
    struct Spare {
        std::string computer, registered, location, user;
    };
    std::vector<Spare> spares;  // by computer name
};

// True for "yyyy-mm-dd".
bool IsDate(const std::string& text);

// Thrown when an overview is not made by its deadline.
class OverviewTooSlow : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Made from the index of the reports, whatever their number; the days are those of the
// school's `zone`. Throws OverviewTooSlow when `deadline` passes before it is made.
Overview MakeOverview(
    Store& store, const std::string& from, const std::string& to,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max(),
    const SchoolTime& zone = {});

// Runs `query` on `db`; past `deadline` the query is interrupted and OverviewTooSlow thrown.
void UnderDeadline(Db& db, std::chrono::steady_clock::time_point deadline,
                   const std::function<void()>& query);

// One line per laptop and finding: from, to, page, finding, computer, report, code,
// handed_in (1 or 0); a cell that a spreadsheet would take for a formula gets a leading "'".
std::string OverviewCsv(const Overview& overview);
std::string OverviewJson(const Overview& overview);

}  // namespace mv::server
