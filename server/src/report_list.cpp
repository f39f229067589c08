/*
 * Turns request parameters into a checked ReportListQuery, runs it against the report index, and
 * renders the result as an HTML table. ReportListQueryOf comes first; MakeReportList then fetches
 * the count, one page of rows and the locations to choose from; ReportListPage needs that list
 * together with the query it was made from, since its sort and page links are that query with one
 * thing changed. Link writes the parameter names that ReportListQueryOf reads, so a new filter has
 * to be added to both, and to the SQL condition and its bindings.
 */
#include "report_list.h"

#include <algorithm>

#include "core/report_code.h"
#include "findings_index.h"
#include "hand_in.h"
#include "html.h"
#include "laptops_page.h"
#include "overview.h"
#include "sql.h"
#include "url.h"

namespace mv::server {

namespace {

using html::Escape;
using html::Options;

// The first words of a description: enough to tell reports apart in a list.
constexpr std::size_t kExcerptBytes = 120;

// For LIKE with ESCAPE '\': the text matches literally.
std::string LikePattern(std::string_view text) {
    // "50%" becomes "%50\%%": the outer signs match any text around it, the escaped one only
    // itself. The backslash is escaped too, or it would take away the meaning of the character
    // after it.
    std::string out = "%";
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "%";
}

// The period's first and last stored (UTC) times; empty for no bound.
std::pair<std::string, std::string> Bounds(const ReportListQuery& q, const std::string& now,
                                           const SchoolTime& zone) {
    // The day starts at local midnight. At +01:00, "2026-12-15 23:30:00" UTC is already the 16th,
    // so the bound is "2026-12-15 23:00:00".
    if (q.period == "today")
        return {zone.ToUtc(zone.FromUtc(now).substr(0, 10) + " 00:00:00"), ""};
    if (q.period == "week") {
        // Seven times 24 hours back from now, not from a midnight; a `now` that cannot be read
        // gives no bound.
        const auto seconds = SecondsOf(now);
        return {seconds ? TextOf(*seconds - 7 * 86400) : std::string(), ""};
    }
    if (q.period != "custom")
        return {};
    std::string first, last;
    if (!q.from.empty())
        first = zone.ToUtc(q.from + " 00:00:00");
    // The end is one second before the next local midnight. For 2026-12-16 at +01:00 that midnight
    // is 23:00:00 UTC, so the last time is "2026-12-16 22:59:59". The day is added before the
    // change to UTC, so days of 23 or 25 hours come out right.
    if (const auto day = SecondsOf(q.to + " 00:00:00"))
        last = TextOf(*SecondsOf(zone.ToUtc(TextOf(*day + 86400))) - 1);
    return {first, last};
}

// Whatever the request says, only these reach the SQL.
const char* OrderBy(const ReportListQuery& q) {
    // The id as second key gives equal names a fixed order; without it a report could show up on
    // two pages or on none.
    if (q.sort == "computer")
        return q.ascending ? "r.computer_name ASC, r.id DESC" : "r.computer_name DESC, r.id DESC";
    if (q.sort == "location")
        return q.ascending ? "location ASC, r.id DESC" : "location DESC, r.id DESC";
    // Sorting by "received" goes by id, which is unique and needs no second key.
    return q.ascending ? "r.id ASC" : "r.id DESC";
}

std::string Excerpt(const std::string& text) {
    std::string flat;
    // One space for each line break or tab, so the byte count stays the same.
    for (const char c : text)
        flat += (c == '\r' || c == '\n' || c == '\t') ? ' ' : c;
    if (flat.size() <= kExcerptBytes)
        return flat;
    // Cuts at the last space up to byte 120. When that lies before byte 60, as with one very long
    // word, the cut is made at 120 itself.
    std::size_t at = flat.rfind(' ', kExcerptBytes);
    if (at == std::string::npos || at < kExcerptBytes / 2)
        at = kExcerptBytes;
    // Bytes of the form 10xxxxxx continue a UTF-8 character. If a two-byte letter fills bytes 119
    // and 120, the cut moves back to 119 and leaves the whole letter out.
    while (at > 0 && (static_cast<unsigned char>(flat[at]) & 0xC0) == 0x80)
        --at;
    return flat.substr(0, at) + " \u2026";
}

// The address of the list for `q` after `change`, which works on a copy, so the caller's query
// stays as it is. Values equal to the default are left out, as ReportListQueryOf puts them back;
// from and to go along only with a custom period.
template <typename Change>
std::string Link(ReportListQuery q, Change change) {
    change(q);
    Params params;
    AddIf(params, !q.q.empty(), "q", q.q);
    AddIf(params, !q.finding.empty(), "finding", q.finding);
    AddIf(params, !q.location.empty(), "location", q.location);
    AddIf(params, !q.windows.empty(), "windows", q.windows);
    AddIf(params, q.period != "all", "period", q.period);
    AddIf(params, q.period == "custom" && !q.from.empty(), "from", q.from);
    AddIf(params, q.period == "custom" && !q.to.empty(), "to", q.to);
    AddIf(params, q.sort != "received", "sort", q.sort);
    AddIf(params, q.ascending, "dir", "asc");
    AddIf(params, q.page > 0, "page", std::to_string(q.page));
    return "/staff/reports" + QueryString(params);
}

}  // namespace

ReportListQuery ReportListQueryOf(const std::vector<std::pair<std::string, std::string>>& params) {
    ReportListQuery q;
    q.q = Param(params, "q");
    q.finding = Param(params, "finding");
    q.location = Param(params, "location");
    q.windows = Param(params, "windows");
    // "all" is not tested for, being the default that any other value leaves in place; the same
    // goes for "received" below.
    if (const std::string period = Param(params, "period");
        period == "today" || period == "week" || period == "custom")
        q.period = period;
    if (const std::string from = Param(params, "from"); IsDate(from))
        q.from = from;
    if (const std::string to = Param(params, "to"); IsDate(to))
        q.to = to;
    if (const std::string sort = Param(params, "sort"); sort == "computer" || sort == "location")
        q.sort = sort;
    q.ascending = Param(params, "dir") == "asc";
    const std::string page = Param(params, "page");
    // Digits only and six at most, so stoi cannot throw; "1000000" or "-1" leaves page 0.
    if (!page.empty() && page.size() <= 6 &&
        page.find_first_not_of("0123456789") == std::string::npos)
        q.page = std::stoi(page);
    return q;
}

ReportList MakeReportList(Store& store, const ReportListQuery& query, const std::string& now,
                          const SchoolTime& zone, std::chrono::steady_clock::time_point deadline) {
    const auto [first, last] = Bounds(query, now, zone);
    const std::string code = CanonicalReportCode(query.q);
    // The location as lists show it, and the filters, shared by the count and the rows.
    const std::string location =
        "CASE WHEN i.spare <> 0 THEN (CASE WHEN i.location = '' THEN '(not registered)' ELSE "
        "i.location END) ELSE '(not a spare laptop)' END";
    // Each condition is off while its parameter is empty. The LEFT JOIN keeps reports that have no
    // index row: their `spare` is NULL, so the location becomes '(not a spare laptop)', while a
    // Windows filter leaves them out.
    const std::string where =
        " FROM reports r LEFT JOIN report_index i ON i.report_id = r.id WHERE (?1 = '' OR "
        "r.received >= ?1) AND (?2 = '' OR r.received <= ?2) AND (?3 = '' OR EXISTS (SELECT 1 "
        "FROM report_findings f WHERE f.report_id = r.id AND f.finding = ?3)) AND (?4 = '' OR " +
        location +
        " = ?4) AND (?5 = '' OR r.computer_name LIKE ?6 ESCAPE '\\' OR r.sender LIKE ?6 ESCAPE "
        "'\\' OR r.description LIKE ?6 ESCAPE '\\' OR r.report_code = ?7) AND (?10 = '' OR "
        "i.windows = ?10)";
    // Binds what count and rows share, so the total always belongs to the same filters as the
    // rows. Numbers 8 and 9, the limit and offset, occur in the rows query alone.
    const auto bind = [&](Statement& s) {
        s.Bind(1, first).Bind(2, last).Bind(3, query.finding).Bind(4, query.location);
        s.Bind(5, query.q).Bind(6, LikePattern(query.q));
        // Never empty, so reports without a code are not matched by it.
        s.Bind(7, code.empty() ? std::string_view("-") : std::string_view(code));
        s.Bind(10, query.windows);
    };
    ReportList out;
    store.Query([&](Db& db) {
        // The three queries share one deadline; when it passes, the exception leaves with no
        // half-filled list returned.
        UnderDeadline(db, deadline, [&] {
            Statement count(db, ("SELECT count(*)" + where).c_str());
            bind(count);
            count.Step();
            out.total = count.Int(0);
            // A page past the end starts at the total: with 120 matches page 2 starts at 100,
            // while page 5 gives 120 instead of 250 and has no rows.
            out.first =
                std::min<std::int64_t>(out.total, std::int64_t{query.page} * kReportsPerPage);
            // The findings of a report come in one column: key, character 31, text, with character
            // 30 between findings. The loop below splits at the same two. A report not yet indexed
            // gets state 0 and so does not count as unreadable.
            Statement rows(
                db, ("SELECT r.id, r.received, r.computer_name, r.sender, r.report_code, "
                     "r.handed_in, substr(r.description, 1, 400), " +
                     location +
                     " AS location, coalesce(i.state, 0), (SELECT group_concat(f.finding || "
                     "char(31) || f.text, char(30)) FROM report_findings f WHERE f.report_id = "
                     "r.id)" +
                     where + " ORDER BY " + OrderBy(query) + " LIMIT ?8 OFFSET ?9")
                        .c_str());
            bind(rows);
            rows.Bind(8, std::int64_t{kReportsPerPage}).Bind(9, out.first);
            while (rows.Step()) {
                ListedReport l;
                l.report.id = rows.Int(0);
                l.report.received = rows.Text(1);
                l.report.computerName = rows.Text(2);
                l.report.sender = rows.Text(3);
                l.report.reportCode = rows.Text(4);
                l.report.handedIn = rows.Int(5) != 0;
                // The query hands over up to 400 characters, more than the 120 bytes kept, so a
                // longer description still ends in an ellipsis.
                l.report.description = Excerpt(rows.Text(6));
                l.location = rows.Text(7);
                l.unreadable = rows.Int(8) != 0;
                const std::string findings = rows.Text(9);
                for (std::size_t at = 0; at < findings.size();) {
                    // Without a further separator the entry runs to the end of the text; `at` then
                    // lands one past it, which ends the loop.
                    const std::size_t end = std::min(findings.find('\x1e', at), findings.size());
                    const std::string one = findings.substr(at, end - at);
                    const std::size_t unit = one.find('\x1f');
                    // Key and label are pushed together, so the same position in both lists means
                    // the same finding, which ReportListJson relies on. Without a character 31 the
                    // whole entry is the key and the text is empty.
                    l.findingKeys.push_back(one.substr(0, unit));
                    l.findings.push_back(FindingLabel(
                        one.substr(0, unit),
                        unit == std::string::npos ? std::string() : one.substr(unit + 1)));
                    at = end + 1;
                }
                out.rows.push_back(std::move(l));
            }
            // The same CASE as in `location` above: the two have to stay alike, or a chosen
            // location would match no row. The filters are not applied, so the other choices stay
            // on offer.
            Statement locations(
                db,
                "SELECT DISTINCT CASE WHEN spare <> 0 THEN (CASE WHEN location = '' "
                "THEN '(not registered)' ELSE location END) ELSE '(not a spare "
                "laptop)' END AS l FROM report_index ORDER BY l");
            while (locations.Step())
                out.locations.push_back(locations.Text(0));
        });
    });
    return out;
}

std::string ReportListPage(const ReportList& list, const ReportListQuery& q,
                           const std::string& csrf, const SchoolTime& zone) {
    // The empty value of the first choice means no filter, here and for the locations.
    std::vector<std::pair<std::string, std::string>> findings{{"", "All findings"}};
    for (const auto& [key, label] : KnownFindings())
        findings.emplace_back(std::string(key), std::string(label));
    std::vector<std::pair<std::string, std::string>> locations{{"", "All locations"}};
    for (const std::string& l : list.locations)
        locations.emplace_back(l, l);
    const std::vector<std::pair<std::string, std::string>> periods{
        {"all", "All time"}, {"today", "Today"}, {"week", "This week"}, {"custom", "From - to"}};
    // The form has no page field, so a new search starts at the first page.
    std::string body =
        "<form method=\"get\" action=\"/staff/reports\"><label>Computer name, sender, report "
        "code or description <input name=\"q\" value=\"" +
        Escape(q.q) + "\"></label> <label>Period <select name=\"period\">" +
        Options(periods, q.period) +
        "</select></label> <label>From <input type=\"date\" name=\"from\" value=\"" +
        Escape(q.from) + "\"></label> <label>To <input type=\"date\" name=\"to\" value=\"" +
        Escape(q.to) + "\"></label> <label>Finding <select name=\"finding\">" +
        Options(findings, q.finding) +
        "</select></label> <label>Location <select name=\"location\">" +
        Options(locations, q.location) + "</select></label> <button>Search</button></form>";
    body += html::HandInFormHtml(csrf);
    // Also met on a page past the end; the form stays, so the search can be changed.
    if (list.rows.empty())
        return html::Page("Reports", body + "<p>No reports.</p>", csrf, "/staff/reports");
    // `first` counts from 0: with 50 before them, 50 rows read 51 to 100.
    body += "<p>" + CountText(static_cast<std::size_t>(list.first + 1)) + "\u2013" +
            CountText(static_cast<std::size_t>(list.first) + list.rows.size()) + " of " +
            CountText(static_cast<std::size_t>(list.total)) + "</p>";
    const auto sortLink = [&](const char* column, const std::string& heading) {
        const bool current = q.sort == column;
        const std::string link = Link(q, [&](ReportListQuery& l) {
            l.sort = column;
            // A click on the current column turns the order round; another column starts
            // descending. The page goes back to 0, as its old number means nothing in the new
            // order.
            l.ascending = current && !q.ascending;
            l.page = 0;
        });
        return "<th><a href=\"" + Escape(link) + "\">" + Escape(heading) + "</a>" +
               (current ? (q.ascending ? " \u2191" : " \u2193") : "") + "</th>";
    };
    body += "<table class=\"cards reports\"><tr><th>Report</th><th>Code</th>" +
            sortLink("received", "Received (" + zone.Name() + ")") +
            sortLink("computer", "Computer") + sortLink("location", "Location") +
            "<th>Sender</th><th>Findings</th><th>Description</th></tr>";
    for (const ListedReport& l : list.rows) {
        const Report& r = l.report;
        std::string code = DisplayReportCode(r.reportCode);
        // Either "K7QM-4ZP2 (handed in)" or, for a report without a code, just "handed in".
        if (r.handedIn)
            code += code.empty() ? "handed in" : " (handed in)";
        std::string labels;
        for (const std::string& f : l.findings)
            labels += (labels.empty() ? "" : ", ") + f;
        // Replaces the labels, as an empty cell would look like a report without findings.
        if (l.unreadable)
            labels = "(could not be read)";
        body += "<tr><td><a href=\"/staff/reports/" + std::to_string(r.id) + "\">" +
                std::to_string(r.id) + "</a></td><td>" + Escape(code) + "</td><td>" +
                Escape(zone.FromUtc(r.received)) + "</td><td>" + Escape(r.computerName) +
                "</td><td>" + Escape(l.location) + "</td><td>" + Escape(r.sender) + "</td><td>" +
                Escape(labels) + "</td><td>" + Escape(r.description) + "</td></tr>";
    }
    body += "</table>";
    std::string pager;
    if (q.page > 0)
        pager +=
            "<a href=\"" + Escape(Link(q, [](ReportListQuery& l) { --l.page; })) + "\">Newer</a> ";
    // On the last page 100 before it plus 20 rows equal a total of 120, so no further link is
    // shown.
    if (list.first + static_cast<std::int64_t>(list.rows.size()) < list.total)
        pager +=
            "<a href=\"" + Escape(Link(q, [](ReportListQuery& l) { ++l.page; })) + "\">Older</a>";
    if (!pager.empty())
        body += "<p>" + pager + "</p>";
    return html::Page("Reports", body, csrf, "/staff/reports");
}

}  // namespace mv::server
