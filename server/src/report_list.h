// The list of reports for triage: each with its code, time, computer, location, sender,
// findings as short labels and the first words of its description; filtered by period,
// finding, location and a text that searches the computer, the sender, the report code
// and the description; sorted; 50 a page with "1–50 of 6,019". Made from the index.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "school_time.h"
#include "store.h"

namespace mv::server {

struct ReportListQuery {
    std::string q;                  // searched text; empty: all
    std::string finding;            // a finding's key
    std::string location;           // as listed (LocationLabel)
    std::string windows;            // the Windows version as the index has it
    std::string period = "all";     // "today", "week" (the last 7 days), "custom", "all"
    std::string from, to;           // "yyyy-mm-dd", the school's days, for "custom"
    std::string sort = "received";  // "received", "computer", "location"
    bool ascending = false;
    int page = 0;
};

// Each value checked; an unknown one is the default.
ReportListQuery ReportListQueryOf(const std::vector<std::pair<std::string, std::string>>& params);

struct ListedReport {
    Report report;  // its description cut to its first words
    std::string location;
    bool unreadable = false;
    std::vector<std::string> findings;     // short labels
    std::vector<std::string> findingKeys;  // the same findings' stable keys
};

struct ReportList {
    std::int64_t total = 0;  // matching the filters
    std::int64_t first = 0;  // the position of rows[0] among them
    std::vector<ListedReport> rows;
    std::vector<std::string> locations;  // to choose from
};

inline constexpr int kReportsPerPage = 50;

// `now` is UTC "yyyy-mm-dd hh:mm:ss". Throws OverviewTooSlow past `deadline`.
ReportList MakeReportList(
    Store& store, const ReportListQuery& query, const std::string& now, const SchoolTime& zone,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

std::string ReportListPage(const ReportList& list, const ReportListQuery& query,
                           const std::string& csrf, const SchoolTime& zone);

}  // namespace mv::server
