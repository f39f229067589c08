/*
 * Checks that ZipArchive writes archives other programs can read, appends without disturbing older
 * entries, and leaves a broken, full or nearly 4 GiB archive as it was when it refuses a file. The
 * fixture installs a machine made of the small fakes below, in which Windows paths map into a
 * temporary folder of the test's own. A test makes files there, calls ZipArchive and passes the
 * result to unzip or Python through the shell. Archives for the failure tests are edited or built
 * byte by byte. TearDown puts the earlier machine back.
 */
#include "core/zip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.h"
#include "platform/errors.h"
#include "platform/platform.h"

// The archives are checked by independent readers: Info-ZIP's unzip and Python's
// zipfile module, run through the shell on the files' real paths.

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::string_literals;
using mv::TStringList;
using mv::ZipArchive;

// "C:\a\b.txt" is the file a/b.txt below the test's own folder.
class TempFolderFiles : public mv::platform::IFiles {
  public:
    explicit TempFolderFiles(fs::path root) : root_(std::move(root)) {}
    // Drops the drive, turns backslashes into slashes and joins the rest to the root:
    // C:\Logs\net\a.csv becomes Logs/net/a.csv below it. C: and D: thus lead to the same tree.
    fs::path Native(std::string_view windowsPath) override {
        std::string relative(windowsPath);
        if (relative.size() >= 2 && relative[1] == ':')
            relative.erase(0, 2);
        std::replace(relative.begin(), relative.end(), '\\', '/');
        // Must come before the join, because the path operator / discards its left side when the
        // right one is absolute. If only slashes are left, the search returns npos and the erase
        // empties the string, which yields the root itself.
        relative.erase(0, relative.find_first_not_of('/'));
        // Going through u8string makes the path library take the bytes as UTF-8, which the test
        // with a non-ASCII name needs.
        return root_ / fs::path(std::u8string(relative.begin(), relative.end()));
    }
    std::string Drives() override { return "C"; }
    void RestrictToUser(std::string_view) override {}

  private:
    fs::path root_;
};

// Local time is UTC + 2 hours.
class FixedOffsetClock : public mv::platform::IClock {
  public:
    system_clock::time_point NowUtc() override { return sys_days{2024y / June / 1} + 12h; }
    mv::platform::LocalTime ToLocal(system_clock::time_point utc) override {
        // The offset is added before the day is split off, so the date moves along: 2024-12-31
        // 23:59:10 UTC becomes 2025-01-01 01:59:10.
        const auto local = utc + 2h;
        const auto day = floor<days>(local);
        const year_month_day date{day};
        const hh_mm_ss time{floor<milliseconds>(local - day)};
        return {static_cast<int>(date.year()),
                static_cast<int>(static_cast<unsigned>(date.month())),
                static_cast<int>(static_cast<unsigned>(date.day())),
                static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count())};
    }
};

class TestSystem : public mv::platform::ISystem {
  public:
    std::string ComputerName() override { return "TESTLAPTOP"; }
    std::optional<mv::platform::WorkstationInfo> Workstation() override {
        return mv::platform::WorkstationInfo{"TESTLAPTOP", "WORKGROUP"};
    }
    std::string UserName() override { return "tester"; }
    std::string ShellFolderPath(mv::platform::ShellFolder) override { return "C:\\Users\\tester"; }
    std::string TempPath() override { return "C:\\Temp\\"; }
    void RandomBytes(std::span<std::uint8_t> out) override { std::fill(out.begin(), out.end(), 7); }
    std::string ProgramPath() override { return "C:\\Morvane\\Morvane.exe"; }
};

// Text passes through unchanged, as with a UTF-8 code page.
class Utf8Locale : public mv::platform::ILocale {
  public:
    char DecimalSeparator() override { return '.'; }
    char TimeSeparator() override { return ':'; }
    unsigned AnsiCodePage() override { return 65001; }
    unsigned OemCodePage() override { return 65001; }
    std::string FromUtf8(unsigned, std::string_view utf8) override { return std::string(utf8); }
    std::string ToUtf8(unsigned, std::string_view bytes) override { return std::string(bytes); }
};

// Reads four bytes in little-endian order, as zip stores its numbers: 50 4B 05 06 gives
// 0x06054B50. The cast to unsigned char keeps a byte above 0x7F from being sign-extended over the
// others. pos + 3 must lie inside the string.
std::uint32_t Get32(const std::string& bytes, std::size_t pos) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[pos + static_cast<std::size_t>(i)]);
    }
    return value;
}

// The reverse of Get32. It overwrites in place and does not grow the string, so the four bytes
// must already exist.
void Set32(std::string& bytes, std::size_t pos, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[pos + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// Where the central directory begins, from the last end record.
std::size_t CentralDirectoryOffset(const std::string& zip) {
    // The search runs from the back because the end record closes the archive; its directory
    // offset field sits 16 bytes in. EXPECT does not leave the function, so a missing record has
    // to be caught again before the read and gives 0.
    const auto end = zip.rfind(std::string("PK\x05\x06", 4));
    EXPECT_NE(end, std::string::npos);
    return end == std::string::npos ? 0 : Get32(zip, end + 16);
}

// The text as one shell word.
std::string QuoteText(std::string_view text) {
    // The shell takes single-quoted text literally, so only the quote itself needs care: close,
    // add an escaped quote, reopen. The text it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string Quote(const fs::path& path) {
    return QuoteText(path.string());
}

// `size` bytes of log-like text.
std::string LogText(std::size_t size, unsigned seed) {
    // A fixed seed gives the same text in each run. The lines differ in their digits but repeat
    // their wording, so they compress well, which CreatesArchiveThatOtherToolsRead relies on.
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size) {
        text += "2024-05-" + std::to_string(10 + random() % 20) +
                " 08:" + std::to_string(10 + random() % 50) +
                ";INFO;Battery;charge=" + std::to_string(random() % 100) +
                "%;cycles=" + std::to_string(random() % 900) + "\r\n";
    }
    text.resize(size);
    return text;
}

class ZipArchiveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("morvane_zip_test_" + std::to_string(std::random_device{}()));
        fs::create_directories(root_ / "Out");  // where the archives go
        files_ = std::make_unique<TempFolderFiles>(root_);
        // Saved before Install replaces it, so that TearDown can restore it. The new machine
        // points at members of the fixture, which stay alive until after TearDown.
        previous_ = mv::platform::Current();
        mv::platform::Machine machine;
        machine.clock = &clock_;
        machine.system = &system_;
        machine.locale = &locale_;
        machine.files = files_.get();
        mv::platform::Install(machine);
    }

    void TearDown() override {
        mv::platform::Install(previous_);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path Native(std::string_view windowsPath) { return files_->Native(windowsPath); }

    // Replaces a file of the same name and creates missing folders above it. ASSERT_TRUE returns
    // from this helper alone, so the calling test goes on after the failure is recorded.
    void MakeFile(std::string_view windowsPath, std::string_view bytes) {
        const fs::path path = Native(windowsPath);
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << path;
    }

    // Last-modified time of the file, given in UTC.
    void SetModified(std::string_view windowsPath, sys_seconds utc) {
        fs::last_write_time(Native(windowsPath), file_clock::from_sys(utc));
    }

    // Binary mode keeps line ends as they are. A file that cannot be opened gives an empty string,
    // just as an empty file does.
    std::string Bytes(std::string_view windowsPath) {
        std::ifstream in(Native(windowsPath), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    struct Outcome {
        int status;
        std::string output;
    };

    // Collects both output streams in one file, reused by each call, and reads it back as raw
    // bytes. In a pipeline the redirection and the status belong to the last command, which
    // UnzipsTo depends on. Callers compare the status with 0 and read nothing else from it.
    Outcome Run(const std::string& command) {
        const fs::path output = root_ / "command_output.txt";
        const int status = std::system((command + " > " + Quote(output) + " 2>&1").c_str());
        std::ifstream in(output, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return {status, text.str()};
    }

    // The interpreter itself, asked for once: a launcher in front of it can be slow.
    std::string PythonExecutable() {
        // The static is filled on the first call and shared by later tests, so the lambda uses its
        // captured this just once, while that fixture is alive. If the query fails, the plain
        // command name serves instead.
        static const std::string executable = [this] {
            auto found = Run("python3 -c 'import sys; print(sys.executable)'");
            while (!found.output.empty() && found.output.back() == '\n')
                found.output.pop_back();
            return found.status == 0 ? found.output : std::string("python3");
        }();
        return executable;
    }

    // Runs a Python snippet (double quotes only) with the arguments after it.
    Outcome Python(const std::string& code, const std::vector<std::string>& args) {
        // The code goes between single quotes unescaped, hence the rule on double quotes;
        // arguments pass through QuoteText and arrive from sys.argv[1] on. The variable makes
        // Python print names in UTF-8 whatever the locale.
        std::string command =
            "PYTHONIOENCODING=utf-8 " + QuoteText(PythonExecutable()) + " -c '" + code + "'";
        for (const auto& arg : args)
            command += " " + QuoteText(arg);
        return Run(command);
    }

    struct Entry {
        std::string name;
        std::string flags;  // general purpose bits, as hex
        std::string modified;
        std::string size;
        std::string method;
        bool operator==(const Entry&) const = default;
        friend std::ostream& operator<<(std::ostream& out, const Entry& e) {
            return out << e.name << "|" << e.flags << "|" << e.modified << "|" << e.size << "|"
                       << e.method;
        }
    };

    // The archive's entries, after unzip and Python's zipfile both tested it whole
    // (headers, sizes and CRC-32 of every entry).
    std::vector<Entry> Inspect(std::string_view zip) {
        const auto unzip = Run("unzip -t " + Quote(Native(zip)));
        EXPECT_EQ(unzip.status, 0) << unzip.output;
        // The first output line gives the test result, and then each entry has a line in directory
        // order, its five fields separated by bars. testzip returns the name of the first bad
        // entry or None, which counts as false.
        const auto listed = Python(
            "import sys, zipfile\n"
            "z = zipfile.ZipFile(sys.argv[1])\n"
            "print(\"corrupted\" if z.testzip() else \"tested\")\n"
            "for i in z.infolist():\n"
            "    print(i.filename, hex(i.flag_bits), \"%04d-%02d-%02d %02d:%02d:%02d\" % "
            "i.date_time,\n"
            "          i.file_size, i.compress_type, sep=\"|\")",
            {Native(zip).string()});
        EXPECT_EQ(listed.status, 0) << listed.output;
        std::istringstream lines(listed.output);
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, "tested") << listed.output;
        std::vector<Entry> entries;
        while (std::getline(lines, line)) {
            std::vector<std::string> fields;
            std::istringstream parts(line);
            for (std::string field; std::getline(parts, field, '|');)
                fields.push_back(field);
            EXPECT_EQ(fields.size(), 5u) << line;
            // The check above only records a failure, so the resize keeps the five index accesses
            // valid for a malformed line too.
            fields.resize(5);
            entries.push_back({fields[0], fields[1], fields[2], fields[3], fields[4]});
        }
        return entries;
    }

    std::vector<std::string> EntryNames(std::string_view zip) {
        std::vector<std::string> names;
        for (const Entry& entry : Inspect(zip))
            names.push_back(entry.name);
        return names;
    }

    // The entry's bytes as unzip extracts them.
    std::string Unzipped(std::string_view zip, const std::string& name) {
        const auto unzip = Run("unzip -p " + Quote(Native(zip)) + " " + QuoteText(name));
        EXPECT_EQ(unzip.status, 0) << unzip.output;
        return unzip.output;
    }

    // True when unzip extracts exactly the bytes of the file.
    bool UnzipsTo(std::string_view zip, const std::string& name, std::string_view file) {
        // cmp reads the extracted bytes from the pipe, so files of 11 MiB are compared without
        // loading them into the test. The status is that of cmp: 0 only when length and bytes
        // agree.
        return Run("unzip -p " + Quote(Native(zip)) + " " + QuoteText(name) + " | cmp - " +
                   Quote(Native(file)))
                   .status == 0;
    }

    fs::path root_;
    std::unique_ptr<TempFolderFiles> files_;
    FixedOffsetClock clock_;
    TestSystem system_;
    Utf8Locale locale_;
    mv::platform::Machine previous_;
};

TEST_F(ZipArchiveTest, CreatesArchiveThatOtherToolsRead) {
    const std::string log = LogText(700'000, 1);  // several read chunks
    MakeFile("C:\\Logs\\system.log", log);
    MakeFile("C:\\Logs\\net\\adapters.csv", "name;speed\r\nWi-Fi;866\r\n");
    // 06:45:31 UTC is 08:45:31 local. Zip times count in steps of two seconds, so 31 is listed as
    // 30 while 32 in the next file stays.
    SetModified("C:\\Logs\\system.log", sys_days{2024y / May / 17} + 6h + 45min + 31s);
    SetModified("C:\\Logs\\net\\adapters.csv", sys_days{2024y / May / 17} + 6h + 45min + 32s);
    TStringList files = {"C:\\Logs\\system.log", "C:\\Logs\\net\\adapters.csv"};
    // The call may change the list it is given, as the size-limit test shows. Without the limit it
    // must come back as it was.
    const TStringList asGiven = files;

    EXPECT_TRUE(ZipArchive(files, "C:\\Out\\report.zip", false));

    EXPECT_EQ(files, asGiven);
    // Deflate, no flags, local time (UTC + 2) in two-second steps.
    EXPECT_EQ(Inspect("C:\\Out\\report.zip"),
              (std::vector<Entry>{{"system.log", "0x0", "2024-05-17 08:45:30", "700000", "8"},
                                  {"adapters.csv", "0x0", "2024-05-17 08:45:32", "23", "8"}}));
    EXPECT_TRUE(Unzipped("C:\\Out\\report.zip", "system.log") == log);
    EXPECT_EQ(Unzipped("C:\\Out\\report.zip", "adapters.csv"), "name;speed\r\nWi-Fi;866\r\n");
    EXPECT_LT(fs::file_size(Native("C:\\Out\\report.zip")), log.size() / 4);
}

TEST_F(ZipArchiveTest, AppendsToArchiveMadeByInfoZipAndToItsOwn) {
    MakeFile("C:\\In\\first.txt", "first entry, written by Info-ZIP\n");
    const fs::path zip = Native("C:\\Out\\send.zip");
    // With -z, zip reads the archive comment from standard input, and -j stores the bare file name
    // without its folders.
    const auto made = Run("printf 'kept comment' | zip -q -j -z " + Quote(zip) + " " +
                          Quote(Native("C:\\In\\first.txt")));
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string before = Bytes("C:\\Out\\send.zip");

    const std::string second = LogText(20'000, 2);
    MakeFile("C:\\In\\second.txt", second);
    MakeFile("C:\\In\\third.txt", "third\n");
    TStringList files = {"C:\\In\\second.txt", "C:\\In\\third.txt"};
    EXPECT_TRUE(ZipArchive(files, "C:\\Out\\send.zip", false));

    EXPECT_EQ(EntryNames("C:\\Out\\send.zip"),
              (std::vector<std::string>{"first.txt", "second.txt", "third.txt"}));
    EXPECT_EQ(Unzipped("C:\\Out\\send.zip", "first.txt"), "first entry, written by Info-ZIP\n");
    EXPECT_EQ(Unzipped("C:\\Out\\send.zip", "second.txt"), second);
    EXPECT_EQ(Unzipped("C:\\Out\\send.zip", "third.txt"), "third\n");
    // The old entries keep their bytes; the new ones start where the old directory did;
    // the archive's comment stays at the end.
    const std::string after = Bytes("C:\\Out\\send.zip");
    const std::size_t oldEntriesEnd = CentralDirectoryOffset(before);
    ASSERT_GT(after.size(), oldEntriesEnd);
    EXPECT_EQ(after.substr(0, oldEntriesEnd), before.substr(0, oldEntriesEnd));
    EXPECT_EQ(after.substr(oldEntriesEnd, 4), std::string("PK\x03\x04", 4));
    // The last 14 bytes are the comment's length, 12 as a two-byte little-endian number, and its
    // 12 characters. The s suffix keeps the zero byte inside the literal.
    EXPECT_EQ(after.substr(after.size() - 14), "\x0c\x00kept comment"s);

    // Once more, onto the archive this writer wrote.
    MakeFile("C:\\In\\fourth.txt", "fourth\n");
    TStringList more = {"C:\\In\\fourth.txt"};
    EXPECT_TRUE(ZipArchive(more, "C:\\Out\\send.zip", false));
    EXPECT_EQ(EntryNames("C:\\Out\\send.zip"),
              (std::vector<std::string>{"first.txt", "second.txt", "third.txt", "fourth.txt"}));
    EXPECT_EQ(Unzipped("C:\\Out\\send.zip", "second.txt"), second);
    EXPECT_EQ(Unzipped("C:\\Out\\send.zip", "fourth.txt"), "fourth\n");
}

TEST_F(ZipArchiveTest, NameAlreadyInArchiveGetsModifiedTimePrefix) {
    MakeFile("C:\\One\\report.log", "one");
    MakeFile("C:\\Two\\report.log", "two");
    MakeFile("C:\\Three\\Report.log", "three");  // another name: letter case counts
    // 09:26:53 UTC is 11:26 local, so the prefix reads 202303141126: year, month, day, hour and
    // minute, without seconds. The listed time is 11:26:52 because of the two-second steps.
    SetModified("C:\\Two\\report.log", sys_days{2023y / March / 14} + 9h + 26min + 53s);
    TStringList files = {"C:\\One\\report.log", "C:\\Two\\report.log", "C:\\Three\\Report.log"};

    EXPECT_TRUE(ZipArchive(files, "C:\\Out\\logs.zip", false));

    const auto entries = Inspect("C:\\Out\\logs.zip");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "report.log");
    EXPECT_EQ(entries[1],
              (Entry{"202303141126_report.log", "0x0", "2023-03-14 11:26:52", "3", "8"}));
    EXPECT_EQ(entries[2].name, "Report.log");
    EXPECT_EQ(Unzipped("C:\\Out\\logs.zip", "report.log"), "one");
    EXPECT_EQ(Unzipped("C:\\Out\\logs.zip", "202303141126_report.log"), "two");

    // A name held by an entry from an earlier call; local time is already the next year.
    MakeFile("C:\\Four\\report.log", "four");
    // Local time is 2025-01-01 01:59:10, so the prefix must read 202501010159; one built from UTC
    // would begin with 2024.
    SetModified("C:\\Four\\report.log", sys_days{2024y / December / 31} + 23h + 59min + 10s);
    TStringList more = {"C:\\Four\\report.log"};
    EXPECT_TRUE(ZipArchive(more, "C:\\Out\\logs.zip", false));
    EXPECT_EQ(EntryNames("C:\\Out\\logs.zip").back(), "202501010159_report.log");
    EXPECT_EQ(Unzipped("C:\\Out\\logs.zip", "202501010159_report.log"), "four");
}

TEST_F(ZipArchiveTest, SizeLimitReplacesFilesFrom11MiBByTheirNotice) {
    const std::string below = "C:\\Big\\below.log";
    const std::string at = "C:\\Big\\at.log";
    // 11 * 1,048,576 is 11,534,336 bytes. The first file is one byte short of that and the second
    // exactly at it, so the pair shows that the limit itself already counts as too large.
    MakeFile(below, LogText(11'534'335, 3));
    MakeFile(at, LogText(11'534'336, 4));

    for (const bool sizeLimit : {true, false}) {
        SCOPED_TRACE(sizeLimit ? "with size limit" : "without size limit");
        const std::string zip = sizeLimit ? "C:\\Out\\limited.zip" : "C:\\Out\\whole.zip";
        TStringList files = {below, at};

        EXPECT_TRUE(ZipArchive(files, zip, sizeLimit));

        EXPECT_EQ(files[0], below);
        EXPECT_TRUE(UnzipsTo(zip, "below.log", below));
        if (sizeLimit) {
            // The call swaps the list entry for the path of the notice, and the name expected in
            // the archive is taken from there. Without a swap the checks below would look at the
            // wrong file, so the test stops.
            ASSERT_NE(files[1], at);
            const std::string notice = files[1].substr(files[1].find_last_of('\\') + 1);
            EXPECT_EQ(EntryNames(zip), (std::vector<std::string>{"below.log", notice}));
            EXPECT_FALSE(Bytes(files[1]).empty());
            EXPECT_TRUE(UnzipsTo(zip, notice, files[1]));
        } else {
            EXPECT_EQ(files[1], at);
            EXPECT_EQ(EntryNames(zip), (std::vector<std::string>{"below.log", "at.log"}));
            EXPECT_TRUE(UnzipsTo(zip, "at.log", at));
        }
    }
}

TEST_F(ZipArchiveTest, EmptyFileAndNonAsciiName) {
    const std::string name = "Überprüfung_日志.txt";
    MakeFile("C:\\In\\empty.log", "");
    MakeFile("C:\\In\\" + name, "Akku geprüft\n");
    SetModified("C:\\In\\empty.log", sys_days{2024y / January / 2} + 3h);
    SetModified("C:\\In\\" + name, sys_days{2024y / January / 2} + 3h);
    TStringList files = {"C:\\In\\empty.log", "C:\\In\\" + name};

    EXPECT_TRUE(ZipArchive(files, "C:\\Out\\mixed.zip", false));

    // Python reads a name as UTF-8 only when the entry's UTF-8 flag (bit 11) is set.
    EXPECT_EQ(Inspect("C:\\Out\\mixed.zip"),
              (std::vector<Entry>{{"empty.log", "0x0", "2024-01-02 05:00:00", "0", "8"},
                                  {name, "0x800", "2024-01-02 05:00:00", "14", "8"}}));
    EXPECT_EQ(Unzipped("C:\\Out\\mixed.zip", "empty.log"), "");
    // Debian's unzip reads names of MS-DOS-made entries in the OEM code page whatever
    // the flag says, so Python extracts this one.
    const auto content = Python(
        "import sys, zipfile\n"
        "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))",
        {Native("C:\\Out\\mixed.zip").string(), name});
    EXPECT_EQ(content.output, "Akku geprüft\n");
}

TEST_F(ZipArchiveTest, UnreadableFileStopsTheCallAndKeepsTheEntriesBeforeIt) {
    MakeFile("C:\\In\\good.txt", "good\n");
    MakeFile("C:\\In\\after.txt", "after\n");
    // A folder with a file's name: the path exists but cannot be read as a file, which is a
    // different failure from a missing path.
    fs::create_directories(Native("C:\\In\\folder.txt"));
    MakeFile("C:\\In\\old.txt", "old\n");

    struct Case {
        std::string bad;
        bool existingArchive;
    };
    for (const Case& c : {Case{"C:\\In\\missing.txt", false}, Case{"C:\\In\\missing.txt", true},
                          Case{"C:\\In\\folder.txt", true}}) {
        SCOPED_TRACE(c.bad + (c.existingArchive ? " onto an existing archive" : ""));
        const std::string zip = "C:\\Out\\partial.zip";
        std::error_code ec;
        fs::remove(Native(zip), ec);
        std::vector<std::string> expected = {"good.txt"};
        if (c.existingArchive) {
            TStringList old = {"C:\\In\\old.txt"};
            ASSERT_TRUE(ZipArchive(old, zip, false));
            expected.insert(expected.begin(), "old.txt");
        }

        // The unreadable path stands in the middle: good.txt must be kept and after.txt must not
        // appear, since the call stops at the failure.
        TStringList files = {"C:\\In\\good.txt", c.bad, "C:\\In\\after.txt"};
        try {
            ZipArchive(files, zip, false);
            ADD_FAILURE() << "no FileError";
        } catch (const mv::FileError& e) {
            EXPECT_NE(std::string(e.what()).find("\"" + c.bad + "\""), std::string::npos)
                << e.what();
        }

        EXPECT_EQ(EntryNames(zip), expected);
        EXPECT_EQ(Unzipped(zip, "good.txt"), "good\n");
        // The archive ends with its end record: nothing is left behind it.
        const std::string bytes = Bytes(zip);
        // An end record without a comment is 22 bytes long, so its signature must stand exactly 22
        // bytes before the end of the file.
        EXPECT_EQ(bytes.rfind(std::string("PK\x05\x06", 4)), bytes.size() - 22);
    }
}

TEST_F(ZipArchiveTest, CorruptExistingArchiveThrowsAndStaysUntouched) {
    const fs::path zip = Native("C:\\Out\\base.zip");
    // The base comes from Python, so the test does not depend on ZipArchive having written it. It
    // holds two entries and no comment, which puts the end record in the last 22 bytes.
    const auto made = Python(
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED) as z:\n"
        "    z.writestr(\"a.txt\", \"alpha \" * 200)\n"
        "    z.writestr(\"b.txt\", \"beta\")",
        {zip.string()});
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string base = Bytes("C:\\Out\\base.zip");
    const std::size_t central = CentralDirectoryOffset(base);
    const std::size_t end = base.size() - 22;
    MakeFile("C:\\In\\new.txt", "new\n");

    std::mt19937 random(7);
    std::string noise(4096, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());

    const auto changed = [&base](const std::function<void(std::string&)>& change) {
        std::string bytes = base;
        change(bytes);
        return bytes;
    };
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The edited cases each break one relation between the zip structures. In the end record,
    // offset 4 is the disk number, 8 and 10 the entry counts, 12 the directory's size and 16 its
    // position; offset 20 of a directory record is the compressed size.
    const std::vector<Case> cases = {
        {"random bytes", noise},
        {"empty file", ""},
        {"text file", "not an archive\r\n"},
        {"first half of a zip", base.substr(0, base.size() / 2)},
        {"zip without its last byte", base.substr(0, base.size() - 1)},
        {"directory offset past the end",
         changed([&](std::string& b) { Set32(b, end + 16, 0x7FFFFFF0); })},
        {"directory size too small",
         changed([&](std::string& b) { Set32(b, end + 12, Get32(b, end + 12) - 1); })},
        {"bytes between directory and end record",
         changed([&](std::string& b) { b.insert(end, "JUNK"); })},
        {"directory longer than its records", changed([&](std::string& b) {
             // The insertion moves the end record four bytes further on, hence end + 4. The size
             // field grows by the same 4, so the directory again reaches up to the end record, and
             // only reading its records reveals the extra bytes.
             b.insert(end, "JUNK");
             Set32(b, end + 4 + 12, Get32(b, end + 4 + 12) + 4);
         })},
        {"bytes after the end record", base + std::string(100, '\0')},
        {"end record of a second disk", changed([&](std::string& b) { b[end + 4] = 1; })},
        {"directory record signature broken", changed([&](std::string& b) { b[central] = 'X'; })},
        {"local header signature broken", changed([&](std::string& b) { b[0] = 'X'; })},
        {"compressed size past the directory",
         changed([&](std::string& b) { Set32(b, central + 20, 0x10000); })},
        {"one entry more than the directory holds", changed([&](std::string& b) {
             // Both counts, for this disk and in total, go from 2 to 3. They still agree with each
             // other, so the error shows only when a third directory record is looked for.
             b[end + 8] = static_cast<char>(b[end + 8] + 1);
             b[end + 10] = static_cast<char>(b[end + 10] + 1);
         })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeFile("C:\\Out\\bad.zip", c.bytes);
        TStringList files = {"C:\\In\\new.txt"};
        EXPECT_THROW(ZipArchive(files, "C:\\Out\\bad.zip", false), mv::ZipError);
        EXPECT_EQ(Bytes("C:\\Out\\bad.zip"), c.bytes);
        EXPECT_EQ(files, TStringList{"C:\\In\\new.txt"});
    }

    // The unchanged archive takes the file.
    TStringList files = {"C:\\In\\new.txt"};
    // Shows that the refusals above came from the edits and not from the base archive itself.
    EXPECT_TRUE(ZipArchive(files, "C:\\Out\\base.zip", false));
    EXPECT_EQ(EntryNames("C:\\Out\\base.zip"),
              (std::vector<std::string>{"a.txt", "b.txt", "new.txt"}));
}

TEST_F(ZipArchiveTest, ArchiveThatCannotBeOpenedThrowsAndCreatesNothing) {
    MakeFile("C:\\In\\a.txt", "a");
    fs::create_directories(Native("C:\\Out\\folder.zip"));
    // The first path lies in a folder that does not exist and must not be created; the second is
    // itself a folder, which cannot be opened as an archive.
    for (const std::string zip : {"C:\\Nowhere\\a.zip", "C:\\Out\\folder.zip"}) {
        SCOPED_TRACE(zip);
        TStringList files = {"C:\\In\\a.txt"};
        EXPECT_THROW(ZipArchive(files, zip, false), mv::ZipError);
    }
    EXPECT_FALSE(fs::exists(Native("C:\\Nowhere")));
    EXPECT_TRUE(fs::is_empty(Native("C:\\Out\\folder.zip")));
}

TEST_F(ZipArchiveTest, ArchiveOf65535EntriesTakesNoMore) {
    // Empty stored entries, written directly: the most a zip without ZIP64 can list.
    std::string local, central;
    // Numbers are appended low byte first, as zip stores them; put32 writes the low half and then
    // the high half for the same order.
    const auto put16 = [](std::string& out, unsigned v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>(v >> 8);
    };
    const auto put32 = [&](std::string& out, std::uint32_t v) {
        put16(out, v & 0xFFFF);
        put16(out, v >> 16);
    };
    // 65535 is the largest value of the 16-bit entry count, so one more entry could not be
    // recorded. Names run from 100000 to 165534, which gives each the same length and repeats
    // none.
    for (std::uint32_t i = 0; i < 65535; ++i) {
        std::string name = std::to_string(100000 + i);  // six digits
        // Taken before this entry's header is appended, because it is where that header starts and
        // the directory record has to repeat it. Each local entry is 30 + 6 = 36 bytes, so the one
        // with i = 2 begins at 72.
        const auto offset = static_cast<std::uint32_t>(local.size());
        put32(local, 0x04034b50);
        put16(local, 10);
        for (int k = 0; k < 4; ++k)
            put16(local, 0);  // flags, method, time, date
        for (int k = 0; k < 3; ++k)
            put32(local, 0);  // CRC and sizes
        put16(local, 6);
        put16(local, 0);
        local += name;
        put32(central, 0x02014b50);
        put16(central, 10);
        put16(central, 10);
        for (int k = 0; k < 4; ++k)
            put16(central, 0);
        for (int k = 0; k < 3; ++k)
            put32(central, 0);
        put16(central, 6);
        for (int k = 0; k < 4; ++k)
            put16(central, 0);  // extra, comment, disk, internal
        put32(central, 0);
        put32(central, offset);
        central += name;
    }
    // The local entries come first, then the directory, then the end record. The directory's
    // position is therefore local.size() and its length central.size(), as the last two 32-bit
    // fields state.
    std::string zip = local + central;
    put32(zip, 0x06054b50);
    put32(zip, 0);
    put16(zip, 65535);
    put16(zip, 65535);
    put32(zip, static_cast<std::uint32_t>(central.size()));
    put32(zip, static_cast<std::uint32_t>(local.size()));
    put16(zip, 0);
    MakeFile("C:\\Out\\full.zip", zip);
    MakeFile("C:\\In\\one.txt", "one");

    TStringList files = {"C:\\In\\one.txt"};
    EXPECT_THROW(ZipArchive(files, "C:\\Out\\full.zip", false), mv::ZipError);
    EXPECT_TRUE(Bytes("C:\\Out\\full.zip") == zip) << "the archive changed";
}

// An archive whose directory sits 600,000 bytes below 4 GiB, its one big entry's data
// left sparse (zeros, CRC not filled in: nothing reads that data here).
TEST_F(ZipArchiveTest, EntryThatWouldPass4GiBIsLeftOut) {
    // 0xFFFFFFFF is the largest offset a 32-bit field holds. Placing the directory 600,000 bytes
    // below it leaves room for a small entry but not for 1,000,000 bytes that do not compress.
    constexpr std::uint64_t kCentralOffset = 0xFFFFFFFFull - 600'000;
    const std::string name = "big.bin";
    // The entry's data fills the gap between its header and the directory: the directory's offset
    // less the 30-byte header and the 7-byte name.
    const auto dataSize = static_cast<std::uint32_t>(kCentralOffset - 30 - name.size());
    std::string local(30, '\0');
    Set32(local, 0, 0x04034b50);
    local[4] = 10;
    Set32(local, 18, dataSize);
    Set32(local, 22, dataSize);
    local[26] = static_cast<char>(name.size());
    local += name;
    std::string tail(46, '\0');
    Set32(tail, 0, 0x02014b50);
    tail[4] = tail[6] = 10;
    // The directory repeats both sizes from the local header, here at 20 and 24. The record's
    // header offset stays 0, which is right because the entry starts the file.
    Set32(tail, 20, dataSize);
    Set32(tail, 24, dataSize);
    tail[28] = static_cast<char>(name.size());
    tail += name;
    std::string end(22, '\0');
    Set32(end, 0, 0x06054b50);
    end[8] = end[10] = 1;
    Set32(end, 12, static_cast<std::uint32_t>(tail.size()));
    Set32(end, 16, static_cast<std::uint32_t>(kCentralOffset));
    tail += end;
    const fs::path zip = Native("C:\\Out\\huge.zip");
    MakeFile("C:\\Out\\huge.zip", local);
    // Growing the file fills the gap with zeros, without writing nearly 4 GiB where the file
    // system supports sparse files.
    fs::resize_file(zip, kCentralOffset);
    std::ofstream(zip, std::ios::binary | std::ios::app) << tail;
    ASSERT_EQ(fs::file_size(zip), kCentralOffset + tail.size());
    const auto lastBytes = [&zip](std::size_t count) {
        std::ifstream in(zip, std::ios::binary);
        in.seekg(-static_cast<std::streamoff>(count), std::ios::end);
        std::string bytes(count, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(count));
        return bytes;
    };

    // 1 MB that does not compress: its data would cross 4 GiB after some of it was
    // written. The archive goes back to what it was, to the byte, and to its size.
    std::mt19937 random(11);
    std::string noise(1'000'000, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    MakeFile("C:\\In\\noise.bin", noise);
    TStringList files = {"C:\\In\\noise.bin"};
    EXPECT_THROW(ZipArchive(files, "C:\\Out\\huge.zip", false), mv::ZipError);
    EXPECT_EQ(fs::file_size(zip), kCentralOffset + tail.size());
    // New entries start where the directory stood, so going back means restoring the directory as
    // well as the file size. The 1000 zeros in front show that the end of the old entry's data
    // survived too.
    EXPECT_EQ(lastBytes(tail.size() + 1000), std::string(1000, '\0') + tail);

    // A small file still fits.
    MakeFile("C:\\In\\small.txt", "small");
    TStringList small = {"C:\\In\\small.txt"};
    EXPECT_TRUE(ZipArchive(small, "C:\\Out\\huge.zip", false));
    // Only the names are listed. Inspect would read the big entry's data, whose CRC is not filled
    // in.
    const auto listed = Python(
        "import sys, zipfile; print(*zipfile.ZipFile(sys.argv[1]).namelist())", {zip.string()});
    EXPECT_EQ(listed.output, "big.bin small.txt\n");
    EXPECT_LE(fs::file_size(zip), 0xFFFFFFFFull);
}

}  // namespace
