// The collection of Schoolyear's recent logs into the report's zip, on the simulated
// laptop (its clock stands at 2024-03-02 08:05:07 UTC).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "core/files.h"
#include "core/log.h"
#include "core/schoolyear_logs.h"
#include "log_lines.h"
#include "sim_laptop.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The collector expects this folder to exist: SetUp makes it before each test, and the last test
// removes it to provoke a failure.
constexpr const char* kLogFolder = "C:\\Program Files (x86)\\KVX Morvane\\log\\";
// The expected name joins the computer name PC-01, an underscore and the TimeStamp that SetUp puts
// into config, so the two must change together.
constexpr const char* kZip = "C:\\Program Files (x86)\\KVX Morvane\\log\\PC-01_20240302-090507.zip";

class SchoolyearLogsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The view is a member of the fixture, so it is registered before any call that may log,
        // and TearDown detaches it before the fixture destroys it.
        SetLogView(&view);
        ForceDirectories(kLogFolder);
        config.TimeStamp = "20240302-090507";
        config.SchoolyearLogPath1 = "C:\\Users\\jan\\AppData\\Roaming\\sy\\logs";
        config.SchoolyearLogPath2 = "C:\\Users\\jan\\AppData\\Roaming\\exams-client\\logs";
        config.CrashReportsBase = "C:\\ProgramData\\Microsoft\\Windows\\WER\\ReportArchive";
        config.CrashReportsPath = "AppCrash_SchoolyearExams*";
        ForceDirectories(config.SchoolyearLogPath1);
        ForceDirectories(config.SchoolyearLogPath2);
        ForceDirectories(config.CrashReportsBase);
    }
    void TearDown() override { SetLogView(nullptr); }

    // A file written `age` before the laptop's clock.
    void Make(const std::string& path, std::chrono::hours age, const std::string& bytes = "x") {
        ForceDirectories(ExtractFilePath(path));
        WriteFileBytes(path, bytes);
        // The time is built from the clock's parts and not read from the host. An age of 119h
        // gives 2024-02-26 09:05:07, and 121h gives 07:05:07 that same day.
        const auto when =
            std::chrono::system_clock::time_point(
                std::chrono::sys_days(std::chrono::year{2024} / 3 / 2) + 8h + 5min + 7s) -
            age;
        // File times have their own clock, whose epoch may differ from the system clock's, hence
        // the conversion.
        fs::last_write_time(laptop.Native(path), std::chrono::file_clock::from_sys(when));
    }
    // Reads the names in archive order through the external unzip tool. Its error text is merged
    // into the output, so a broken archive shows up as wrong names in the failed comparison.
    std::vector<std::string> Entries() {
        const std::string command = "unzip -Z1 '" + laptop.Native(kZip).string() + "' 2>&1";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
        std::string out;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe.get()))
            out += buffer;
        // A name longer than the buffer arrives in several reads, so the output is gathered whole
        // first and only then cut at the line ends.
        std::vector<std::string> names;
        for (std::size_t at = 0; at < out.size();) {
            const auto end = out.find('\n', at);
            names.push_back(out.substr(at, end - at));
            at = end + 1;
        }
        return names;
    }
    // Keeps the lines whose tag is ERROR, in log order, so that a test can ignore the other lines.
    std::vector<std::string> Errors() const {
        std::vector<std::string> out;
        for (const auto& line : test::WithoutTimes(view.Lines()))
            if (line.rfind("ERROR;", 0) == 0)
                out.push_back(line);
        return out;
    }

    test::SimLaptop laptop;
    TLogView view;
    TLConfig config;
};

TEST_F(SchoolyearLogsTest, RecentFilesOfTheFoldersAndMatchingSubfoldersInOrder) {
    const std::string logs = config.SchoolyearLogPath1 + "\\";
    Make(logs + "main.log", 1h);
    // This file and the next lie on either side of the age limit: 119 hours is still collected,
    // 121 hours is not.
    Make(logs + "119h.log", 119h);
    Make(logs + "121h.log", 121h);
    Make(logs + "renderer\\renderer.log", 2h);        // a direct subfolder: before its parent
    Make(logs + "renderer\\deeper\\nested.log", 2h);  // not recursive
    Make(config.SchoolyearLogPath2 + "\\client.log", 3h);
    const std::string wer = config.CrashReportsBase + "\\";
    // The folder name is in lower case while the pattern has capitals, so the match has to ignore
    // case.
    Make(wer + "AppCrash_schoolyearexams_1a2b\\Report.wer", 4h);
    Make(wer + "AppCrash_Other.exe_9f\\Report.wer", 4h);
    Make(wer + "top-level.wer", 4h);  // only "*" takes the base folder itself

    EXPECT_TRUE(GetSchoolyearLogs(config));

    EXPECT_EQ(config.SchoolyearLogZip, kZip);
    // Entry 0 comes from the subfolder; entries 1 and 2 are the two files of the first log folder,
    // whose order is not fixed. Only those two are sorted, so the order between folders is still
    // checked.
    auto entries = Entries();
    // Within a folder the order is the file system's.
    std::sort(entries.begin() + 1, entries.begin() + 3);
    EXPECT_EQ(entries, (std::vector<std::string>{"renderer.log", "119h.log", "main.log",
                                                 "client.log", "Report.wer"}));
    EXPECT_EQ(Errors(), std::vector<std::string>{});
}

// A missing folder gives an error line but not a false result, and with nothing to collect no
// archive is made.
TEST_F(SchoolyearLogsTest, NoZipWithoutFoldersToCollectAndMissingFoldersAreLogged) {
    // Log folders that do not exist are empty fields; no crash-report folder matches.
    config.SchoolyearLogPath1.clear();
    config.SchoolyearLogPath2.clear();
    config.SchoolyearLogPath3 = "C:\\Users\\jan\\AppData\\Roaming\\exams-client\\Crashpad";
    Make(config.CrashReportsBase + "\\AppCrash_Other.exe_9f\\Report.wer", 1h);
    EXPECT_TRUE(GetSchoolyearLogs(config));
    EXPECT_FALSE(FileExists(kZip));
    EXPECT_EQ(Errors(),
              std::vector<std::string>{"ERROR;SchoolyearZipLogs;Log path not found: "
                                       "C:\\Users\\jan\\AppData\\Roaming\\exams-client\\Crashpad"});
}

// An existing folder is enough to create the archive, even when its only file is past the age
// limit.
TEST_F(SchoolyearLogsTest, AFolderWithoutRecentFilesStillMakesTheZip) {
    Make(config.SchoolyearLogPath1 + "\\old.log", 121h);
    EXPECT_TRUE(GetSchoolyearLogs(config));
    EXPECT_TRUE(FileExists(kZip));
    EXPECT_EQ(ReadFileBytes(kZip)->size(), 22u) << "only the end record: no entries";
}

TEST_F(SchoolyearLogsTest, AZipWriterFailureIsAFalseResultWithItsError) {
    Make(config.SchoolyearLogPath1 + "\\main.log", 1h);
    // A plain text file already stands at the archive's path, which makes the zip writer fail.
    WriteFileBytes(kZip, "this is not a zip archive");
    EXPECT_FALSE(GetSchoolyearLogs(config));
    const auto errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    // Only the start is compared, because the rest is the writer's own message.
    EXPECT_EQ(errors[0].rfind("ERROR;SchoolyearZipLogs;ZipError; ", 0), 0u) << errors[0];
}

TEST_F(SchoolyearLogsTest, WithoutTheLogFolderBesideTheProgramTheFailureIsReported) {
    // SetUp made this folder, so it is removed here, before the call, to leave the archive no
    // place to be written.
    fs::remove_all(laptop.Native(kLogFolder));
    Make(config.SchoolyearLogPath1 + "\\main.log", 1h);
    EXPECT_FALSE(GetSchoolyearLogs(config));
    ASSERT_EQ(Errors().size(), 1u);
}

}  // namespace
}  // namespace mv
