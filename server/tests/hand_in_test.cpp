/*
 * Makes zips byte by byte, a whole one and many that are wrong in some way, and checks what the
 * server makes of them. The first test gives them straight to ReadHandInZip, which fills an
 * IncomingReport and the facts of the README; HandedInReport then joins the two into a report. The
 * fixture runs a whole server instead: it signs in, keeps the session cookie, takes the token from
 * the page that cookie opens, and posts zips with both to the staff form. The tests share
 * ReportEntries as their starting point.
 */
#include "hand_in.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <optional>

#include "core/json.h"
#include "core/little_endian.h"
#include "crypto.h"
#include "server_test_support.h"

namespace mv::server::test {
namespace {

constexpr const char* kPassword = "correct horse battery staple";
constexpr const char* kCode = "K7QM-4ZP2";

// Hashed on first use and kept, as the fixture's SetUp asks for it again before the next test.
const std::string& PasswordHash() {
    static const std::string hash = HashPassword(kPassword);
    return hash;
}

// One entry of a zip made here, apart from the program's own writer, so a test can make
// the zips no honest writer makes.
struct ZipEntry {
    std::string name;
    std::string data;
    bool deflate = true;
    std::optional<std::uint32_t> declaredSize = std::nullopt;  // instead of the data's size
    std::optional<std::uint32_t> crc = std::nullopt;           // instead of the data's CRC
    // Bit 0 means encrypted in the zip format; a test sets it without encrypting anything.
    std::uint16_t flags = 0;
};

std::string Deflated(const std::string& data) {
    z_stream z{};
    // The negative window size gives a raw deflate stream without zlib's header and checksum,
    // which is the form a zip entry holds.
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // Room for the worst case, so the one call with Z_FINISH can write everything; the resize then
    // drops what was not used.
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string MakeZip(const std::vector<ZipEntry>& entries) {
    std::string zip, central;
    for (const ZipEntry& e : entries) {
        const std::string packed = e.deflate ? Deflated(e.data) : e.data;
        const std::uint32_t crc = e.crc.value_or(static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), e.data.size())));
        const std::uint32_t size = e.declaredSize.value_or(e.data.size());
        // The 26 bytes that the local header and the central record have alike, from the version
        // needed to the extra field's length. With the fields put around them they make a header
        // of 30 bytes and a record of 46, before the name.
        std::string common;
        AppendLe16(common, 20);
        AppendLe16(common, e.flags);
        AppendLe16(common, e.deflate ? 8 : 0);
        AppendLe32(common, 0);  // time and date
        AppendLe32(common, crc);
        AppendLe32(common, packed.size());
        AppendLe32(common, size);
        AppendLe16(common, e.name.size());
        AppendLe16(common, 0);
        // Read before the local header is added, as the central record must point at the header's
        // first byte. The first entry gets 0; after README.txt the second gets 30 + 10 + the
        // packed size of the README.
        const std::size_t offset = zip.size();
        AppendLe32(zip, 0x04034b50);
        zip += common + e.name + packed;
        AppendLe32(central, 0x02014b50);
        AppendLe16(central, 20);
        central += common;
        AppendLe16(central, 0);  // comment
        AppendLe16(central, 0);  // disk
        AppendLe16(central, 0);
        AppendLe32(central, 0);
        AppendLe32(central, offset);
        central += e.name;
    }
    // The directory starts where the last entry's data ends. Its offset and size go into the end
    // record, 22 bytes long, from which a reader finds the directory.
    const std::size_t centralOffset = zip.size();
    zip += central;
    AppendLe32(zip, 0x06054b50);
    AppendLe32(zip, 0);
    AppendLe16(zip, entries.size());
    AppendLe16(zip, entries.size());
    AppendLe32(zip, central.size());
    AppendLe32(zip, centralOffset);
    AppendLe16(zip, 0);
    return zip;
}

std::string Readme(const std::string& code) {
    return ReportCopyReadmeText({code, "2026-12-18 09:12", "LAPTOP-7", "Morvane 1.0.21.3"});
}

// The files of a report as the program saves them, README first.
std::vector<ZipEntry> ReportEntries(const std::string& code = kCode) {
    // The cases reach into this list by position: 0 the README, 1 the address, 2 the body, 3 the
    // JSON, 4 the log. The code stands in both README and JSON, so changing it in one makes them
    // differ.
    return {
        {"README.txt", Readme(code)},
        {"20261218-0912.address", "student@example.nl", false},
        {"LAPTOP-7_20261218-091203.body", "The WiFi drops.\r\n"},
        {"LAPTOP-7_20261218-091203.json", R"({"ReportCode":")" + code + R"(","Version":"1.0"})"},
        {"LAPTOP-7_20261218-091203.log", std::string(200000, 'L')},
    };
}

// Every way a zip can be wrong, each refused with what the staff member needs to know;
// nothing of a refused zip stays staged.
TEST(HandInZipTest, OnlyAWholeReportFileOfPlainReportFilesIsRead) {
    // Low enough to exceed with little data: a log of 350,000 is over the limit of one file, while
    // 200,000 + 250,000 is over the total though neither is over its own. The bomb's 290,000 stays
    // under both, leaving the declared 1000 as what is wrong with it.
    HandInLimits small;
    small.entryBytes = 300000;
    small.totalBytes = 400000;
    const auto with = [](std::function<void(std::vector<ZipEntry>&)> change) {
        std::vector<ZipEntry> entries = ReportEntries();
        change(entries);
        return MakeZip(entries);
    };
    // Cutting 10 bytes off this leaves 12 of the 22 of the end record, so the directory can no
    // longer be found.
    const std::string good = MakeZip(ReportEntries());
    // The refusal is a part of the expected message. LOG and log count as the same name twice, and
    // the 5 entries with 40 more make 45, over the 32 allowed.
    const struct {
        const char* what;
        std::string zip;
        const char* refusal;  // nullptr: read
    } cases[] = {
        {"a report file", good, nullptr},
        {"cut short", good.substr(0, good.size() - 10), "not copied to its end"},
        {"not a zip", std::string(5000, 'x'), "not copied to its end"},
        {"empty", "", "too short"},
        {"a damaged file", with([](auto& e) { e[3].crc = 1234; }), "is damaged"},
        {"a file larger than a report has",
         with([](auto& e) { e[4].data = std::string(350000, 'L'); }), "one file of a report"},
        {"files larger than a report has together", with([](auto& e) {
             e.push_back({"more.log", std::string(250000, 'M')});
         }),
         "more than a report may have"},
        {"a zip bomb: more bytes than it says", with([](auto& e) {
             e[4] = {"bomb.log", std::string(290000, 'B'), true, 1000};
         }),
         "more bytes than the zip says"},
        {"a path that leaves its folder",
         with([](auto& e) { e[2].name = "../../etc/cron.d/x.body"; }), "holds folders"},
        {"a Windows path", with([](auto& e) { e[2].name = "..\\Windows\\x.log"; }),
         "holds folders"},
        {"a nested folder", with([](auto& e) { e[2].name = "logs/x.log"; }), "holds folders"},
        {"a folder entry", with([](auto& e) {
             e.push_back({"logs/", "", false});
         }),
         "holds folders"},
        {"a drive name", with([](auto& e) { e[2].name = "C:x.log"; }), "not a file of a report"},
        {"a program", with([](auto& e) {
             e.push_back({"setup.exe", "MZ"});
         }),
         "not a file of a report"},
        {"a name twice", with([](auto& e) {
             e.push_back({"LAPTOP-7_20261218-091203.LOG", "x"});
         }),
         "twice"},
        {"an encrypted file", with([](auto& e) { e[1].flags = 1; }), "encrypted"},
        {"no README", with([](auto& e) { e.erase(e.begin()); }), "no README.txt"},
        {"only a README", MakeZip({ReportEntries()[0]}), "no files of a report"},
        {"two codes", with([](auto& e) { e[0].data = Readme("A1B2-C3D4"); }),
         "different report codes"},
        {"too many files", with([](auto& e) {
             for (int i = 0; i < 40; ++i)
                 e.push_back({"extra" + std::to_string(i) + ".txt", "x"});
         }),
         "at most 32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir staging;
        ReportCopyFacts facts;
        {
            // Lives in a scope of its own, so the check of the staging folder after it sees what
            // is left once it is gone. The accepted zip leaves by the continue and skips that
            // check.
            IncomingReport incoming(staging.path);
            const Refusal r = ReadHandInZip(c.zip, incoming, facts, small);
            if (c.refusal == nullptr) {
                ASSERT_FALSE(r) << r.why;
                ASSERT_EQ(incoming.Files().size(), 4u);  // README.txt is not one of them
                EXPECT_EQ(incoming.Files()[3].name, "LAPTOP-7_20261218-091203.log");
                EXPECT_EQ(incoming.Files()[3].sha256, Sha256Hex(std::string(200000, 'L')));
                // Without the README the files move up by one: file 2 here is entry 3, the JSON.
                EXPECT_EQ(ReadFile(incoming.Folder() / incoming.Files()[2].name),
                          ReportEntries()[3].data);
                // The version comes from the README: the JSON says 1.0, and the report must have
                // 1.0.21.3. The sender is the text of the .address file, and the code loses its
                // dash.
                const Report report = HandedInReport(incoming, facts);
                EXPECT_EQ(report.reportCode, "K7QM4ZP2");
                EXPECT_EQ(report.sender, "student@example.nl");
                EXPECT_EQ(report.computerName, "LAPTOP-7");
                EXPECT_EQ(report.programVersion, "1.0.21.3");
                EXPECT_EQ(report.clientTime, "2026-12-18 09:12");
                EXPECT_TRUE(report.handedIn);
                continue;
            }
            ASSERT_TRUE(r);
            EXPECT_EQ(r.status, 400);
            EXPECT_NE(r.why.find(c.refusal), std::string::npos) << r.why;
        }
        EXPECT_TRUE(FilesUnder(staging.path).empty());
    }
}

class HandInServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Settings s;
        s.plainHttp = true;
        s.data = data.path;
        s.readTimeoutSeconds = 2;
        s.maxRequestBytes = 1 << 20;
        s.staffPasswordHash = PasswordHash();
        server = std::make_unique<RunningServer>(s);
        const Answer form = Get(server->Url("/staff/login"));
        const std::string header = form.Header("set-cookie");
        // The token is what stands between the 10 characters of the name and the first semicolon;
        // it goes back twice, in the cookie and in the form.
        const std::string token = header.substr(10, header.find(';') - 10);  // "mv_signin="
        const Answer done = PostForm(server->Url("/staff/login"),
                                     "csrf=" + token + "&password=correct+horse+battery+staple",
                                     WithCookies("mv_signin=" + token));
        const std::string session = done.Header("set-cookie");
        cookie = session.substr(0, session.find(';'));
        const Answer page = Get(server->Url("/staff/reports"), WithCookies(cookie));
        const std::size_t at = page.body.find("name=\"csrf\" value=\"");
        // The searched text is 19 characters long, so the token starts 19 after the place found;
        // 64 characters are taken as its length.
        csrf = page.body.substr(at + 19, 64);
        EXPECT_NE(page.body.find("action=\"/staff/reports/add\""), std::string::npos);
    }
    Answer HandIn(const std::string& zip, const std::string& token, const std::string& session) {
        return PostParts(server->Url("/staff/reports/add"),
                         {{"csrf", "", token, ""}, {"report", "Morvane-report.zip", zip}},
                         WithCookies(session));
    }
    std::vector<Report> Reports() { return server->Server().Reports().Reports("", 10, 0); }

    TempDir data;
    std::unique_ptr<RunningServer> server;
    std::string cookie, csrf;
};

// A zip handed in becomes a report like an upload, marked handed in on the list, the
// report page and in the API; a report the server has by its code is stored once,
// whichever way it came first.
TEST_F(HandInServerTest, AHandedInReportIsStoredOnceByItsCodeAndMarked) {
    const std::string zip = MakeZip(ReportEntries());
    const Answer added = HandIn(zip, csrf, cookie);
    ASSERT_EQ(added.status, 303) << added.body;
    EXPECT_EQ(added.Header("location"), "/staff/reports/1");
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_TRUE(Reports()[0].handedIn);
    EXPECT_EQ(Reports()[0].reportCode, "K7QM4ZP2");
    EXPECT_EQ(FilesUnder(data.path / "reports").size(), 4u);

    const Answer list = Get(server->Url("/staff/reports"), WithCookies(cookie));
    EXPECT_NE(list.body.find("<td>K7QM-4ZP2 (handed in)</td>"), std::string::npos);
    const Answer page = Get(server->Url("/staff/reports/1"), WithCookies(cookie));
    EXPECT_NE(page.body.find("<td>Report code</td><td>K7QM-4ZP2 (handed in)</td>"),
              std::string::npos);
    EXPECT_NE(page.body.find("<td>Computer</td><td>LAPTOP-7</td>"), std::string::npos);
    const json::Value api =
        json::parse(Get(server->Url("/staff/api/reports/1"), WithCookies(cookie)).body);
    EXPECT_TRUE(api.find("handedIn")->asBool());

    const Answer again = HandIn(zip, csrf, cookie);
    EXPECT_EQ(again.status, 200);
    EXPECT_NE(again.body.find("Report K7QM-4ZP2 is here already"), std::string::npos);
    EXPECT_EQ(Reports().size(), 1u);
    EXPECT_EQ(FilesUnder(data.path / "reports").size(), 4u);

    // Sent later by the laptop itself: the server has it already.
    std::vector<Part> upload;
    // The same files as plain parts, without the README, so the code inside the JSON is what the
    // server can know the report by. It answers 200 and stores nothing new.
    for (const ZipEntry& e : ReportEntries())
        if (e.name != "README.txt")
            upload.push_back({"files[]", e.name, e.data});
    EXPECT_EQ(PostParts(server->Url("/morvane/logfilesubmitter.php"), upload).status, 200);
    EXPECT_EQ(Reports().size(), 1u);
    EXPECT_TRUE(Eventually([&] { return FilesUnder(data.path / "incoming").empty(); }));
}

TEST_F(HandInServerTest, TheFormNeedsItsSessionAndTokenAndRefusesADamagedFile) {
    const std::string zip = MakeZip(ReportEntries());
    // First the token is right and the session missing; then the session is right and the token
    // wrong, though 64 characters long, or empty.
    EXPECT_EQ(HandIn(zip, csrf, "").status, 303);  // to the sign-in page
    EXPECT_EQ(HandIn(zip, std::string(64, '0'), cookie).status, 403);
    EXPECT_EQ(HandIn(zip, "", cookie).status, 403);
    // Half the zip has no end record any more. The refusal must leave nothing behind, neither a
    // report nor a staged file.
    const Answer damaged = HandIn(zip.substr(0, zip.size() / 2), csrf, cookie);
    EXPECT_EQ(damaged.status, 400);
    EXPECT_NE(damaged.body.find("not copied to its end"), std::string::npos);
    EXPECT_NE(damaged.body.find("Morvane-report.zip was not added"), std::string::npos);
    EXPECT_TRUE(Reports().empty());
    EXPECT_TRUE(FilesUnder(data.path / "reports").empty());
    EXPECT_TRUE(Eventually([&] { return FilesUnder(data.path / "incoming").empty(); }));
    EXPECT_NE(server->Log().find("handed-in report Morvane-report.zip refused"), std::string::npos);
}

}  // namespace
}  // namespace mv::server::test
