/*
 * Builds the staff pages as strings, without keeping anything between calls. Each page function
 * puts its body together from shared helpers for tables, links and page turning, and Page wraps it
 * in the head, the styles and the navigation. Text is escaped once, at the place where it enters
 * the markup: table cells hold plain text that Row escapes, while Page takes its body as finished
 * markup. Long values are cut before they are escaped. The diagnose document is flattened into
 * rows under one budget, so that its size cannot blow up the page.
 */
#include "html.h"

#include <array>
#include <cstdio>
#include <utility>

#include "core/json.h"
#include "core/report_code.h"
#include "hand_in.h"
#include "school_time.h"
#include "sizes.h"
#include "url.h"

namespace mv::server::html {

namespace {

// In the card layout the label of a value goes by the position of its column. A column added to or
// moved in a table of class reports or laptops therefore needs its nth-child rules changed too, or
// values appear under the wrong names.
constexpr const char* kStyle =
    "body{font-family:sans-serif;margin:0;color:#222}header,main{margin:0 1.5em}"
    "main{margin-bottom:1.5em}"
    ".skip{position:absolute;left:-9999px}.skip:focus{left:1em;top:.5em;background:#fff;"
    "padding:.4em;z-index:1}"
    "table{border-collapse:collapse;margin:.5em 0 1.5em;display:block;overflow-x:auto;"
    "max-width:100%}td{overflow-wrap:break-word}details{margin:.4em 0}"
    "td,th{border:1px solid #ccc;padding:.25em .6em;text-align:left;vertical-align:top}"
    "th{background:#f2f2f2}pre{white-space:pre-wrap;overflow-wrap:break-word;"
    "background:#f8f8f8;padding:.6em}"
    // Every link and button a target of at least 24 px, for a finger as for a mouse.
    "a,button{display:inline-block;min-height:24px;line-height:24px}"
    "nav{padding:.5em 0}nav form{display:inline}nav a{margin-right:1em}"
    "nav a[aria-current]{font-weight:bold;text-decoration:none}"
    ".error{color:#a00}.note{color:#555}"
    // On a phone the lists become cards: a row a card, each value under its name, the
    // headings above them as a line of sort links.
    "@media (max-width:600px){header,main{margin:0 .8em}"
    "table.cards,table.cards tbody,table.cards tr,table.cards td{display:block}"
    "table.cards tr{border:1px solid #ccc;margin:0 0 .6em;padding:.3em}"
    "table.cards tr:first-child{border:none;padding:0}"
    "table.cards th{display:inline-block;border:none;background:none;padding:0 .8em 0 0}"
    "table.cards td{border:none;padding:.1em .3em}table.cards td:empty{display:none}"
    "table.cards td::before{font-weight:bold}"
    ".reports td:nth-child(1)::before{content:\"Report \"}"
    ".reports td:nth-child(2)::before{content:\"Code: \"}"
    ".reports td:nth-child(3)::before{content:\"Received: \"}"
    ".reports td:nth-child(4)::before{content:\"Computer: \"}"
    ".reports td:nth-child(5)::before{content:\"Location: \"}"
    ".reports td:nth-child(6)::before{content:\"Sender: \"}"
    ".reports td:nth-child(7)::before{content:\"Findings: \"}"
    ".laptops td:nth-child(2)::before{content:\"Open findings: \"}"
    ".laptops td:nth-child(3)::before{content:\"Seen since: \"}"
    ".laptops td:nth-child(4)::before{content:\"Location: \"}"
    ".laptops td:nth-child(5)::before{content:\"Windows: \"}"
    ".laptops td:nth-child(6)::before{content:\"Last seen: \"}}";

// Holds plain text, never markup: Row escapes both members. Escaping before this would show, so
// that A&B would read A&amp;B on the page. An empty link gives a cell without an anchor.
struct Cell {
    std::string text;
    std::string link;  // escaped by Row
};

// `tag` goes into the markup as it is, so it has to be a literal such as "td" or "th".
std::string Row(const std::vector<Cell>& cells, const char* tag = "td") {
    std::string out = "<tr>";
    for (const Cell& c : cells) {
        out += std::string("<") + tag + ">";
        out += c.link.empty() ? Escape(c.text)
                              : "<a href=\"" + Escape(c.link) + "\">" + Escape(c.text) + "</a>";
        out += std::string("</") + tag + ">";
    }
    return out + "</tr>";
}

// Rows are taken as they come; the caller gives each as many cells as there are headings, in the
// same order.
std::string Table(const std::vector<std::string>& headings,
                  const std::vector<std::vector<Cell>>& rows) {
    std::vector<Cell> head;
    for (const std::string& h : headings)
        head.push_back({h, ""});
    // Focusable: a table wider than the screen scrolls, by keyboard too.
    std::string out = "<table tabindex=\"0\">" + Row(head, "th");
    for (const auto& r : rows)
        out += Row(r);
    return out + "</table>";
}

// Pages count from 0 with the newest first, so "Newer" leads to the lower number. A base without a
// query gets "?page=1", one that has a query already gets "&page=1". The first page with nothing
// after it gives an empty string and no empty paragraph.
std::string Pager(const std::string& base, int page, bool more) {
    std::string out;
    const std::string joiner = base.find('?') == std::string::npos ? "?" : "&";
    if (page > 0)
        out += "<a href=\"" + Escape(base + joiner + "page=" + std::to_string(page - 1)) +
               "\">Newer</a> ";
    if (more)
        out += "<a href=\"" + Escape(base + joiner + "page=" + std::to_string(page + 1)) +
               "\">Older</a>";
    return out.empty() ? out : "<p>" + out + "</p>";
}

// Strings come without their JSON quotes. Flatten takes objects and arrays apart itself, so what
// reaches the default there is a number.
std::string Scalar(const json::Value& v) {
    switch (v.type()) {
        case json::Type::Null:
            return "null";
        case json::Type::Bool:
            return v.asBool() ? "true" : "false";
        case json::Type::String:
            return v.asString();
        default:
            return json::serialize(v);
    }
}

// What the diagnose tables may still show: one budget for the whole page.
struct Budget {
    std::size_t left = kMaxDiagnoseRows;
    bool full = false, deep = false;
    bool Take() {
        // `full` is set when a row is refused, not when the last one is taken. A document that
        // fills the budget exactly is shown whole, without the note that rows are left out.
        if (left == 0) {
            full = true;
            return false;
        }
        --left;
        return true;
    }
};

// The rows of one table: nested members as dotted names, array items by index.
void Flatten(const std::string& name, const json::Value& v, std::size_t depth, Budget& budget,
             std::vector<std::vector<Cell>>& rows) {
    // Once a row was refused, the rest of the recursion unwinds without adding anything.
    if (budget.full)
        return;
    // Callers start at depth 1. The limit bounds the recursion, whatever nesting the document has;
    // the part below it is replaced by one row, which costs budget like any other, and its
    // siblings are still shown.
    if (depth > kMaxDiagnoseDepth) {
        budget.deep = true;
        if (budget.Take())
            rows.push_back({{Cut(name, kMaxNameBytes), ""},
                            {"(nested deeper than " + std::to_string(kMaxDiagnoseDepth) +
                                 " levels: not shown)",
                             ""}});
        return;
    }
    // An object or array adds no row itself, only its scalars do. For {"b":[5,6]} with an empty
    // name the rows are b[0] = 5 and b[1] = 6; an empty object or array leaves no trace.
    if (v.isObject()) {
        for (const auto& [key, member] : v.members()) {
            // Each key is cut before it joins the dotted name, so the name handed down stays
            // bounded by the depth, even before the cut made when the row is added.
            const std::string part = Cut(key, kMaxKeyBytes);
            // An empty name means the top of a section, where a leading dot would be wrong.
            Flatten(name.empty() ? part : name + "." + part, member, depth + 1, budget, rows);
            if (budget.full)
                return;
        }
    } else if (v.isArray()) {
        for (std::size_t i = 0; i < v.items().size() && !budget.full; ++i)
            Flatten(name + "[" + std::to_string(i) + "]", v.items()[i], depth + 1, budget, rows);
    } else if (budget.Take()) {
        rows.push_back({{Cut(name, kMaxNameBytes), ""}, {Cut(Scalar(v), kMaxValueBytes), ""}});
    }
}

}  // namespace

// Covers both kinds of quote, so the result fits in element text and in quoted attributes alike.
// Each input character is looked at once, so the "&" of an entity just written is not escaped
// again. Other bytes pass unchanged, which keeps UTF-8 intact.
std::string Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// `chosen` is compared with the raw value, before escaping. When it matches none, no option is
// marked and the browser shows the first of a plain drop-down list.
std::string Options(const std::vector<std::pair<std::string, std::string>>& options,
                    std::string_view chosen) {
    std::string out;
    for (const auto& [value, text] : options)
        out += "<option value=\"" + Escape(value) + "\"" + (value == chosen ? " selected" : "") +
               ">" + Escape(text) + "</option>";
    return out;
}

// An empty `csrf` stands for a visitor who is not signed in and leaves out the whole navigation,
// as the sign-out form needs the token. The title is escaped here, but `body` is inserted as
// markup, so the caller has to have escaped every text in it. A `current` that equals none of the
// paths marks no link.
std::string Page(std::string_view title, const std::string& body, const std::string& csrf,
                 std::string_view current) {
    std::string nav;
    if (!csrf.empty()) {
        static constexpr std::array<std::pair<const char*, const char*>, 4> kLinks{{
            {"/staff/laptops", "Laptops now"},
            {"/staff/overview", "Overview"},
            {"/staff/reports", "Reports"},
            {"/staff/logins", "Logins"},
        }};
        nav = "<header><nav aria-label=\"Staff pages\">";
        for (const auto& [path, name] : kLinks)
            nav += std::string("<a href=\"") + path + "\"" +
                   (current == path ? " aria-current=\"page\"" : "") + ">" + name + "</a>";
        nav +=
            "<form method=\"post\" action=\"/staff/logout\"><input type=\"hidden\" "
            "name=\"csrf\" value=\"" +
            Escape(csrf) + "\"><button>Sign out</button></form></nav></header>";
    }
    return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
           "content=\"width=device-width, initial-scale=1\"><title>" +
           Escape(title) + " - Morvane support</title><style>" + kStyle +
           "</style></head><body><a class=\"skip\" href=\"#main\">Skip to the content</a>" + nav +
           "<main id=\"main\"><h1>" + Escape(title) + "</h1>" + body + "</main></body></html>";
}

// Calls Page without a token, so no navigation appears; the login token travels in the form's own
// "csrf" field. `next` goes along in a hidden field, so the login request brings it back together
// with the password.
std::string SignInPage(const std::string& loginToken, std::string_view error,
                       std::string_view next) {
    const std::string message =
        error.empty() ? std::string() : "<p class=\"error\">" + Escape(error) + "</p>";
    const std::string back =
        next.empty() ? std::string()
                     : "<input type=\"hidden\" name=\"next\" value=\"" + Escape(next) + "\">";
    return Page("Sign in",
                message +
                    "<form method=\"post\" action=\"/staff/login\"><input type=\"hidden\" "
                    "name=\"csrf\" value=\"" +
                    Escape(loginToken) + "\">" + back +
                    "<label>Password <input type=\"password\" name=\"password\" "
                    "autocomplete=\"current-password\" autofocus></label> "
                    "<button>Sign in</button></form>");
}

namespace {

// A report's code as the student was shown it, and whether it came on a file.
std::string CodeText(const Report& r) {
    // Gives the code, the code with " (handed in)", "handed in" alone when there is no code, or an
    // empty text. Summary leaves out its part about the code in the last case.
    std::string text = DisplayReportCode(r.reportCode);
    if (r.handedIn)
        text += text.empty() ? "handed in" : " (handed in)";
    return text;
}

}  // namespace

// The result rows the student saw, the advice of their pages and the first facts.
std::string SeenSection(const StudentView& seen, const SchoolTime& zone) {
    std::string out = "<h2>What the student saw</h2>";
    // A problem goes before the rows: without this order a report whose rules failed would read as
    // one with nothing to advise.
    if (!seen.problem.empty()) {
        out +=
            "<p class=\"error\">The rules could not be applied: " + Escape(seen.problem) + "</p>";
    } else if (seen.rows.empty()) {
        out += "<p>No result rows: the run found nothing to advise.</p>";
    } else {
        std::vector<std::vector<Cell>> rows;
        for (std::size_t i = 0; i < seen.rows.size(); ++i)
            rows.push_back({{std::to_string(i + 1), ""},
                            {seen.rows[i].page, ""},
                            {Cut(seen.rows[i].text, kMaxValueBytes), ""}});
        out += Table({"#", "Page", "Result row"}, rows);
        out +=
            "<p class=\"note\">Worked out from the diagnose document with the program's "
            "own rules; whether a newer Schoolyear was offered is not in the document.</p>";
    }
    // Advice is running text rather than a table cell, so it gets eight times the room of a value.
    for (const auto& [page, text] : seen.advice)
        out += "<h3>Advice on the " + Escape(page) + " page</h3><pre>" +
               Escape(Cut(text, 8 * kMaxValueBytes)) + "</pre>";
    std::vector<std::vector<Cell>> facts;
    // The time is recognised by its exact label. Were the label changed where the facts are made,
    // the value would fall into the other branch and show as stored, in UTC.
    for (const auto& [label, value] : seen.facts) {
        // The facts keep the stored time; staff read it in the school's zone.
        if (label == "Uploaded (UTC)")
            facts.push_back({{"Uploaded (" + zone.Name() + ")", ""}, {zone.FromUtc(value), ""}});
        else
            facts.push_back({{label, ""}, {Cut(value, kMaxValueBytes), ""}});
    }
    return out + "<h2>Facts</h2>" + Table({"Fact", "Value"}, facts);
}

// `index` is the file's position in the report's list, so the links hold only as long as the order
// of that list does.
std::string FileLink(const Report& r, std::size_t index) {
    return "/staff/reports/" + std::to_string(r.id) + "/files/" + std::to_string(index);
}

// Who, when, which laptop, the code and what was found, before everything else; with the
// way to the same laptop's and the same sender's other reports.
std::string Summary(const Report& r, const StudentView& seen, const SchoolTime& zone) {
    std::string out = "<p><strong>" + Escape(r.sender.empty() ? "(no sender)" : r.sender) +
                      "</strong> on <strong>" +
                      Escape(r.computerName.empty() ? "(unknown computer)" : r.computerName) +
                      "</strong>, received " + Escape(zone.FromUtc(r.received)) + " (" +
                      Escape(zone.Name()) + ")";
    // The names and the code come from the report and are escaped one by one, since this paragraph
    // is built by hand and not by Row.
    if (const std::string code = CodeText(r); !code.empty())
        out += ", report code <strong>" + Escape(code) + "</strong>";
    out += ".</p>";
    if (!seen.problem.empty())
        out += "<p class=\"error\">" + Escape(seen.problem) + "</p>";
    else if (seen.rows.empty())
        out += "<p>No findings.</p>";
    else {
        out += "<ul>";
        // Cut shorter than in the table of SeenSection, which follows on the same page with more
        // of the text.
        for (const SeenRow& row : seen.rows)
            out += "<li>" + Escape(row.page) + ": " + Escape(Cut(row.text, 160)) + "</li>";
        out += "</ul>";
    }
    // The names pass two layers: UrlEncode for the query, so that an "&" in a name becomes %26 and
    // starts no new parameter, then Escape for the attribute. A report without computer and sender
    // gets no such paragraph.
    std::string others;
    if (!r.computerName.empty())
        others += "<a href=\"" + Escape("/staff/reports?q=" + UrlEncode(r.computerName)) +
                  "\">Other reports of " + Escape(r.computerName) + "</a> ";
    if (!r.sender.empty())
        others += "<a href=\"" + Escape("/staff/reports?q=" + UrlEncode(r.sender)) +
                  "\">Other reports of " + Escape(r.sender) + "</a>";
    return others.empty() ? out : out + "<p>" + others + "</p>";
}

// A long description shows its start; the whole of it one click away.
std::string DescriptionSection(const std::string& description) {
    // Counts bytes, and a description of exactly the limit is shown whole. Above it the folded
    // part repeats the text from the start, so it can be read or copied in one piece.
    if (description.size() <= kFoldedDescriptionBytes)
        return "<h2>Description</h2><pre>" + Escape(description) + "</pre>";
    return "<h2>Description</h2><pre>" + Escape(Cut(description, kFoldedDescriptionBytes)) +
           "</pre><details><summary>Show all (" + ByteSize(description.size()) +
           ")</summary><pre>" + Escape(description) + "</pre></details>";
}

// Puts the summary first and the raw material last. The cells are filled with plain text, since
// Table does the escaping, while the sections joined to `body` are finished markup already.
std::string ReportPage(const Report& r, const DiagnoseSource& diagnose, const StudentView& seen,
                       const std::string& csrf, const SchoolTime& zone) {
    std::vector<std::vector<Cell>> facts{
        {{"Report code", ""}, {CodeText(r), ""}},
        {{"Received (" + zone.Name() + ")", ""}, {zone.FromUtc(r.received), ""}},
        {{"Program folder", ""}, {r.channel, ""}},
        {{"Sender", ""}, {r.sender, ""}},
        {{"Computer", ""}, {r.computerName, ""}},
        {{"Program version", ""}, {r.programVersion, ""}},
        {{"Client time (the laptop's clock)", ""}, {ClockText(r.clientTime), ""}},
        {{"Client address", ""}, {r.clientAddress, ""}},
        {{"User-Agent", ""}, {r.userAgent, ""}},
    };
    std::vector<std::vector<Cell>> files;
    for (std::size_t i = 0; i < r.files.size(); ++i) {
        const StoredFile& f = r.files[i];
        const bool readable = IsReadableTextFile(f.name);
        // A file that is not readable as text gets an empty text and an empty link, which Row
        // turns into an empty cell. The download link in the first column is there for each file.
        files.push_back({{f.name, FileLink(r, i)},
                         {ByteSize(f.size), ""},
                         {readable ? "read" : "", readable ? FileLink(r, i) + "?view=1" : ""},
                         {f.sha256, ""}});
    }
    std::string body = Summary(r, seen, zone) + SeenSection(seen, zone) + "<h2>Upload</h2>" +
                       Table({"Field", "Value"}, facts);
    body += DescriptionSection(r.description);
    body += "<h2>Files</h2>" + Table({"File", "Size", "In the browser", "SHA-256"}, files);
    // Three cases: a text that was loaded becomes tables; no text but a size over the limit gives
    // a link to download it; no text and no such size leaves the section out.
    if (!diagnose.text.empty()) {
        body += "<h2>Diagnose document</h2>" + DiagnoseTables(diagnose.text, diagnose.link);
    } else if (diagnose.size > kMaxDiagnoseDocumentBytes) {
        body += "<h2>Diagnose document</h2><p class=\"note\">The diagnose document (" +
                ByteSize(diagnose.size) + ") is too large to show as tables: <a href=\"" +
                Escape(diagnose.link) + "\">download it</a> to read it.</p>";
    }
    return Page("Report " + std::to_string(r.id), body, csrf);
}

// Goes by what follows the last dot, with only A to Z lowered, so no locale plays a part.
// "RUN.LOG" is readable, "run.log.gz" is not, and neither is a name that ends in a dot or has
// none.
bool IsReadableTextFile(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    std::string ext(name.substr(dot + 1));
    for (char& c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext == "log" || ext == "txt" || ext == "json" || ext == "body" || ext == "address";
}

// `text` may be just the start of the file, while `size` is that of the whole file; the note
// appears when they differ. `at` throws for an index outside the report's list, where [] would
// read past its end.
std::string FileTextPage(const Report& r, std::size_t index, const std::string& text,
                         std::uint64_t size, const std::string& csrf) {
    const StoredFile& f = r.files.at(index);
    std::string body = "<p><a href=\"/staff/reports/" + std::to_string(r.id) + "\">Report " +
                       std::to_string(r.id) + "</a>, " + ByteSize(size) + ". <a href=\"" +
                       Escape(FileLink(r, index)) + "\">Download the file</a>.</p>";
    if (text.size() < size)
        body += "<p class=\"note\">The first " + ByteSize(text.size()) +
                " are shown; download the file for the rest.</p>";
    body += "<pre>" + Escape(text) + "</pre>";
    return Page(f.name, body, csrf);
}

std::string OverviewPage(const Overview& o, const std::string& csrf) {
    // The two ends go into the query as they are, so they have to be plain year-month-day dates,
    // in which nothing needs encoding. The same string serves the exports and each link to the
    // report list, so they all cover one period.
    const std::string period = "from=" + o.from + "&to=" + o.to;
    std::string body =
        "<form method=\"get\" action=\"/staff/overview\"><label>From <input type=\"date\" "
        "name=\"from\" value=\"" +
        Escape(o.from) + "\"></label> <label>To <input type=\"date\" name=\"to\" value=\"" +
        Escape(o.to) + "\"></label> <button>Show</button></form><p>" + std::to_string(o.reports) +
        " reports received from " + Escape(o.from) + " to " + Escape(o.to) + " (" + Escape(o.zone) +
        " time). Export: <a href=\"" + Escape("/staff/overview.csv?" + period) +
        "\">CSV</a>, <a href=\"" + Escape("/staff/overview.json?" + period) +
        "\">JSON</a>. <a href=\"" + Escape("/staff/reports?period=custom&" + period) +
        "\">List them</a>.</p>";
    // Tells that the counts below may still grow, so that a low number is not taken for the final
    // one.
    if (o.unindexed > 0)
        body += "<p class=\"note\">" + std::to_string(o.unindexed) +
                " reports are still being indexed; until then they are not counted here.</p>";
    body += "<h2>Findings</h2>";
    if (o.findings.empty())
        body += "<p>No findings in this period.</p>";
    // The heading counts laptops, and each laptop links to one report. The last link filters by
    // the finding's key, not by its text, which is only for show and may be cut.
    for (const Finding& f : o.findings) {
        body += "<details><summary><strong>" + std::to_string(f.laptops.size()) +
                (f.laptops.size() == 1 ? " laptop" : " laptops") + "</strong> (" + Escape(f.page) +
                "): " + Escape(Cut(f.text, kMaxValueBytes)) + "</summary><ul>";
        for (const Laptop& l : f.laptops)
            body += "<li><a href=\"/staff/reports/" + std::to_string(l.report) + "\">" +
                    Escape(l.computer.empty() ? "(unknown computer)" : l.computer) + "</a></li>";
        body += "</ul><p><a href=\"" +
                Escape("/staff/reports?period=custom&" + period + "&finding=" + UrlEncode(f.key)) +
                "\">Their reports</a></p></details>";
    }
    // Each count leads to the reports of its laptops in the period.
    const auto counts = [&](const std::vector<std::pair<std::string, int>>& list,
                            const char* heading, const char* filter) {
        std::vector<std::vector<Cell>> rows;
        for (const auto& [name, n] : list) {
            // "(unknown)" stands for a missing value, so there is nothing to filter on and its
            // count gets no link. For another name the link is made of the period and, say,
            // "&windows=" with the encoded name. The full name goes into the link even where the
            // cell shows it cut.
            const std::string link = name == "(unknown)"
                                         ? std::string()
                                         : "/staff/reports?period=custom&" + period + "&" + filter +
                                               "=" + UrlEncode(name);
            rows.push_back({{Cut(name, kMaxValueBytes), ""}, {std::to_string(n), link}});
        }
        return Table({heading, "Laptops"}, rows);
    };
    body += "<h2>Per location</h2>" + counts(o.byLocation, "Location", "location");
    body += "<h2>Per Windows version</h2>" + counts(o.byWindows, "Windows", "windows");
    body += "<h2>Reports the rules could not be applied to</h2>";
    if (o.unreadable.empty()) {
        body += "<p>None.</p>";
    } else {
        std::vector<std::vector<Cell>> rows;
        for (const auto& [id, why] : o.unreadable)
            rows.push_back({{std::to_string(id), "/staff/reports/" + std::to_string(id)},
                            {Cut(why, kMaxValueBytes), ""}});
        body += Table({"Report", "Why"}, rows);
    }
    std::vector<std::vector<Cell>> spares;
    for (const auto& s : o.spares)
        spares.push_back({{s.computer, ""}, {s.registered, ""}, {s.location, ""}, {s.user, ""}});
    // The registration time is shown as the laptop gave it, and the heading says so; it is not
    // converted to the school's zone.
    body += "<h2>Spare laptops and their last login registration</h2>" +
            (spares.empty()
                 ? std::string("<p>No login registrations.</p>")
                 : Table({"Computer", "Last registration (the laptop's clock)", "Location", "User"},
                         spares));
    return Page("Overview", body, csrf, "/staff/overview");
}

std::string LoginsPage(const std::vector<Login>& logins, int page, bool more,
                       const std::string& csrf, const SchoolTime& zone) {
    std::vector<std::vector<Cell>> rows;
    for (const Login& l : logins) {
        // Two clocks stand side by side: the time of receipt is converted from UTC to the school's
        // zone, while the date and time of the logon stay as the laptop's clock gave them. A wrong
        // clock shows as a gap between the two.
        rows.push_back({{zone.FromUtc(l.received), ""},
                        {l.channel, ""},
                        {l.date + " " + l.time, ""},
                        {l.computerName, ""},
                        {l.location, ""},
                        {l.user, ""},
                        {l.userType, ""},
                        {l.clientAddress, ""}});
    }
    const std::string list =
        rows.empty()
            ? std::string("<p>No login registrations.</p>")
            : Table({"Received (" + zone.Name() + ")", "Folder", "Logged on (the laptop's clock)",
                     "Computer", "Location", "User", "Type", "Address"},
                    rows);
    // The pager follows even when the list is empty, so a page number past the end still offers
    // the way back.
    return Page("Login registrations", list + Pager("/staff/logins", page, more), csrf,
                "/staff/logins");
}

// Top-level objects become sections of their own; other top-level values share one general table.
// {"v":1,"cpu":{"cores":4}} gives v = 1 in the general table, then the heading cpu with cores = 4,
// and takes three from the budget: two rows and a heading.
std::string DiagnoseTables(const std::string& document, const std::string& rawLink) {
    json::Value root;
    try {
        root = json::parse(document);
    } catch (const std::exception& e) {
        // The parser's message may be long or quote the document, so it is cut and escaped like
        // any other value.
        return "<p class=\"error\">The diagnose document is not valid JSON (" +
               Escape(Cut(e.what(), kMaxValueBytes)) + "); download the file to read it.</p>";
    }
    if (!root.isObject())
        return "<p class=\"error\">The diagnose document is not a JSON object.</p>";
    std::string out;
    Budget budget;
    std::vector<std::vector<Cell>> general;
    for (const auto& [key, value] : root.members()) {
        if (budget.full)
            break;
        if (!value.isObject()) {
            Flatten(Cut(key, kMaxKeyBytes), value, 1, budget, general);
            continue;
        }
        // A heading counts as a row: a document of many empty objects stays small too.
        if (!budget.Take())
            break;
        std::vector<std::vector<Cell>> rows;
        // Starts with an empty name, as the heading already has the key. When the budget runs out
        // in here, the rows gathered so far are still shown below; the loop stops at the next key.
        Flatten("", value, 1, budget, rows);
        out += "<h3>" + Escape(Cut(key, kMaxKeyBytes)) + "</h3>" + Table({"Item", "Value"}, rows);
    }
    // Complete only after the loop, and put in front, so the general values come first wherever
    // they stand in the document. The budget, though, is spent in the document's order.
    if (!general.empty())
        out = Table({"Item", "Value"}, general) + out;
    // Both reasons can hold at once, and then both sentences appear before the link to the full
    // document.
    if (budget.full || budget.deep) {
        out += "<p class=\"note\">" +
               std::string(budget.full ? "Only the first " + std::to_string(kMaxDiagnoseRows) +
                                             " items are shown. "
                                       : "") +
               (budget.deep ? "Deeply nested parts are not shown. " : "") + "<a href=\"" +
               Escape(rawLink) + "\">Download the diagnose document</a> to read it all.</p>";
    }
    return out;
}

// "093005" becomes "09:30:05". Only the shape is tested, six digits, not whether they make a real
// time; a text of another shape, an empty one too, comes back unchanged.
std::string ClockText(const std::string& hhmmss) {
    if (hhmmss.size() != 6 || hhmmss.find_first_not_of("0123456789") != std::string::npos)
        return hhmmss;
    return hhmmss.substr(0, 2) + ":" + hhmmss.substr(2, 2) + ":" + hhmmss.substr(4, 2);
}

// `limit` counts bytes of the text kept; the note about the rest comes on top of it. Cut before
// escaping, as a cut made afterwards could split an entity such as &amp; in two.
std::string Cut(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return std::string(text);
    std::size_t at = limit;
    // Steps back while the first byte left out is a UTF-8 continuation byte, so no character is
    // split. "aé" has 3 bytes; with a limit of 2 the cut would fall inside the é, so it moves to 1
    // and the note says 2 more bytes.
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        --at;
    return std::string(text.substr(0, at)) + " \u2026 [" + std::to_string(text.size() - at) +
           " more bytes]";
}

}  // namespace mv::server::html
