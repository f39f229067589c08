// The report code and the outbox on the simulated laptop: codes as shown and as typed,
// reports kept whole and in order, the bounds, and entries that are damaged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "core/files.h"
#include "core/log.h"
#include "core/outbox.h"
#include "core/report.h"
#include "core/report_code.h"
#include "sim_laptop.h"
#include "test_server.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each character stands for five bits, highest first, so five bytes give eight characters. 0x01
// 0x23 0x45 0x67 0x89 splits into 0, 4, 17, 20, 10, 25, 28, 9 and reads 04HM-ASW9. I, L, O and U
// have no place among the 32 characters, which is why 17 is H but 20 is already M and 31 is Z.
TEST(ReportCode, FortyBitsBecomeEightCharactersWithoutLookAlikes) {
    const struct {
        std::array<std::uint8_t, kReportCodeBytes> bits;
        const char* code;
    } cases[] = {
        {{0, 0, 0, 0, 0}, "0000-0000"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "ZZZZ-ZZZZ"},
        {{0x00, 0x00, 0x00, 0x00, 0x1F}, "0000-000Z"},
        {{0x84, 0x21, 0x08, 0x42, 0x10}, "GGGG-GGGG"},  // 10000 repeated: every group 16
        {{0x01, 0x23, 0x45, 0x67, 0x89}, "04HM-ASW9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(FormatReportCode(c.bits), c.code);
        // The canonical form drops the hyphen and the display form puts it back, so a shown code
        // has to survive the round trip unchanged.
        EXPECT_EQ(DisplayReportCode(CanonicalReportCode(c.code)), c.code);
    }
}

TEST(ReportCode, TypedCodesAreReadAsThePersonMeantThem) {
    const struct {
        const char* typed;
        const char* canonical;
    } cases[] = {
        {"K7QM-4ZP2", "K7QM4ZP2"},   {"k7qm4zp2", "K7QM4ZP2"},
        {" K7QM 4ZP2 ", "K7QM4ZP2"}, {"KIQM-4ZPO", "K1QM4ZP0"},
        {"klqm-4zpo", "K1QM4ZP0"},   {"K7QM-4ZP", ""},
        {"K7QM-4ZP22", ""},          {"K7QU-4ZP2", ""},
        {"K7QM_4ZP2", ""},           {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CanonicalReportCode(c.typed), c.canonical) << c.typed;
}

TEST(ReportCode, NewCodesComeFromTheRandomSourceAndDiffer) {
    test::SimLaptop laptop;
    std::set<std::string> codes;
    for (int i = 0; i < 50; ++i) {
        const std::string code = NewReportCode();
        // Eight canonical characters also mean that the code is long enough for the index 4 read
        // next.
        ASSERT_EQ(CanonicalReportCode(code).size(), 8u) << code;
        ASSERT_EQ(code[4], '-');
        codes.insert(code);
    }
    // Fifty codes make 1225 pairs among 2^40 values, so with evenly spread codes a chance
    // duplicate has odds of about one in a billion.
    EXPECT_EQ(codes.size(), 50u);
}

class OutboxTest : public ::testing::Test {
  protected:
    // The log view goes in first, so that what the code under test logs can be searched by Logged.
    // UpdateHost points at the local test server, whose list of requests then shows what was
    // uploaded.
    void SetUp() override {
        SetLogView(&view);
        ForceDirectories(kLogFolder);
        config.LogLevel = logDebug;
        config.LogFile = std::string(kLogFolder) + "PC-01.log";
        config.LogfileSenderURL = "logfilesubmitter.php";
        config.UpdateHost = server.Url("/morvane/");
    }
    // The view is a member of the fixture and dies with it, so the log must let go of it first.
    void TearDown() override { SetLogView(nullptr); }

    // A report of two files; `size` bytes in its log.
    std::vector<std::string> Report(const std::string& name, std::size_t size = 10) {
        // The files are named after the report alone: a second call with the same name overwrites
        // them, which is how a newer try with another size is made.
        const std::string stem = std::string(kLogFolder) + name;
        WriteFileBytes(stem + ".body", "Body of " + name + "\r\n");
        WriteFileBytes(stem + ".log", std::string(size, 'L'));
        return {stem + ".body", stem + ".log"};
    }
    bool Logged(std::string_view text) const {
        for (const std::string& line : view.Lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    // Entries come in the order of ReadOutbox, oldest first. One without a code appears under its
    // folder name, so it still shows up in a comparison.
    std::vector<std::string> Codes() {
        std::vector<std::string> codes;
        for (const OutboxEntry& e : ReadOutbox())
            codes.push_back(e.code.empty() ? e.name : e.code);
        return codes;
    }
    // Moves the simulated clock without waiting. Reports queued in different minutes get different
    // times, which the checks on order rely on.
    void PassMinutes(int minutes) { laptop.machine->PassTime(std::chrono::minutes(minutes)); }

    static constexpr const char* kLogFolder =
        "C:\\Users\\s2318845\\AppData\\Local\\KVXMorvane\\log\\";
    test::SimLaptop laptop;
    TLogView view;
    TLConfig config;
    // The lambda looks up `reply` at each request, so a test can assign another answer while the
    // server is running.
    test::TestServer server{[this](const test::ServedRequest& r) { return reply(r); }};
    // By default an upload succeeds: a 200 with the body "null" counts as accepted.
    std::function<test::Reply(const test::ServedRequest&)> reply = [](const auto&) {
        return test::Answer(200, "OK", "null");
    };
};

TEST_F(OutboxTest, AQueuedReportIsKeptWholeAndSentOnceOldestFirst) {
    ASSERT_TRUE(QueueReport(config, "K7QM-4ZP2", Report("first")));
    PassMinutes(1);
    ASSERT_TRUE(QueueReport(config, "A1B2-C3D4", Report("second")));
    EXPECT_EQ(Codes(), (std::vector<std::string>{"K7QM-4ZP2", "A1B2-C3D4"}));
    // Copied out, because the vector returned by ReadOutbox is gone at the end of this statement.
    const OutboxEntry first = ReadOutbox()[0];
    EXPECT_EQ(first.damage, "");
    ASSERT_EQ(first.files.size(), 2u);
    EXPECT_EQ(ReadFileBytes(first.files[0]), "Body of first\r\n");
    // Nothing of the entry is left under its temporary name.
    for (const auto& entry : fs::directory_iterator(laptop.Native(OutboxFolder())))
        EXPECT_FALSE(entry.path().filename().string().starts_with("~")) << entry.path();
    // The owner only.
    const auto perms = fs::status(laptop.Native(OutboxFolder())).permissions();
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

    // The same report again (a newer try) takes the place of the older one.
    PassMinutes(1);
    // The code is typed without hyphen and in lower case, yet it must match the stored K7QM-4ZP2.
    // The entry takes its new time, 09:07, and so moves behind the one of 09:06. The log now has
    // 20 bytes instead of 10.
    ASSERT_TRUE(QueueReport(config, "k7qm4zp2", Report("first", 20)));
    EXPECT_EQ(Codes(), (std::vector<std::string>{"A1B2-C3D4", "K7QM-4ZP2"}));

    const OutboxSendResult sent = SendQueuedReports(config);
    EXPECT_EQ(sent.sent, 2);
    EXPECT_EQ(sent.left, 0);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].body.find("Body of second"), std::string::npos);
    // Twenty L's in a row cannot come from the older log of ten, so this proves that the newer try
    // was sent.
    EXPECT_NE(requests[1].body.find(std::string(20, 'L')), std::string::npos);
    EXPECT_TRUE(ReadOutbox().empty());
    // The time in the line is that of queueing, 09:06, although the clock has moved on a minute by
    // the time of sending.
    EXPECT_TRUE(Logged("Report A1B2-C3D4 of 2024-03-02 09:06 sent from the outbox at "));
}

TEST_F(OutboxTest, AFailedUploadStopsTheRoundAndKeepsEveryReport) {
    ASSERT_TRUE(QueueReport(config, "K7QM-4ZP2", Report("first")));
    ASSERT_TRUE(QueueReport(config, "A1B2-C3D4", Report("second")));
    // From here on each upload is refused, while both reports are whole and could be sent.
    reply = [](const auto&) { return test::Answer(503, "Unavailable", ""); };
    const OutboxSendResult result = SendQueuedReports(config);
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.sent, 0);
    EXPECT_EQ(result.left, 2);
    EXPECT_EQ(server.Requests().size(), 1u) << "the second is not tried after a failure";
    EXPECT_EQ(ReadOutbox().size(), 2u);
    EXPECT_TRUE(Logged("could not be sent; it stays in the outbox"));

    // Past its deadline a round starts no upload.
    reply = [](const auto&) { return test::Answer(200, "OK", "null"); };
    // The deadline is on the real steady clock, not the simulated one, and already a second past.
    // The server would accept again, so an upload that ignored the deadline would raise the
    // request count, which still holds the one from the first round.
    const OutboxSendResult late = SendQueuedReports(config, std::chrono::steady_clock::now() - 1s);
    EXPECT_EQ(late.left, 2);
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(OutboxTest, PastTwentyReportsOrAHundredMiBTheOldestGo) {
    for (int i = 0; i < 21; ++i) {
        // Values up to 20 fit in the last five bits, so only the last character changes: 9 gives
        // 0000-0009, 10 gives 0000-000A.
        const std::array<std::uint8_t, kReportCodeBytes> bits{0, 0, 0, 0,
                                                              static_cast<std::uint8_t>(i)};
        ASSERT_TRUE(QueueReport(config, FormatReportCode(bits), Report("r" + std::to_string(i))));
        // The bounds are applied after each report, with the code of the one just queued. Only the
        // 21st goes over the limit, and then 0000-0000 has to leave.
        KeepOutboxWithinBounds(config, FormatReportCode(bits));
        PassMinutes(1);
    }
    auto codes = Codes();
    ASSERT_EQ(codes.size(), kMaxOutboxReports);
    EXPECT_EQ(codes.front(), "0000-0001");
    EXPECT_TRUE(Logged("The outbox is full: report 0000-0000 of 2024-03-02 09:05 removed unsent"));

    // By size: three reports of 35 MiB hold 105 MiB; the oldest goes, never the newest.
    for (const OutboxEntry& e : ReadOutbox())
        fs::remove_all(laptop.Native(e.folder));
    for (const char* code : {"BIG1-0001", "BIG1-0002", "BIG1-0003"}) {
        // 35u << 20 is 35 MiB. Two reports make 70 MiB and stay; the third makes 105, and removing
        // the oldest brings it back to 70.
        ASSERT_TRUE(QueueReport(config, code, Report(code, 35u << 20)));
        KeepOutboxWithinBounds(config, code);
        PassMinutes(1);
    }
    EXPECT_EQ(Codes(), (std::vector<std::string>{"B1G1-0002", "B1G1-0003"}));
}

TEST_F(OutboxTest, DamagedEntriesAreSkippedNeverSentAndGoAfterThirtyDays) {
    const std::string outbox = OutboxFolder();
    // Builds entries directly on the disk, past QueueReport, since that would not produce these
    // states. The path is relative to the outbox, and the entry's folder is created before the
    // file.
    const auto write = [&](const std::string& path, const std::string& text) {
        ForceDirectories(ExtractFilePath(outbox + "\\" + path));
        WriteFileBytes(outbox + "\\" + path, text);
    };
    // The laptop's clock says 2024-03-02 09:05 local, 08:05 UTC.
    write("20240301080000-DAMAGED1\\report.txt", "Code=DAMA-GED1\r\nFile=5 gone.log\r\n");
    // A File line gives a size and a name. This one promises 99 bytes where a.log holds 3.
    write("20240301080100-SHORTER1\\report.txt", "Code=SHOR-TER1\r\nFile=99 a.log\r\n");
    write("20240301080100-SHORTER1\\a.log", "abc");
    // The listed name climbs out of the entry's folder, so it must be refused for its form,
    // whether or not such a file exists.
    write("20240301080200-ESCAPES1\\report.txt", "Code=ESCA-PES1\r\nFile=3 ..\\..\\x.log\r\n");
    write("20240301080300-NOLIST01\\a.log", "abc");
    // The leading ~ marks an entry still being written; such a folder must not be taken for a
    // finished report.
    write("~20240301080400-HALFDONE\\a.log", "abc");
    // Damaged in the same way as NOLIST01 but 61 days old, so only its age explains why it is
    // removed at once.
    write("20240101080000-OLDDAMAG\\a.log", "abc");
    ASSERT_TRUE(QueueReport(config, "K7QM-4ZP2", Report("whole")));

    const OutboxSendResult result = SendQueuedReports(config);
    EXPECT_EQ(result.sent, 1);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_NE(server.Requests()[0].body.find("Body of whole"), std::string::npos);
    for (const char* why :
         {"20240301080000-DAMAGED1 skipped: gone.log is missing or incomplete",
          "20240301080100-SHORTER1 skipped: a.log is missing or incomplete",
          "20240301080200-ESCAPES1 skipped: its list of files names a file that cannot be there",
          "20240301080300-NOLIST01 skipped: its list of files is missing",
          "~20240301080400-HALFDONE skipped: it was not written to its end",
          "Damaged outbox entry 20240101080000-OLDDAMAG of 2024-01-01 09:00 removed"})
        EXPECT_TRUE(Logged(why)) << why;
    // Seven entries were there: the whole one was sent and the one from January removed, which
    // leaves the five recent damaged ones.
    EXPECT_EQ(ReadOutbox().size(), 5u);

    // Thirty days on, they go too.
    laptop.machine->PassTime(std::chrono::hours(31 * 24));
    // Called for its clean-up: the entries of 1 March are now 32 days old. The request count below
    // shows that none was uploaded on the way out.
    SendQueuedReports(config);
    EXPECT_TRUE(ReadOutbox().empty());
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(OutboxTest, AReportThatCannotBeCopiedIsNotQueuedHalf) {
    std::vector<std::string> files = Report("lost");
    // The missing file comes last, so a copy made in list order already has two files in place
    // when it fails.
    files.push_back(std::string(kLogFolder) + "missing.json");
    EXPECT_FALSE(QueueReport(config, "K7QM-4ZP2", files));
    EXPECT_TRUE(Logged("Report K7QM-4ZP2 could not be saved in the outbox: FileError"));
    EXPECT_TRUE(ReadOutbox().empty());
    // Looks at the folder itself too, so that a leftover ReadOutbox does not report would still be
    // found.
    EXPECT_TRUE(ListFolderNames(OutboxFolder()).empty());
}

}  // namespace
}  // namespace mv
