/*
 * Checks the parameters of a report list request strictly and writes a finished list as JSON.
 * ReportListParamsProblem looks at the same names and forms that ReportListQueryOf reads, but
 * answers with a message where that one falls back to a default, so it has to run before it.
 * ReportListJson does no querying: it takes the rows as MakeReportList filled them and turns their
 * UTC times into local ones through IsoTime.
 */
#include "report_api.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>

#include "core/json.h"
#include "core/report_code.h"
#include "findings_index.h"
#include "overview.h"

namespace mv::server {

namespace {

bool OneOf(const std::string& value, std::initializer_list<std::string_view> allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

}  // namespace

bool IsRealDate(const std::string& text) {
    if (!IsDate(text))
        return false;
    // The form is checked first, so the fixed positions hold digits and stoi and stoul do not
    // throw. 2026-02-30 has the right form, but ok() is false for it.
    const std::chrono::year_month_day day{std::chrono::year(std::stoi(text.substr(0, 4))),
                                          std::chrono::month(std::stoul(text.substr(5, 2))),
                                          std::chrono::day(std::stoul(text.substr(8, 2)))};
    return day.ok();
}

std::optional<std::string> ReportListParamsProblem(const Params& params) {
    // A filter added to ReportListQuery needs its name here too, or the request is refused. Values
    // of q, location and windows are not checked: one that fits nothing gives an empty list.
    static constexpr std::array<std::string_view, 10> kNames{
        "q", "finding", "location", "windows", "period", "from", "to", "sort", "dir", "page"};
    for (const auto& [name, value] : params) {
        if (std::find(kNames.begin(), kNames.end(), name) == kNames.end())
            return "Unknown parameter \"" + name +
                   "\"; the list takes q, finding, location, windows, period, from, to, sort, "
                   "dir and page.";
        if (name == "period" && !OneOf(value, {"today", "week", "custom", "all"}))
            return "period must be today, week, custom or all.";
        if ((name == "from" || name == "to") && !IsRealDate(value))
            return name + " must be a date, yyyy-mm-dd.";
        if (name == "sort" && !OneOf(value, {"received", "computer", "location"}))
            return "sort must be received, computer or location.";
        if (name == "dir" && !OneOf(value, {"asc", "desc"}))
            return "dir must be asc or desc.";
        // Six digits at most, as in ReportListQueryOf, so 999999 is the highest page and its stoi
        // cannot overflow.
        if (name == "page" && (value.empty() || value.size() > 6 ||
                               value.find_first_not_of("0123456789") != std::string::npos))
            return "page must be a number from 0.";
        if (name == "finding") {
            const auto known = KnownFindings();
            if (std::none_of(known.begin(), known.end(),
                             [&](const auto& f) { return f.first == value; }))
                return "Unknown finding \"" + value + "\".";
        }
    }
    // One bound is enough: the missing side stays open.
    if (Param(params, "period") == "custom" && !HasParam(params, "from") && !HasParam(params, "to"))
        return "period=custom needs from or to.";
    return std::nullopt;
}

std::string IsoTime(const SchoolTime& zone, const std::string& utc) {
    // A text that is no time is returned here, before position 10, the space between date and
    // time, is overwritten.
    if (!SecondsOf(utc))
        return utc;
    std::string local = zone.FromUtc(utc);
    local[10] = 'T';
    // The offset is asked for by the UTC time, as a local hour can occur twice when the clocks go
    // back.
    return local + zone.OffsetText(utc);
}

std::string ReportListJson(const ReportList& list, const SchoolTime& zone) {
    json::Value reports = json::Value::array();
    for (const ListedReport& l : list.rows) {
        json::Value findings = json::Value::array();
        for (std::size_t i = 0; i < l.findings.size(); ++i)
            findings.push(json::Value::object()
                              .add("key", i < l.findingKeys.size() ? l.findingKeys[i] : "")
                              .add("label", l.findings[i]));
        reports.push(json::Value::object()
                         .add("report", l.report.id)
                         .add("code", DisplayReportCode(l.report.reportCode))
                         .add("received", IsoTime(zone, l.report.received))
                         .add("computer", l.report.computerName)
                         .add("sender", l.report.sender)
                         .add("location", l.location)
                         .add("handedIn", l.report.handedIn)
                         .add("documentRead", !l.unreadable)
                         .add("findings", std::move(findings))
                         .add("description", l.report.description));
    }
    return json::serialize(json::Value::object()
                               .add("timeZone", zone.Name())
                               .add("total", list.total)
                               .add("first", list.first)
                               .add("perPage", kReportsPerPage)
                               .add("reports", std::move(reports)));
}

}  // namespace mv::server
