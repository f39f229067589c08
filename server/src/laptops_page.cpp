/*
 * Builds the staff page that lists laptops by their latest report. LaptopsQueryOf turns the
 * address's parameters into a query, MakeLaptopsNow reads the lines from the index and counts,
 * filters, sorts and cuts them to one page, and LaptopsPage renders the result as HTML. Totals and
 * filter choices are taken before filtering, so they describe the whole period and not the chosen
 * selection. The query is the only state: links and the form carry it from one request to the
 * next, and Link leaves out values that equal the defaults. Times stay in UTC as stored text and
 * are turned into school time for display.
 */
#include "laptops_page.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <set>

#include "core/report_code.h"
#include "findings_index.h"
#include "html.h"
#include "overview.h"
#include "sql.h"
#include "url.h"

namespace mv::server {

namespace {

using html::Escape;

// Value is what stands in the address, label what the reader sees. Both are views, so entries must
// be made from literals or other text that outlives them.
struct Choice {
    std::string_view value, label;
};
// SeenFrom reads a value other than "today" and "all" as a number of days, so a new entry must be
// a whole number or get a branch of its own there.
constexpr Choice kSeen[] = {
    {"today", "Today"}, {"7", "Last 7 days"}, {"30", "Last 30 days"}, {"all", "All time"}};
// The empty value is an entry here, so Known accepts an absent choice, which Matches then takes as
// no filter.
constexpr Choice kSpare[] = {{"", "All laptops"}, {"yes", "Spare laptops"}, {"no", "Not spare"}};
// The columns, each with the parameter that sorts by it and its heading.
constexpr Choice kColumns[] = {{"computer", "Computer"}, {"findings", "Open findings"},
                               {"since", "Seen since"},  {"location", "Location"},
                               {"windows", "Windows"},   {"seen", "Last seen"}};

// The size is deduced from the array, so a table can grow without a change here. The match is
// exact, including case.
template <std::size_t N>
bool Known(const Choice (&choices)[N], std::string_view value) {
    return std::any_of(std::begin(choices), std::end(choices),
                       [&](const Choice& c) { return c.value == value; });
}

// The first moment of the period asked for, as stored times read (UTC); empty for all
// time. Today begins at midnight in the school's zone.
std::string SeenFrom(const std::string& seen, const std::string& now, const SchoolTime& zone) {
    // "2024-05-10 14:30:00" has 19 characters; anything shorter would break the cuts below. The
    // empty result sorts before any stored time, so the query's "received >= ?" then holds back
    // nothing.
    if (seen == "all" || now.size() < 19)
        return {};
    // The date is cut from the school's time, not from UTC. In a zone two hours ahead, 22:30 UTC
    // on 10 May is already 00:30 on 11 May, so today starts at 22:00 UTC on 10 May.
    if (seen == "today")
        return zone.ToUtc(zone.FromUtc(now).substr(0, 10) + " 00:00:00");
    std::tm t{};
    t.tm_year = std::stoi(now.substr(0, 4)) - 1900;
    t.tm_mon = std::stoi(now.substr(5, 2)) - 1;
    // The day may drop to zero or below; timegm carries it into the month before. With 7 days, 3
    // March 2023 becomes day -4 of March, which is 24 February.
    t.tm_mday = std::stoi(now.substr(8, 2)) - std::stoi(seen);
    t.tm_hour = std::stoi(now.substr(11, 2));
    t.tm_min = std::stoi(now.substr(14, 2));
    t.tm_sec = std::stoi(now.substr(17, 2));
    // Reads the fields as UTC; mktime would apply the server's own time zone and shift the limit.
    const std::time_t then = ::timegm(&t);
    std::tm utc{};
    ::gmtime_r(&then, &utc);
    char text[32];
    // The layout must equal that of the stored times: the database compares them as text, and that
    // follows time only when both have the same fields at the same width.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

// The earliest "since" of a line's findings; lines without any sort after the others.
std::string Since(const LaptopLine& l) {
    // A tilde sorts after digits in ASCII, so any real time replaces it in min. LaptopsPage tests
    // for the same mark to leave the cell empty, so the two must change together.
    std::string first = "~";
    for (const LaptopFinding& f : l.findings)
        first = std::min(first, f.since);
    return first;
}

// An empty filter lets everything through, and filters that are set must all hold. The finding
// filter asks for one matching finding among those the laptop has.
bool Matches(const LaptopLine& l, const LaptopsQuery& q) {
    if (!q.finding.empty() &&
        std::none_of(l.findings.begin(), l.findings.end(),
                     [&](const LaptopFinding& f) { return f.key == q.finding; }))
        return false;
    // Compares with the label made by LocationLabel, not the stored location, because the form
    // offers those labels as its values.
    if (!q.location.empty() && l.location != q.location)
        return false;
    if (!q.windows.empty() && l.windows != q.windows)
        return false;
    // LaptopsQueryOf lets through "", "yes" and "no" alone, so a value that is neither empty nor
    // "yes" means not spare.
    return q.spare.empty() || l.spare == (q.spare == "yes");
}

// In the order a reader expects first: names A to Z, the most findings and the longest
// standing first, the latest seen first. `descending` turns it round.
void Sort(std::vector<LaptopLine>& lines, const LaptopsQuery& q) {
    // The computer's name comes second in the pair to settle ties, so laptops at one location read
    // A to Z. A sort value without a branch, "computer" among them, orders by name.
    const auto key = [&](const LaptopLine& l) -> std::pair<std::string, std::string> {
        if (q.sort == "findings") {
            // Fewer than a million findings a laptop: a fixed width sorts as numbers do.
            char count[16];
            // Subtracting turns the order round, so that more findings sort first as text: 3
            // findings give "999997", 12 give "999987", and the latter is smaller.
            std::snprintf(count, sizeof count, "%06zu", 999999 - l.findings.size());
            return {count, l.computer};
        }
        if (q.sort == "since")
            return {Since(l), l.computer};
        if (q.sort == "location")
            return {l.location, l.computer};
        if (q.sort == "windows")
            return {l.windows, l.computer};
        return {l.computer, ""};
    };
    std::stable_sort(lines.begin(), lines.end(), [&](const LaptopLine& a, const LaptopLine& b) {
        // Text order is time order for stored times. Here the plain order is latest first, so
        // descending shows the longest unseen laptops on top.
        if (q.sort == "seen")
            return q.descending ? a.lastSeen < b.lastSeen : a.lastSeen > b.lastSeen;
        // Descending swaps the operands instead of negating the result. Negating would call two
        // equal lines each less than the other, which the sort does not allow. The names that
        // settle ties turn round too.
        return q.descending ? key(b) < key(a) : key(a) < key(b);
    });
}

// The page's own address with the query, changed as `change` says.
template <typename Change>
std::string Link(LaptopsQuery q, Change change) {
    // The query was passed by value, so the change touches a copy and the caller's query stays as
    // it is for the next link.
    change(q);
    Params params;
    AddIf(params, !q.finding.empty(), "finding", q.finding);
    AddIf(params, !q.location.empty(), "location", q.location);
    AddIf(params, !q.windows.empty(), "windows", q.windows);
    AddIf(params, !q.spare.empty(), "spare", q.spare);
    // A value left out of the address is read back as the default of LaptopsQuery, so "30" here
    // and "computer" below must stay equal to those defaults.
    AddIf(params, q.seen != "30", "seen", q.seen);
    AddIf(params, q.sort != "computer", "sort", q.sort);
    AddIf(params, q.descending, "dir", "desc");
    AddIf(params, q.page > 0, "page", std::to_string(q.page));
    return "/staff/laptops" + QueryString(params);
}

// A stored time (UTC) as the school's clock reads it, to the minute.
std::string Minutes(const std::string& time, const SchoolTime& zone) {
    return zone.FromUtc(time).substr(0, 16);
}

// Name and label are escaped here; the trailing space keeps neighbouring fields apart in the form.
std::string Select(std::string_view name, std::string_view label,
                   const std::vector<std::pair<std::string, std::string>>& options,
                   const std::string& chosen) {
    return "<label>" + Escape(label) + " <select name=\"" + Escape(name) + "\">" +
           html::Options(options, chosen) + "</select></label> ";
}

std::string StateCell(const LaptopLine& l, const SchoolTime& zone) {
    // Must come first: an unreadable report can have an empty list of findings as well, and would
    // otherwise read as "no findings".
    if (l.state != DocumentState::Read)
        return "<span class=\"error\">latest report could not be read</span>";
    // Without findings, a stored fixedSince tells a laptop that was put right from one with
    // nothing to report.
    if (l.findings.empty())
        return l.fixedSince.empty()
                   ? "no findings"
                   : "<strong>fixed</strong> " + Escape(Minutes(l.fixedSince, zone));
    std::string out;
    // The short label is shown and the full text sits in the tooltip, both escaped because they
    // come from reports.
    for (const LaptopFinding& f : l.findings)
        out += (out.empty() ? "" : "<br>") + std::string("<span title=\"") + Escape(f.text) +
               "\">" + Escape(f.label) + "</span> <span class=\"note\">since " +
               Escape(Minutes(f.since, zone)) + "</span>";
    return out;
}

}  // namespace

std::string CountText(std::size_t n) {
    std::string digits = std::to_string(n);
    // Works from the right, so a comma put in does not shift the places still to come: 1234567
    // becomes 1234,567 and then 1,234,567. Three digits or fewer stay as they are.
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

// Spare, seen and sort are checked against their tables, and an unknown value keeps the default.
// Finding, location and windows are free text; a value no laptop has simply matches none.
LaptopsQuery LaptopsQueryOf(const std::vector<std::pair<std::string, std::string>>& params) {
    LaptopsQuery q;
    q.finding = Param(params, "finding");
    q.location = Param(params, "location");
    q.windows = Param(params, "windows");
    if (const std::string spare = Param(params, "spare"); Known(kSpare, spare))
        q.spare = spare;
    if (const std::string seen = Param(params, "seen"); Known(kSeen, seen))
        q.seen = seen;
    if (const std::string sort = Param(params, "sort"); Known(kColumns, sort))
        q.sort = sort;
    q.descending = Param(params, "dir") == "desc";
    const std::string page = Param(params, "page");
    // At most six digits, so stoi gets no more than 999999 and cannot throw. A sign, a letter or a
    // longer number leaves the default page. Pages count from zero.
    if (!page.empty() && page.size() <= 6 &&
        page.find_first_not_of("0123456789") == std::string::npos)
        q.page = std::stoi(page);
    return q;
}

LaptopsNow MakeLaptopsNow(Store& store, const LaptopsQuery& query, const std::string& now,
                          std::chrono::steady_clock::time_point deadline, const SchoolTime& zone) {
    std::vector<LaptopLine> lines;
    // The lines are gathered inside the callback and worked on after it, so counting and sorting
    // happen outside the store's query.
    store.Query([&](Db& db) {
        UnderDeadline(db, deadline, [&] {
            // Each computer's latest report, with its findings in their order.
            Statement s(db,
                        "SELECT i.report_id, i.computer, i.received, i.state, i.spare, i.location, "
                        "i.windows, i.clean_since, r.report_code, f.finding, f.text, f.since "
                        "FROM (SELECT max(report_id) AS id FROM report_index WHERE computer <> '' "
                        "GROUP BY computer) latest JOIN report_index i ON i.report_id = latest.id "
                        "JOIN reports r ON r.id = i.report_id LEFT JOIN report_findings f ON "
                        "f.report_id = i.report_id WHERE i.received >= ? ORDER BY i.report_id, "
                        "f.position");
            s.Bind(1, SeenFrom(query.seen, now, zone));
            while (s.Step()) {
                // A report with three findings comes back as three rows. They are ordered by
                // report id and so stand together, and a new id is enough to start the next
                // laptop.
                if (lines.empty() || lines.back().report != s.Int(0)) {
                    LaptopLine l;
                    l.report = s.Int(0);
                    l.computer = s.Text(1);
                    l.lastSeen = s.Text(2);
                    l.state = static_cast<DocumentState>(s.Int(3));
                    l.spare = s.Int(4) != 0;
                    // Replaced by its label at once, so that the filter, the choices and the table
                    // use the same text.
                    l.location = LocationLabel(l.spare, s.Text(5));
                    l.windows = s.Text(6).empty() ? "(unknown)" : s.Text(6);
                    l.fixedSince = s.Text(7);
                    l.code = DisplayReportCode(s.Text(8));
                    lines.push_back(std::move(l));
                }
                // The left join keeps a report without findings as one row with a null here; that
                // laptop gets its line with an empty list.
                if (!s.IsNull(9)) {
                    const std::string key = s.Text(9), text = s.Text(10);
                    lines.back().findings.push_back(
                        {key, FindingLabel(key, text), text, s.Text(11)});
                }
            }
        });
    });

    LaptopsNow out;
    // Counted before the filters are applied, so the summary does not change when staff narrow the
    // list.
    out.laptops = lines.size();
    std::map<std::string, LaptopsNow::Count> findings;
    std::set<std::string> locations, windows;
    for (const LaptopLine& l : lines) {
        // The chain puts a laptop in exactly one group, so the four counts add up to the number of
        // laptops. An unreadable report goes first, whatever else its line holds.
        if (l.state != DocumentState::Read)
            ++out.unreadable;
        else if (!l.findings.empty())
            ++out.withFindings;
        else if (!l.fixedSince.empty())
            ++out.fixed;
        else
            ++out.clean;
        for (const LaptopFinding& f : l.findings) {
            auto& count = findings[f.key];
            count.key = f.key;
            count.label = f.label;
            ++count.laptops;
        }
        locations.insert(l.location);
        windows.insert(l.windows);
    }
    for (auto& [key, count] : findings)
        out.findings.push_back(std::move(count));
    // The map hands the findings over by key, and the stable sort keeps that order between
    // findings with equally many laptops.
    std::stable_sort(out.findings.begin(), out.findings.end(),
                     [](const auto& a, const auto& b) { return a.laptops > b.laptops; });
    // The sets have removed duplicates and sorted the names, so the choices stay in a fixed order.
    out.locations.assign(locations.begin(), locations.end());
    out.windows.assign(windows.begin(), windows.end());

    // Filter, sort and cut must follow in this order: matching counts what the filters left, and
    // the page is a slice of the sorted list.
    std::erase_if(lines, [&](const LaptopLine& l) { return !Matches(l, query); });
    Sort(lines, query);
    out.matching = lines.size();
    // Limits the start to the end of the list. With 50 a page and 120 matches, page 2 runs from
    // 120's last full step, 100, to 120; page 3 starts and ends at 120 and is empty.
    out.first = std::min(lines.size(), static_cast<std::size_t>(query.page) * kLaptopsPerPage);
    const std::size_t last = std::min(lines.size(), out.first + kLaptopsPerPage);
    // Moves the lines of this page out; the vector is not read again after this.
    out.lines.assign(
        std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(out.first)),
        std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(last)));
    return out;
}

std::string LaptopsPage(const LaptopsNow& n, const LaptopsQuery& q, const std::string& csrf,
                        const SchoolTime& zone) {
    std::string seenLabel;
    for (const Choice& c : kSeen) {
        if (c.value == q.seen)
            seenLabel = std::string(c.label);
    }
    std::string body = "<p><strong>" + CountText(n.laptops) + "</strong> laptops seen (" +
                       Escape(seenLabel) + "): <strong>" + CountText(n.withFindings) +
                       "</strong> with open findings, " + CountText(n.fixed) + " fixed, " +
                       CountText(n.clean) + " without findings, " + CountText(n.unreadable) +
                       " whose latest report could not be read. Times are " + Escape(zone.Name()) +
                       " time.</p>";

    // One tap to the laptops with a finding.
    body += "<p>";
    // Clears the finding alone and goes back to the first page; the other filters and the sorting
    // stay.
    body += "<a href=\"" + Escape(Link(q, [](LaptopsQuery& l) { l.finding.clear(), l.page = 0; })) +
            "\"" + (q.finding.empty() ? " aria-current=\"page\"><strong>All</strong>" : ">All") +
            "</a>";
    // These counts cover the whole period, so a number can be higher than the laptops listed when
    // another filter is set as well.
    for (const auto& f : n.findings) {
        const bool current = f.key == q.finding;
        // The page goes back to zero, because the old page number may lie beyond the end of the
        // new selection.
        body += " | <a href=\"" +
                Escape(Link(q, [&](LaptopsQuery& l) { l.finding = f.key, l.page = 0; })) + "\"" +
                (current ? " aria-current=\"page\"><strong>" : ">") + Escape(f.label) + " (" +
                CountText(f.laptops) + ")" + (current ? "</strong>" : "") + "</a>";
    }
    body += "</p>";

    // The empty value in front stands for no filter, as Matches reads it; the same holds for
    // locations and versions below.
    std::vector<std::pair<std::string, std::string>> findingOptions{{"", "All findings"}};
    for (const auto& f : n.findings)
        findingOptions.emplace_back(f.key, f.label);
    std::vector<std::pair<std::string, std::string>> locationOptions{{"", "All locations"}};
    for (const std::string& l : n.locations)
        locationOptions.emplace_back(l, l);
    std::vector<std::pair<std::string, std::string>> windowsOptions{{"", "All versions"}};
    for (const std::string& w : n.windows)
        windowsOptions.emplace_back(w, w);
    std::vector<std::pair<std::string, std::string>> spareOptions, seenOptions;
    for (const Choice& c : kSpare)
        spareOptions.emplace_back(c.value, c.label);
    for (const Choice& c : kSeen)
        seenOptions.emplace_back(c.value, c.label);
    // The form has no field for the page, so Show starts at the first one. Sorting is not a
    // visible field and would be lost without the hidden inputs.
    body += "<form method=\"get\" action=\"/staff/laptops\">" +
            Select("finding", "Finding", findingOptions, q.finding) +
            Select("location", "Location", locationOptions, q.location) +
            Select("windows", "Windows", windowsOptions, q.windows) +
            Select("spare", "Spare", spareOptions, q.spare) +
            Select("seen", "Seen", seenOptions, q.seen) +
            "<input type=\"hidden\" name=\"sort\" value=\"" + Escape(q.sort) + "\">" +
            (q.descending ? "<input type=\"hidden\" name=\"dir\" value=\"desc\">" : "") +
            "<button>Show</button></form>";

    // Returns before the table and pager, and tells an empty period from filters that are too
    // narrow.
    if (n.matching == 0) {
        body += n.laptops == 0 ? "<p>No laptop has sent a report in this period.</p>"
                               : "<p>No laptop matches these filters.</p>";
        return html::Page("Laptops now", body, csrf, "/staff/laptops");
    }
    body += "<p>" + CountText(n.first + 1) + "\u2013" + CountText(n.first + n.lines.size()) +
            " of " + CountText(n.matching) + "</p>";

    body += "<table class=\"cards laptops\"><tr>";
    for (const Choice& c : kColumns) {
        const bool current = q.sort == c.value;
        // A click on the column already sorted turns its order round, and a click on another
        // starts in that column's plain order. The first line reads q, the page's own query, while
        // l is the copy for the link.
        const std::string link = Link(q, [&](LaptopsQuery& l) {
            l.descending = current && !q.descending;
            l.sort = std::string(c.value);
            l.page = 0;
        });
        body += std::string("<th") +
                (current ? (q.descending ? " aria-sort=\"descending\"" : " aria-sort=\"ascending\"")
                         : "") +
                "><a href=\"" + Escape(link) + "\">" + Escape(c.label) +
                (c.value == "since" || c.value == "seen" ? " (" + Escape(zone.Name()) + ")"
                                                         : std::string()) +
                "</a>" + (current ? (q.descending ? " \u2191" : " \u2193") : "") + "</th>";
    }
    body += "</tr>";
    for (const LaptopLine& l : n.lines) {
        const std::string since = Since(l);
        // The link leads to the laptop's latest report, the one this line was made from.
        body += "<tr><td><a href=\"/staff/reports/" + std::to_string(l.report) + "\">" +
                Escape(l.computer) + "</a>" +
                (l.code.empty() ? "" : " <span class=\"note\">" + Escape(l.code) + "</span>") +
                "</td><td>" + StateCell(l, zone) + "</td><td>" +
                (since == "~" ? std::string() : Escape(Minutes(since, zone))) + "</td><td>" +
                Escape(l.location) + "</td><td>" + Escape(l.windows) + "</td><td>" +
                Escape(Minutes(l.lastSeen, zone)) + "</td></tr>";
    }
    body += "</table>";

    std::string pager;
    if (q.page > 0)
        pager += "<a href=\"" + Escape(Link(q, [](LaptopsQuery& l) { --l.page; })) +
                 "\">Previous " + std::to_string(kLaptopsPerPage) + "</a> ";
    // With 50 a page and 120 matches, the second page ends at 100 and gets a Next link; the third
    // ends at 120 and gets none.
    if (n.first + n.lines.size() < n.matching)
        pager += "<a href=\"" + Escape(Link(q, [](LaptopsQuery& l) { ++l.page; })) + "\">Next " +
                 std::to_string(kLaptopsPerPage) + "</a>";
    if (!pager.empty())
        body += "<p>" + pager + "</p>";
    return html::Page("Laptops now", body, csrf, "/staff/laptops");
}

}  // namespace mv::server
