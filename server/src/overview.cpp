#include "overview.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/json.h"
#include "core/report_code.h"
#include "html.h"
#include "insight.h"

namespace mv::server {

namespace {

std::string Fact(const StudentView& view, std::string_view label) {
    for (const auto& [name, value] : view.facts) {
        if (name == label)
            return value;
    }
    return {};
}

std::vector<std::pair<std::string, int>> Counted(
    const std::map<std::string, std::set<std::string>>& laptops) {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& [key, computers] : laptops)
        out.emplace_back(key.empty() ? "(unknown)" : key, static_cast<int>(computers.size()));
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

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

bool IsDate(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9'))
            return false;
    }
    return true;
}

Overview MakeOverview(Store& store, const std::string& from, const std::string& to,
                      const std::string& expectedTimeZone,
                      std::chrono::steady_clock::time_point deadline) {
    Overview out;
    out.from = from;
    out.to = to;
    const auto ids =
        store.ReportIdsBetween(from + " 00:00:00", to + " 23:59:59", kMaxOverviewReports + 1);
    out.cut = ids.size() > static_cast<std::size_t>(kMaxOverviewReports);
    std::map<std::pair<std::string, std::string>, std::size_t> findingAt;
    std::map<std::string, std::set<std::string>> byLocation, byWindows;
    for (std::size_t i = 0; i < ids.size() && i < static_cast<std::size_t>(kMaxOverviewReports);
         ++i) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw OverviewTooSlow("the overview was not made in time");
        const auto report = store.FindReport(ids[i]);
        if (!report)
            continue;
        ++out.reports;
        const StudentView view =
            ViewOfReport(*report, ReadDiagnoseDocument(store.ReportFolder(*report), report->files),
                         expectedTimeZone);
        if (!view.problem.empty()) {
            out.unreadable.emplace_back(report->id, view.problem);
            continue;
        }
        const std::string computer = Fact(view, "Computer");
        byLocation[view.spares ? Fact(view, "Location") : "(not a spare laptop)"].insert(computer);
        byWindows[Fact(view, "Windows")].insert(computer);
        for (const SeenRow& row : view.rows) {
            const auto key = std::make_pair(row.page, row.text);
            auto [at, added] = findingAt.emplace(key, out.findings.size());
            if (added)
                out.findings.push_back({row.page, row.text, {}});
            auto& laptops = out.findings[at->second].laptops;
            // Newest first: the first report seen of a laptop is its newest.
            if (std::none_of(laptops.begin(), laptops.end(),
                             [&](const Laptop& l) { return l.computer == computer; }))
                laptops.push_back({report->id, computer, DisplayReportCode(report->reportCode)});
        }
    }
    std::stable_sort(
        out.findings.begin(), out.findings.end(),
        [](const Finding& a, const Finding& b) { return a.laptops.size() > b.laptops.size(); });
    out.byLocation = Counted(byLocation);
    out.byWindows = Counted(byWindows);
    // The spare laptops: the newest login registration of each.
    std::map<std::string, Overview::Spare> spares;
    for (const Login& login : store.Logins(kMaxOverviewReports, 0))
        spares.emplace(login.computerName,
                       Overview::Spare{login.computerName, login.date + " " + login.time,
                                       login.location, login.user});
    for (auto& [name, spare] : spares)
        out.spares.push_back(std::move(spare));
    return out;
}

std::string OverviewCsv(const Overview& o) {
    std::string out = "from,to,page,finding,computer,report,code\r\n";
    for (const Finding& f : o.findings) {
        for (const Laptop& l : f.laptops)
            out += CsvCell(o.from) + "," + CsvCell(o.to) + "," + CsvCell(f.page) + "," +
                   CsvCell(f.text) + "," + CsvCell(l.computer) + "," + std::to_string(l.report) +
                   "," + CsvCell(l.code) + "\r\n";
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
                             .add("code", l.code));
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
                               .add("incomplete", o.cut)
                               .add("findings", std::move(findings))
                               .add("byLocation", counts(o.byLocation))
                               .add("byWindows", counts(o.byWindows))
                               .add("unreadable", std::move(unreadable))
                               .add("spares", std::move(spares)));
}

}  // namespace mv::server
