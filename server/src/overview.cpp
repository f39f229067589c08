/*
 * Gathers what the reports received between two school days say, and writes the result as CSV or
 * JSON. MakeOverview runs its queries inside one Store::Query call under one deadline and fills an
 * Overview. OverviewCsv and OverviewJson only format that struct, so they need no store. The CSV
 * holds the findings with their laptops; the JSON adds the counts, the unreadable reports and the
 * spare laptops.
 */
#include "overview.h"

#include <algorithm>
#include <map>

#include "core/json.h"
#include "core/report_code.h"
#include "findings_index.h"
#include "insight.h"
#include "sql.h"

namespace mv::server {

namespace {

// The map hands over its keys in sorted order and the stable sort keeps that order among equal
// counts. An empty key is sorted before it is renamed "(unknown)", so it comes first among its
// equals.
std::vector<std::pair<std::string, int>> Counted(const std::map<std::string, int>& laptops) {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& [key, n] : laptops)
        out.emplace_back(key.empty() ? "(unknown)" : key, n);
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

// A spreadsheet may run a cell that starts with one of these characters as a formula, so an
// apostrophe goes in front: =1+1 becomes "'=1+1". The quotes around the cell keep commas and line
// breaks inside it, and a quote in the text is doubled.
std::string CsvCell(std::string text) {
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string::npos)
        text.insert(0, "'");
    std::string out = "\"";
    for (const char c : text) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}

}  // namespace

// Checks the shape only: 2024-99-99 passes as well as 2024-05-31, so true does not mean a real
// calendar day.
bool IsDate(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9'))
            return false;
    }
    return true;
}

void UnderDeadline(Db& db, std::chrono::steady_clock::time_point deadline,
                   const std::function<void()>& query) {
    if (std::chrono::steady_clock::now() >= deadline)
        throw OverviewTooSlow("the page was not made in time");
    try {
        db.UnderDeadline(deadline, query);
    } catch (const StoreError&) {
        // An error once the deadline has passed is reported as too slow, whatever its cause; an
        // earlier one is a store failure and goes on unchanged.
        if (std::chrono::steady_clock::now() >= deadline)
            throw OverviewTooSlow("the page was not made in time");
        throw;
    }
}

Overview MakeOverview(Store& store, const std::string& from, const std::string& to,
                      std::chrono::steady_clock::time_point deadline, const SchoolTime& zone) {
    Overview out;
    out.from = from;
    out.to = to;
    out.zone = zone.Name();
    // The school's days in stored (UTC) times: to the last second before the next midnight.
    const std::string first = zone.ToUtc(from + " 00:00:00");
    // The day is added to the local date and only then turned into UTC, so a day of 23 or 25 hours
    // still ends at the right second. In a zone one hour ahead of UTC, a last day of 2024-01-10
    // has its next midnight at 23:00:00 UTC, and `last` is 22:59:59 because BETWEEN includes both
    // ends. A date SecondsOf cannot read falls back to 23:59:59, unconverted.
    const auto nextDay = SecondsOf(to + " 00:00:00");
    const std::string last =
        nextDay ? TextOf(*SecondsOf(zone.ToUtc(TextOf(*nextDay + 86400))) - 1) : to + " 23:59:59";
    store.Query([&](Db& db) {
        UnderDeadline(db, deadline, [&] {
            Statement count(db, "SELECT count(*) FROM reports WHERE received BETWEEN ? AND ?");
            count.Bind(1, first).Bind(2, last).Step();
            out.reports = static_cast<int>(count.Int(0));

            // Each finding with its laptops, each laptop by its newest report with it (and
            // the finding's page and text as that report has them).
            Statement findings(
                db,
                "SELECT n.page_key, n.text, g.computer, g.newest, r.report_code, g.finding, "
                "r.handed_in FROM "
                "(SELECT "
                "finding, computer, max(report_id) AS newest FROM report_findings WHERE received "
                "BETWEEN ? AND ? GROUP BY finding, computer) g JOIN report_findings n ON "
                "n.report_id = g.newest AND n.finding = g.finding JOIN reports r ON r.id = "
                "g.newest ORDER BY g.newest DESC");
            findings.Bind(1, first).Bind(2, last);
            // Entries are told apart by page name and text, not by the finding's key; rows that
            // share both go into one entry, which keeps the key of its newest report. The map
            // holds positions because push_back may move the entries.
            std::map<std::pair<std::string, std::string>, std::size_t> findingAt;
            while (findings.Step()) {
                const std::string page(PageName(findings.Text(0)));
                auto [at, added] =
                    findingAt.emplace(std::pair(page, findings.Text(1)), out.findings.size());
                if (added)
                    out.findings.push_back({page, findings.Text(1), {}, findings.Text(5)});
                out.findings[at->second].laptops.push_back({findings.Int(3), findings.Text(2),
                                                            DisplayReportCode(findings.Text(4)),
                                                            findings.Int(6) != 0});
            }
            // The rows came newest report first, so findings with equally many laptops stay in the
            // order of their newest report.
            std::stable_sort(out.findings.begin(), out.findings.end(),
                             [](const Finding& a, const Finding& b) {
                                 return a.laptops.size() > b.laptops.size();
                             });

            // Each computer counts once, by its newest report in the period with state 0. If
            // report 10 has state 0 and the later 12 has not, the computer is counted from 10, and
            // 12 goes into the unreadable list below.
            Statement laptops(
                db,
                "SELECT i.spare, i.location, i.windows FROM report_index i JOIN (SELECT "
                "max(report_id) AS id FROM report_index WHERE received BETWEEN ? AND ? AND state "
                "= 0 GROUP BY computer) n ON i.report_id = n.id");
            laptops.Bind(1, first).Bind(2, last);
            std::map<std::string, int> byLocation, byWindows;
            while (laptops.Step()) {
                ++byLocation[LocationLabel(laptops.Int(0) != 0, laptops.Text(1))];
                ++byWindows[laptops.Text(2)];
            }
            out.byLocation = Counted(byLocation);
            out.byWindows = Counted(byWindows);

            Statement unreadable(db,
                                 "SELECT report_id, problem FROM report_index WHERE received "
                                 "BETWEEN ? AND ? AND state <> 0 ORDER BY report_id DESC");
            unreadable.Bind(1, first).Bind(2, last);
            while (unreadable.Step())
                out.unreadable.emplace_back(unreadable.Int(0), unreadable.Text(1));

            // The spare laptops: the newest login registration of each.
            Statement spares(
                db,
                "SELECT computer_name, date, time, location, \"user\" FROM logins WHERE "
                "id IN (SELECT max(id) FROM logins GROUP BY computer_name) ORDER BY "
                "computer_name");
            // No dates are bound here: a laptop is listed even when its last registration lies
            // outside the period.
            while (spares.Step())
                out.spares.push_back({spares.Text(0), spares.Text(1) + " " + spares.Text(2),
                                      spares.Text(3), spares.Text(4)});
        });
    });
    return out;
}

// One row for each laptop of a finding, with the period repeated in each; without findings only
// the heading row is left.
std::string OverviewCsv(const Overview& o) {
    std::string out = "from,to,page,finding,computer,report,code,handed_in\r\n";
    for (const Finding& f : o.findings) {
        for (const Laptop& l : f.laptops)
            out += CsvCell(o.from) + "," + CsvCell(o.to) + "," + CsvCell(f.page) + "," +
                   CsvCell(f.text) + "," + CsvCell(l.computer) + "," + std::to_string(l.report) +
                   "," + CsvCell(l.code) + "," + (l.handedIn ? "1" : "0") + "\r\n";
    }
    return out;
}

std::string OverviewJson(const Overview& o) {
    json::Value findings = json::Value::array();
    for (const Finding& f : o.findings) {
        json::Value laptops = json::Value::array();
        for (const Laptop& l : f.laptops)
            laptops.push(json::Value::object()
                             .add("computer", l.computer)
                             .add("report", l.report)
                             .add("code", l.code)
                             .add("handedIn", l.handedIn));
        // "laptops" is the number and "computers" the list; the number is taken from `f`, so
        // moving the list out does not affect it.
        findings.push(json::Value::object()
                          .add("page", f.page)
                          .add("finding", f.text)
                          .add("laptops", static_cast<std::int64_t>(f.laptops.size()))
                          .add("computers", std::move(laptops)));
    }
    const auto counts = [](const std::vector<std::pair<std::string, int>>& list) {
        json::Value out = json::Value::array();
        for (const auto& [name, n] : list)
            out.push(json::Value::object().add("name", name).add("laptops", n));
        return out;
    };
    json::Value unreadable = json::Value::array();
    for (const auto& [id, why] : o.unreadable)
        unreadable.push(json::Value::object().add("report", id).add("problem", why));
    json::Value spares = json::Value::array();
    for (const auto& s : o.spares)
        spares.push(json::Value::object()
                        .add("computer", s.computer)
                        .add("registered", s.registered)
                        .add("location", s.location)
                        .add("user", s.user));
    return json::serialize(json::Value::object()
                               .add("from", o.from)
                               .add("to", o.to)
                               .add("reports", o.reports)
                               // Kept for readers of the earlier form, which had a cap.
                               .add("incomplete", false)
                               .add("findings", std::move(findings))
                               .add("byLocation", counts(o.byLocation))
                               .add("byWindows", counts(o.byWindows))
                               .add("unreadable", std::move(unreadable))
                               .add("spares", std::move(spares)));
}

}  // namespace mv::server
