// "Laptops now": the page staff open on an exam day. One line per computer, from its
// latest report: its open findings and since when each has been seen (without a break
// in that laptop's reports up to the latest), its location, Windows version and when it
// was last seen; a laptop whose latest report is clean says since when it is fixed.
// Filtered by finding, location, Windows version and spare or not, sorted by any column,
// with the counts on top. Made from the index of the reports.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "insight.h"
#include "school_time.h"
#include "store.h"

namespace mv::server {

struct LaptopFinding {
    std::string key, label, text;
    std::string since;  // UTC, "yyyy-mm-dd hh:mm:ss"
};

struct LaptopLine {
    std::int64_t report = 0;  // the latest
    std::string computer, lastSeen, code;
    DocumentState state = DocumentState::Read;
    bool spare = false;
    std::string location;  // as listed: LocationLabel
    std::string windows;
    // A clean latest report after reports with findings: since when; empty otherwise.
    std::string fixedSince;
    std::vector<LaptopFinding> findings;
};

// What the page is asked for: the query's values, each checked (an unknown value is the
// default).
struct LaptopsQuery {
    std::string finding;      // a finding's key; empty: all
    std::string location;     // as listed; empty: all
    std::string windows;      // empty: all
    std::string spare;        // "yes", "no"; empty: all
    std::string seen = "30";  // "today", "7", "30" (days) or "all"
    std::string sort =
        "computer";  // "computer", "findings", "since", "location", "windows", "seen"
    bool descending = false;
    int page = 0;
};

LaptopsQuery LaptopsQueryOf(const std::vector<std::pair<std::string, std::string>>& params);

struct LaptopsNow {
    // Counts over every laptop seen in the period asked for, before the other filters.
    std::size_t laptops = 0, withFindings = 0, fixed = 0, clean = 0, unreadable = 0;
    struct Count {
        std::string key, label;
        std::size_t laptops = 0;
    };
    std::vector<Count> findings;                  // the most laptops first
    std::vector<std::string> locations, windows;  // to choose from, sorted
    std::size_t matching = 0;                     // after the filters
    std::size_t first = 0;                        // the position of lines[0] among them
    std::vector<LaptopLine> lines;                // this page of them
};

inline constexpr std::size_t kLaptopsPerPage = 100;

// `now` is UTC "yyyy-mm-dd hh:mm:ss"; "today" is the day of the school's `zone`. Throws
// OverviewTooSlow past `deadline`.
LaptopsNow MakeLaptopsNow(
    Store& store, const LaptopsQuery& query, const std::string& now,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max(),
    const SchoolTime& zone = {});

// Times are shown in the school's `zone`, named in the headings.
std::string LaptopsPage(const LaptopsNow& laptops, const LaptopsQuery& query,
                        const std::string& csrf, const SchoolTime& zone = {});

// "6,019"
std::string CountText(std::size_t n);

}  // namespace mv::server
