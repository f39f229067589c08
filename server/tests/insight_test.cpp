// The report page as staff read it: the result rows the student saw with their pages,
// the advice of those pages as plain text, and the first facts, worked out from the
// diagnose document with the programs' own rules.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/json.h"
#include "crypto.h"
#include "insight.h"
#include "server_test_support.h"
#include "test_server.h"

namespace mv::server::test {
namespace {

// A diagnose document with the pairs Morvane writes, some of them replaced.
std::string Document(const std::map<std::string, std::string>& changed) {
    // Each value is raw JSON text, so a string carries its own escaped quotes and an object stands
    // as it is. That lets a case put any shape in a value, even an odd one. The defaults describe
    // a laptop that gets no result rows, so a case names just what differs from it. A vector keeps
    // the pairs in this order, which a map would sort by key.
    std::vector<std::pair<std::string, std::string>> pairs = {
        {"Morvane", "\"1.0.21.3\""},
        {"ComputerName", "\"LAPTOP-7\""},
        {"AzureADStatus", "\"\""},
        {"System", R"({"Manufacturer":"LENOVO","Model":"20XW"})"},
        {"OS", "\"Microsoft Windows 11 Pro 10.0.22631\""},
        {"WindowsUpdates", "\"Checked: 202612150800 Installed:202612100800\""},
        {"TimeZone", "\"W. Europe Standard Time\""},
        {"CurrentTime", R"({"Local":"2026-12-15 14:15:03","Remote":""})"},
        {"IsAdmin", "\"1\""},
        {"IsElevated", "\"0\""},
        {"SchoolyearStatus", "\"running\""},
        {"SchoolyearReachable", "\"1\""},
        {"VirusScanner", R"({"Windows Defender ":{"enabled":"true","up-to-date":"true"}})"},
        {"VPN", "{}"},
        {"IsVPNConnected", "\"0\""},
        {"NetworkConnection", R"({"Wi-Fi":{"ifIndex":"12","AddressFamily":"IPv4","Dhcp":"Enabled",)"
                              R"("ConnectionState":"Connected"}})"},
        {"SSID", "\"eduroam\""},
    };
    // The text is joined by hand, not through a JSON writer, so that order, repeated keys and odd
    // values reach the server exactly as written here.
    std::string out = "{";
    for (auto& [key, value] : pairs) {
        // A changed key is replaced in its usual place. The size test puts a comma before each
        // pair but the first: out is just "{" then, of size 1.
        if (const auto it = changed.find(key); it != changed.end())
            value = it->second;
        out += (out.size() > 1 ? "," : "") + ("\"" + key + "\":" + value);
    }
    // Keys that the usual document lacks, such as Location, go at the end. The comma needs no test
    // here, since the usual pairs already stand before it.
    for (const auto& [key, value] : changed) {
        if (std::none_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == key; }))
            out += ",\"" + key + "\":" + value;
    }
    return out + "}";
}

// Runs a server of its own for each test and reads its staff pages over HTTP. PageOf and
// PageOfFiles upload a report, sign in at the first call and return the page of that report, found
// by counting the uploads. Reports a test uploads in another way would put that count out of step
// with the server's ids.
class InsightTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Settings s;
        s.plainHttp = true;
        s.data = data.path;
        s.staffPasswordHash = Hash();
        server = std::make_unique<RunningServer>(s);
    }
    // The hash is made at the first call and kept for the whole test program, so later tests and a
    // restarted server use the same one without hashing again. It must match the password "pw"
    // that PageOfFiles signs in with.
    static const std::string& Hash() {
        static const std::string hash = HashPassword("pw");
        return hash;
    }
    // Uploads a report with `document` as its diagnose document; returns its page.
    std::string PageOf(const std::string& document) {
        return PageOfFiles({{"files[]", "LAPTOP-7.json", document}});
    }
    std::string PageOfFiles(const std::vector<Part>& files) {
        RequestOptions agent;
        agent.userAgent = "Brevold;1.0.21.3;LAPTOP-7;141503";
        // EXPECT and not ASSERT: the ASSERT macros return without a value, which does not compile
        // in a function that returns a string.
        EXPECT_EQ(PostParts(server->Url("/morvane/logfilesubmitter.php"), files, agent).status,
                  200);
        // Signs in once per test; later calls reuse the cookie. The sign-in form hands out a token
        // in a cookie, which must come back both as the csrf field and as the cookie.
        if (cookie.empty()) {
            const Answer form = Get(server->Url("/staff/login"));
            // Skips the 10 characters of "mv_signin=" and takes the 64 of the token, leaving out
            // the cookie's attributes behind it.
            const std::string token = form.Header("set-cookie").substr(10, 64);
            const Answer in =
                PostForm(server->Url("/staff/login"), "csrf=" + token + "&password=pw",
                         WithCookies("mv_signin=" + token));
            // Here the prefix "mv_staff=" has 9 characters. It is put back in front, so that the
            // member can be sent as a whole Cookie header.
            cookie = "mv_staff=" + in.Header("set-cookie").substr(9, 64);
        }
        // Ids start at 1 in a new store, so the number of uploads so far is the id of the newest
        // report. The count must go up before the address is made.
        ++reports;
        return Get(server->Url("/staff/reports/" + std::to_string(reports)), WithCookies(cookie))
            .body;
    }
    // The rows of the "What the student saw" table, as "page|text".
    static std::vector<std::string> SeenRows(const std::string& page) {
        // Reads the HTML by searching for its tags, so it depends on the table's exact markup: no
        // attributes on the cells and at least three cells in a row. The texts come back as they
        // stand in the page, with any HTML escapes left in.
        std::vector<std::string> rows;
        const std::size_t start = page.find("<th>Result row</th></tr>");
        const std::size_t end = page.find("</table>", start);
        // A page without the table gives no rows, just as a table without rows does, so a caller
        // that expects none has to check the page in another way as well.
        if (start == std::string::npos)
            return rows;
        std::size_t at = start;
        // Starting one past the last match moves the search on, and the end of the table stops it
        // before the rows of later tables.
        while ((at = page.find("<tr><td>", at + 1)) != std::string::npos && at < end) {
            // "<tr><td>" is 8 characters long, so this search starts inside the first cell and
            // finds the second, the page name. The 4 added skips "<td>" itself. The next search
            // finds the third cell, the text; the first cell is not returned.
            const std::size_t page0 = page.find("<td>", at + 8) + 4;
            const std::size_t text0 = page.find("<td>", page0) + 4;
            rows.push_back(page.substr(page0, page.find("</td>", page0) - page0) + "|" +
                           page.substr(text0, page.find("</td>", text0) - text0));
        }
        return rows;
    }

    // Declared before the server, so it is destroyed after it: the server has stopped by the time
    // its folder goes.
    TempDir data;
    // A pointer, so that SetUp can start the server after construction and a test can replace it
    // with one that has other settings.
    std::unique_ptr<RunningServer> server;
    // Empty until the first PageOfFiles call signs in. A test that asks for a staff page by itself
    // must have uploaded a report first.
    std::string cookie;
    // The number of uploads made through PageOfFiles, which is also the id of the latest one.
    int reports = 0;
};

// The cases share one server and one sign-in, so their reports pile up as 1 to 6 and each page
// must show the rows of its own report alone.
TEST_F(InsightTest, EachReportShowsTheRowsTheStudentSawWithTheirPagesAndAdvice) {
    // Some cases check that a row stays away. With Kaspersky found, an unreachable Schoolyear adds
    // no Schoolyear row. A laptop that has a Location entry, even an empty one, is not told to
    // join eduroam while on "KVX", whereas the one on "HomeNet" without that entry is. Rows are
    // compared in order, as "page|text".
    const struct {
        const char* laptop;
        std::map<std::string, std::string> changed;
        std::vector<std::string> rows;
        std::string advice;  // a phrase of the advice shown, empty for none
    } cases[] = {
        {"a healthy exam laptop", {}, {}, ""},
        {"the wrong time zone",
         {{"TimeZone", "\"GMT Standard Time\""}},
         {"Date and time settings|Your TimeZone configuration is not correct. This should be W. "
          "Europe Standard Time (UTC+1, Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna etc.)."},
         ""},
        {"Schoolyear stopped, a standard user",
         {{"SchoolyearStatus", "\"stopped\""}, {"IsAdmin", "\"0\""}},
         {"Results|You are not an administrator on this computer, some actions may not work.",
          "Schoolyear|Schoolyear is not working properly. Please use the (re)install button on "
          "the next page."},
         "Schoolyear is not working properly"},
        {"Kaspersky with its VPN, Schoolyear unreachable",
         {{"VirusScanner", R"({"Kaspersky Endpoint Security ":{"enabled":"true"}})"},
          {"IsVPNConnected", "\"1\""},
          {"VPN", R"({"Name":"Kaspersky VPN","IPAddress":"[10.8.0.2]","Version":""})"},
          {"SchoolyearReachable", "\"0\""}},
         {"Virusscanner|The Kaspersky virusscanner is known to block Schoolyear. Use the next "
          "button twice to go to the solution page.",
          "Virusscanner|The Kaspersky VPN is blocking Schoolyear. Use the next button twice to go "
          "to the solution page."},
         "The VPN of Kaspersky is switched on"},
        {"another VPN, off eduroam",
         {{"IsVPNConnected", "\"1\""},
          {"VPN", R"({"Name":"Fortinet SSL VPN","IPAddress":"[10.212.134.7]","Version":""})"},
          {"SSID", "\"HomeNet\""}},
         {"Results|For taking an exam you should be connected to the EDUROAM WiFi network.",
          "Results|There is a VPN connection active. Schoolyear does not work. Disconnect the "
          "VPN."},
         ""},
        {"a spare laptop without a location",
         {{"Location", "\"\""}, {"SSID", "\"KVX\""}},
         {"Spares|The location of this laptop is not registered. Please use the Location "
          "button."},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.laptop);
        const std::string page = PageOf(Document(c.changed));
        ASSERT_NE(page.find("<h2>What the student saw</h2>"), std::string::npos);
        EXPECT_EQ(SeenRows(page), c.rows);
        // SeenRows also returns nothing when it does not find the table, so the page must say in
        // words that there are no rows.
        if (c.rows.empty()) {
            EXPECT_NE(page.find("No result rows"), std::string::npos);
        }
        if (!c.advice.empty()) {
            EXPECT_NE(page.find(c.advice), std::string::npos);
        }
        // This is how an RTF document opens; finding it would mean the advice was put on the page
        // in its source form.
        EXPECT_EQ(page.find("{\\rtf"), std::string::npos) << "advice as plain text";
        EXPECT_NE(page.find("<td>Computer</td><td>LAPTOP-7</td>"), std::string::npos);
        EXPECT_NE(page.find("<td>Windows</td><td>Microsoft Windows 11 Pro 10.0.22631</td>"),
                  std::string::npos);
    }
}

// The facts read as staff say them, not as the document's entries: the VPN adapters with
// their addresses and whether one is connected, each antivirus product with its state,
// the connection with the default route, the laptop's clock and the time server's.
TEST(ReportFacts, VpnAntivirusConnectionAndTimeReadInWords) {
    const struct {
        const char* what;
        std::map<std::string, std::string> changed;
        const char* label;
        const char* value;
    } cases[] = {
        {"no VPN adapter", {}, "VPN", "None"},
        {"a connected VPN",
         {{"VPN", R"({"Name":"Kaspersky VPN","IPAddress":"[10.8.0.2]","Version":"21.3.10"})"},
          {"IsVPNConnected", "\"1\""}},
         "VPN",
         "Connected: Kaspersky VPN (address 10.8.0.2, driver 21.3.10)"},
        {"two VPN adapters, one without an address",
         {{"VPN", R"({"Name":"Fortinet SSL VPN","IPAddress":"","Version":"",)"
                  R"("Name":"Kaspersky VPN","IPAddress":"[10.8.0.2|fe80::1]","Version":""})"},
          {"IsVPNConnected", "\"1\""}},
         "VPN",
         "Connected: Fortinet SSL VPN (no address); Kaspersky VPN (addresses 10.8.0.2, fe80::1)"},
        {"a VPN adapter without an address",
         {{"VPN", R"({"Name":"Fortinet SSL VPN","IPAddress":"","Version":"7.0.7"})"}},
         "VPN",
         "Not connected: Fortinet SSL VPN (no address, driver 7.0.7)"},
        {"a VPN record of another shape",
         {{"VPN", R"({"Kaspersky VPN":"Connected"})"}, {"IsVPNConnected", "\"1\""}},
         "VPN",
         "Connected: Kaspersky VPN: Connected"},
        {"Windows Defender", {}, "Antivirus", "Windows Defender (enabled, up to date)"},
        {"two products in other states",
         {{"VirusScanner", R"({"Kaspersky Plus ":{"enabled":"false","up-to-date":"false"},)"
                           R"("Avast Antivirus ":{"disabled":"","up-to-date":"true"}})"}},
         "Antivirus",
         "Kaspersky Plus (not enabled, out of date); Avast Antivirus (disabled, up to date)"},
        {"no antivirus product", {{"VirusScanner", "{}"}}, "Antivirus", "none registered"},
        {"the Wi-Fi connection", {}, "Network connection", "Wi-Fi: Connected, IPv4, DHCP Enabled"},
        {"no connection with a default route",
         {{"NetworkConnection", "{}"}},
         "Network connection",
         "none with a default route"},
        {"no answer from the time server",
         {},
         "Time of the run",
         "2026-12-15 14:15:03 on the laptop's clock (no answer from the time server)"},
        {"the time server's answer",
         {{"CurrentTime", R"({"Local":"2026-12-15 14:15:03","Remote":"2026-12-15 13:15:01"})"}},
         "Time of the run",
         "2026-12-15 14:15:03 on the laptop's clock; 2026-12-15 13:15:01 from the time server"},
    };
    // ViewOfReport is called directly, without a server or a store, so a report with just its
    // computer name is enough for all cases.
    Report report;
    report.computerName = "LAPTOP-7";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const StudentView view =
            ViewOfReport(report, Document(c.changed), "W. Europe Standard Time");
        // Checked before the facts, so that a document that could not be read fails with its own
        // reason and not with a missing label.
        ASSERT_EQ(view.problem, "");
        const auto fact = std::find_if(view.facts.begin(), view.facts.end(),
                                       [&](const auto& f) { return f.first == c.label; });
        // Has to stop the test here, because the next line reads through the iterator.
        ASSERT_NE(fact, view.facts.end());
        EXPECT_EQ(fact->second, c.value);
    }
}

// The computer name shown must come from the upload, whose user agent and file name both carry
// LAPTOP-7. The array holds no name at all, and the older document says "OLD".
TEST_F(InsightTest, ADamagedOrOldDocumentIsSaidSoAndTheReportStillShows) {
    const struct {
        const char* what;
        // The first 100 characters end right after "LENOVO", inside the System object, so the text
        // breaks off with two objects still open.
        std::string document;
        // A phrase to look for within the page, not always the whole message.
        const char* problem;
    } cases[] = {
        {"cut off", Document({}).substr(0, 100), "The diagnose document is damaged"},
        {"not an object", "[1,2]", "The diagnose document is damaged: it is not a JSON object."},
        {"an older program's", R"({"Version":"0.9","Computer":{"Name":"OLD"}})",
         "from an older program or damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string page = PageOf(c.document);
        EXPECT_NE(page.find("The rules could not be applied: "), std::string::npos);
        EXPECT_NE(page.find(c.problem), std::string::npos);
        EXPECT_NE(page.find("<td>Computer</td><td>LAPTOP-7</td>"), std::string::npos);
        EXPECT_NE(page.find("<h2>Files</h2>"), std::string::npos);
    }
}

// The page, its JSON and the overview find and read a report's document by one rule: the
// first ".json" file in any letter case, left unread when too large, no other one tried.
// The JSON once skipped a large first document and read the next while the page read none.
TEST_F(InsightTest, ThePageItsJsonAndTheOverviewReadTheSameDocument) {
    // The value alone is as long as the limit, and the 9 characters around it take the document
    // over. It is still valid JSON, so its size is the one reason to refuse it.
    const std::string large = "{\"OS\":\"" + std::string(kMaxDiagnoseDocumentBytes, 'x') + "\"}";
    // One row: the wrong time zone.
    const std::string finding = Document({{"TimeZone", "\"GMT Standard Time\""}});
    // Built from the real sizes, so a change of the limit does not break the test. The message
    // counts the bytes of the whole document, not of the value inside.
    const std::string tooLarge = "The diagnose document is too large to read here (" +
                                 std::to_string(large.size()) + " bytes, at most " +
                                 std::to_string(kMaxDiagnoseDocumentBytes) + ").";
    // In the first case B.json would give a row if it were tried, so any row on the page or in the
    // JSON shows that the reader went on to a second file.
    const struct {
        const char* what;
        std::vector<Part> files;
        std::string problem;  // empty: the rows were read
    } cases[] = {
        {"a large first document, a good one after it",
         {{"files[]", "A.json", large}, {"files[]", "B.json", finding}},
         tooLarge},
        {"a name in capitals", {{"files[]", "LAPTOP-7.JSON", finding}}, ""},
        {"an empty document",
         {{"files[]", "LAPTOP-7.json", ""}},
         "The diagnose document is empty."},
        {"no document",
         {{"files[]", "LAPTOP-7.txt", Document({})}},
         "The report has no diagnose document."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The upload has to come first: it raises the count that the API address below uses as the
        // report's id.
        const std::string page = PageOfFiles(c.files);
        const json::Value api = json::parse(
            Get(server->Url("/staff/api/reports/" + std::to_string(reports)), WithCookies(cookie))
                .body);
        // The API gives "problem" for a report that was read too, as an empty string, so the
        // pointer can be used without a test.
        EXPECT_EQ(api.find("problem")->asString(), c.problem);
        // Compares two yes-or-no answers: the sentence must be there exactly when a problem is
        // expected. When none is, the search is for the bare opening words, so any problem at all
        // would fail it.
        EXPECT_EQ(page.find("The rules could not be applied: " + c.problem) != std::string::npos,
                  !c.problem.empty());
        EXPECT_EQ(SeenRows(page).empty(), !c.problem.empty());
        // With no problem both sides must be 1, the wrong time zone; with one, both are 0.
        EXPECT_EQ(api.find("rows")->items().size(), SeenRows(page).size());
        const json::Value overview =
            json::parse(Get(server->Url("/staff/api/overview"), WithCookies(cookie)).body);
        // The overview still lists the reports of earlier cases, so the entry is picked by id. In
        // the second case report 1 is listed but report 2 is not, and listed stays empty, equal to
        // the empty problem.
        std::string listed;
        for (const json::Value& item : overview.find("unreadable")->items()) {
            if (item.find("report")->asInt() == reports)
                listed = item.find("problem")->asString();
        }
        EXPECT_EQ(listed, c.problem);
    }
}

// The order of the uploads sets the ids checked below: LAPTOP-1 is report 1, LAPTOP-2 reports 2
// and 3, LAPTOP-3 report 4 and the damaged one report 5.
TEST_F(InsightTest, TheOverviewCountsLaptopsPerFindingListsThemAndExports) {
    const std::string wrongZone = "\"GMT Standard Time\"";
    PageOf(Document({{"ComputerName", "\"LAPTOP-1\""}, {"TimeZone", wrongZone}}));
    PageOf(Document({{"ComputerName", "\"LAPTOP-2\""}, {"TimeZone", wrongZone}}));
    // A second report of the same laptop counts it once, linked by its newest report.
    PageOf(Document({{"ComputerName", "\"LAPTOP-2\""}, {"TimeZone", wrongZone}}));
    PageOf(Document({{"ComputerName", "\"LAPTOP-3\""},
                     {"SchoolyearStatus", "\"stopped\""},
                     {"OS", "\"Microsoft Windows 10 Pro 10.0.19045\""}}));
    // A string that never closes, so the document cannot be parsed. The report counts among those
    // received but belongs to no finding.
    PageOf("{\"cut off");
    // A registration of a spare laptop, not a report: it gets a row of its own in the overview and
    // leaves the count of reports at 5.
    ASSERT_EQ(PostForm(server->Url("/morvane/pondrel.php"),
                       "date=2026-12-15&time=08:01:02&computername=SPARE-1&location=Hall+2"
                       "&user=jdoe&usertype=admin")
                  .status,
              200);

    const Answer page = Get(server->Url("/staff/overview"), WithCookies(cookie));
    ASSERT_EQ(page.status, 200);
    const std::string& body = page.body;
    EXPECT_NE(body.find("5 reports received from "), std::string::npos);
    // Three reports have the wrong time zone, but two of them are from LAPTOP-2, so the count is
    // of laptops and not of reports.
    const std::size_t zone = body.find("<strong>2 laptops</strong> (Date and time settings)");
    const std::size_t stopped = body.find("<strong>1 laptop</strong> (Schoolyear)");
    ASSERT_NE(zone, std::string::npos) << body;
    ASSERT_NE(stopped, std::string::npos);
    EXPECT_LT(zone, stopped) << "the finding of the most laptops first";
    EXPECT_NE(body.find("<a href=\"/staff/reports/3\">LAPTOP-2</a>"), std::string::npos);
    EXPECT_NE(body.find("<a href=\"/staff/reports/1\">LAPTOP-1</a>"), std::string::npos);
    // Report 2 is the older one of LAPTOP-2, so nothing may link to it. The closing quote and
    // bracket keep the search from matching longer ids that start with 2.
    EXPECT_EQ(body.find("/staff/reports/2\">"), std::string::npos);
    // Each count leads to the reports of its laptops.
    EXPECT_NE(body.find("<td>Microsoft Windows 10 Pro 10.0.19045</td><td><a "
                        "href=\"/staff/reports?period=custom&amp;from="),
              std::string::npos);
    // The name is escaped twice over: its spaces as %20 for the address, and the "&" between
    // parameters as "&amp;" for the HTML.
    EXPECT_NE(body.find("&amp;windows=Microsoft%20Windows%2010%20Pro%2010.0.19045\">1</a></td>"),
              std::string::npos)
        << body;
    // Again 2 laptops from three reports. The damaged report names no Windows and so adds to
    // neither row.
    EXPECT_NE(body.find("&amp;windows=Microsoft%20Windows%2011%20Pro%2010.0.22631\">2</a></td>"),
              std::string::npos);
    // The damaged report is counted and listed, not dropped.
    EXPECT_NE(body.find("<a href=\"/staff/reports/5\">5</a>"), std::string::npos);
    EXPECT_NE(body.find("<th>Last registration (the laptop&#39;s clock)</th>"), std::string::npos);
    // The form sent date and time as two fields and "Hall+2" with a plus for the space; the page
    // joins the first two and shows the place decoded.
    EXPECT_NE(body.find("<td>SPARE-1</td><td>2026-12-15 08:01:02</td><td>Hall 2</td>"),
              std::string::npos);

    const Answer csv = Get(server->Url("/staff/overview.csv"), WithCookies(cookie));
    EXPECT_EQ(csv.Header("content-type"), "text/csv; charset=utf-8");
    // Lines end in CRLF, so counting '\n' below counts lines, the last one included. The damaged
    // report adds none.
    EXPECT_TRUE(csv.body.starts_with("from,to,page,finding,computer,report,code,handed_in\r\n"));
    // The header, two laptops with the wrong time zone, one with Schoolyear stopped.
    EXPECT_EQ(std::count(csv.body.begin(), csv.body.end(), '\n'), 1 + 2 + 1) << csv.body;
    // This variable has the name of the json namespace. The lines below still work, because a name
    // before "::" is looked up among namespaces and types, not variables.
    const Answer json = Get(server->Url("/staff/api/overview"), WithCookies(cookie));
    const json::Value overview = json::parse(json.body);
    // find gives a pointer, so both are checked before they are read through.
    ASSERT_TRUE(overview.find("findings") && overview.find("unreadable"));
    EXPECT_EQ(overview.find("reports")->asInt(), 5);
    // The first finding is the one with the most laptops, the same order as on the page.
    EXPECT_EQ(overview.find("findings")->items().at(0).find("laptops")->asInt(), 2);
    EXPECT_EQ(overview.find("unreadable")->items().size(), 1u);
    // Report 4 is LAPTOP-3, whose one row is Schoolyear stopped; its Windows 10 gives none.
    const json::Value report =
        json::parse(Get(server->Url("/staff/api/reports/4"), WithCookies(cookie)).body);
    ASSERT_TRUE(report.find("rows"));
    EXPECT_EQ(report.find("rows")->items().size(), 1u);
    // Without a session the API gives nothing away.
    EXPECT_EQ(Get(server->Url("/staff/api/overview")).status, 303);
    EXPECT_EQ(Get(server->Url("/staff/overview.csv")).status, 303);
}

TEST_F(InsightTest, AnOverviewPastItsBudgetIsAnswered503AndHoldsNothing) {
    // A budget of nothing (the settings file allows no less than 1 s): every overview of
    // one report or more runs out of it.
    server.reset();
    // The settings of SetUp with another budget, on the same folder; the first server is stopped
    // before this one opens it. The same password hash lets PageOf sign in, and since nothing was
    // uploaded before, the count of reports still fits.
    Settings s;
    s.plainHttp = true;
    s.data = data.path;
    s.staffPasswordHash = Hash();
    s.staffPageBudgetSeconds = 0;
    server = std::make_unique<RunningServer>(s);
    // Without a report the overview would have nothing to run out of time on. This call also signs
    // in, which the requests below need.
    PageOf(Document({{"ComputerName", "\"LAPTOP-1\""}}));
    for (const char* path : {"/staff/overview", "/staff/overview.csv", "/staff/api/overview"}) {
        const Answer answer = Get(server->Url(path), WithCookies(cookie));
        EXPECT_EQ(answer.status, 503) << path;
        EXPECT_NE(answer.body.find("took longer than 0 s to make and was stopped"),
                  std::string::npos)
            << path;
    }
    // Pages that read one report or one page of the list are not held to it.
    EXPECT_EQ(Get(server->Url("/staff/reports"), WithCookies(cookie)).status, 200);
    // Asked after three stopped overviews, so it also shows that the server goes on answering.
    EXPECT_EQ(Get(server->Url("/staff/reports/1"), WithCookies(cookie)).status, 200);
}

// The notice of each new report to a web address, off unless set.
TEST(WebhookTest, EachNewReportIsPostedOnceWithItsSummaryAndPageAddress) {
    // Declared before the server it serves, so it is destroyed after it and stays up as long as
    // notices may be sent.
    mv::test::TestServer receiver(
        [](const mv::test::ServedRequest&) { return mv::test::Answer(200, "OK", "ok"); });
    TempDir data;
    Settings s;
    s.plainHttp = true;
    s.data = data.path;
    s.webhook = receiver.Url("/hook");
    // The start of the page address in the notice. The server in this test listens elsewhere, so
    // the address must come from this setting.
    s.publicUrl = "https://diagnose.example";
    RunningServer server(s);
    RequestOptions agent;
    agent.userAgent = "Brevold;1.0.21.3;LAPTOP-1;141503";
    // The same document from the same laptop twice: notices go out per report, not per laptop.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(PostParts(server.Url("/morvane/logfilesubmitter.php"),
                            {{"files[]", "LAPTOP-1.json",
                              Document({{"ComputerName", "\"LAPTOP-1\""},
                                        {"TimeZone", "\"GMT Standard Time\""}})}},
                            agent)
                      .status,
                  200);
    }
    // An upload's answer does not wait for its notice, so the requests may come in later. Both
    // must be there before the loop reads them by index.
    ASSERT_TRUE(Eventually([&] { return receiver.Requests().size() == 2; }));
    const auto requests = receiver.Requests();
    for (int i = 0; i < 2; ++i) {
        // Expects the notices in the order of the uploads: request 0 is about report 1, request 1
        // about report 2.
        const auto& request = requests[static_cast<std::size_t>(i)];
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.headers.at("content-type"), "application/json");
        const json::Value notice = json::parse(request.body);
        const std::string id = std::to_string(i + 1);
        EXPECT_EQ(notice.find("report")->asInt(), i + 1);
        EXPECT_EQ(notice.find("computer")->asString(), "LAPTOP-1");
        EXPECT_EQ(notice.find("page")->asString(), "https://diagnose.example/staff/reports/" + id);
        ASSERT_EQ(notice.find("findings")->items().size(), 1u);
        EXPECT_EQ(notice.find("findings")->items()[0].find("page")->asString(),
                  "Date and time settings");
        // The log line follows the receiver's answer, so it can come a moment after the request
        // was seen. "try 1" shows that no second try was needed.
        EXPECT_TRUE(Eventually([&] {
            return server.Log().find("webhook: report " + id + " sent (status 200, try 1)") !=
                   std::string::npos;
        }));
    }
}

TEST(WebhookTest, ADeadAddressHoldsNoUploadUpAndIsGivenUpAfterItsTries) {
    // Takes each request but leaves it without an answer, so a try can end just by its timeout,
    // not by a refused connection.
    mv::test::TestServer dead([](const mv::test::ServedRequest&) {
        mv::test::Reply never;
        never.hang = true;
        return never;
    });
    TempDir data;
    Settings s;
    s.plainHttp = true;
    s.data = data.path;
    s.webhook = dead.Url("/hook");
    // Short, so that three tries run out soon enough for the wait at the end of the test.
    s.webhookTimeoutSeconds = 1;
    RunningServer server(s);
    const std::string url = server.Url("/morvane/logfilesubmitter.php");
    ASSERT_EQ(PostParts(url, {{"files[]", "a.log", "a"}}).status, 200);
    // Makes sure that the first notice has reached the dead address. Without this the second
    // upload could finish before any notice was under way, and would prove nothing.
    ASSERT_TRUE(Eventually([&] { return !dead.Requests().empty(); }));
    // While the notice of the first waits on the dead address, the next upload is answered.
    EXPECT_EQ(PostParts(url, {{"files[]", "b.log", "b"}}).status, 200);
    EXPECT_TRUE(Eventually([&] {
        return server.Log().find("webhook: report 1 not sent after 3 tries: ") != std::string::npos;
    })) << server.Log();
    // A notice that fails costs no report: both uploads are in the store.
    EXPECT_EQ(server.Server().Reports().Reports("", 10, 0).size(), 2u);
}

}  // namespace
}  // namespace mv::server::test
