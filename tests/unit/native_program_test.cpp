// The native morvane program, run as a user runs it: a bad profile stops it with one
// line on stderr, a good run prints its version and first log line and writes the log.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "build_settings.h"

namespace {

namespace fs = std::filesystem;

// Runs the built program through the shell and judges it by its exit code, its two output streams
// and the files it leaves. A test writes its profile and script into a directory of its own, Start
// runs the program to its end and reads the captured streams back, and the test compares the
// texts. SetUp has to locate the program first, and TearDown removes the directory. ReadAll gives
// an empty text for a file it cannot open, so a missing log shows up as a failed comparison.
std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Between single quotes the shell changes nothing, so only the quote itself needs care: it closes
// the quoting, adds an escaped quote and opens it again. it's becomes 'it'\''s'.
std::string Quoted(const std::string& arg) {
    std::string out = "'";
    for (char c : arg) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// A last line counts with or without its line feed: "a" and "a\n" both give one line. A carriage
// return would stay in the line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct Outcome {
    int exitCode = -1;
    std::string out, err;
};

class NativeProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Process id and test name keep test processes running side by side out of each other's
        // files.
        dir_ = fs::temp_directory_path() /
               (std::string("mv-native-") + std::to_string(::getpid()) + "-" + info->name());
        // Process ids come round again, so an earlier run that was cut short may have left this
        // directory behind.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Only named here, not created: the bad-profile test relies on its absence to see that the
        // program did not get as far as preparing it.
        sandbox_ = dir_ / "sandbox";
        // The program is looked for beside the test executable itself, so the working directory
        // does not matter.
        program_ = fs::read_symlink("/proc/self/exe").parent_path() / "morvane";
        // A fatal failure in SetUp keeps the test body from running, so Start is not tried without
        // a program.
        if (!fs::exists(program_)) {
            GTEST_FAIL() << "the program " << program_
                         << " is missing; it is built with the unit tests (target morvane)";
        }
    }

    void TearDown() override {
        // The error_code overload does not throw for a file it cannot remove, so a clean-up
        // problem does not fail the test.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Runs the program with its output captured.
    Outcome Start(const std::vector<std::string>& args) {
        Outcome run;
        std::string command = Quoted(program_.string());
        for (const auto& arg : args)
            command += " " + Quoted(arg);
        const fs::path out = dir_ / "stdout.txt";
        const fs::path err = dir_ / "stderr.txt";
        // Input from /dev/null ends at once, so a program that reads stdin cannot hang the test.
        // The captures lie beside the sandbox, not in it.
        command += " >" + Quoted(out.string()) + " 2>" + Quoted(err.string()) + " </dev/null";
        const int status = std::system(command.c_str());
        // std::system returns a wait status, not the exit code: on Linux an exit code of 2 arrives
        // as 512. Anything but a normal exit is reported as -1.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = ReadAll(out);
        run.err = ReadAll(err);
        return run;
    }

    fs::path dir_;
    fs::path sandbox_;
    fs::path program_;
};

TEST_F(NativeProgram, BadProfileStopsWithOneLineNamingTheFile) {
    // The cases fail at different stages: JSON cut off in the middle, a member that is not known,
    // a value out of range (900 against a limit of 840) and a file that is never written.
    const struct {
        const char* file;
        const char* text;  // nullptr: the file is not there
        const char* problem;
    } cases[] = {
        {"not-json.json", "{\"identity\": {\"computerName\": ", "not valid JSON: line 1"},
        {"schema.json", R"({"identity": {"computerName": "PC", "userName": "u", "bogus": 1}})",
         "identity: unknown member \"bogus\""},
        {"range.json",
         R"({"identity": {"computerName": "PC", "userName": "u"}, "clock": {"biasMinutes": 900}})",
         "clock.biasMinutes: expected a number from -840 to 840"},
        {"missing.json", nullptr, "cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path profile = dir_ / c.file;
        if (c.text != nullptr)
            WriteAll(profile, c.text);
        const Outcome run = Start({"--profile", profile.string(), "--sandbox", sandbox_.string()});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        const std::string start = "morvane: " + profile.string() + ": ";
        EXPECT_EQ(run.err.rfind(start, 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.problem), std::string::npos) << run.err;
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        // Lines counts an unfinished line too, so the closing line feed needs its own check.
        EXPECT_TRUE(!run.err.empty() && run.err.back() == '\n') << run.err;
        EXPECT_FALSE(fs::exists(sandbox_)) << "the sandbox was prepared after all";
    }
}

TEST_F(NativeProgram, DefaultLaptopRunPrintsVersionAndWritesTheLog) {
    // A script that only prints the log: start-up and close, nothing in between.
    const fs::path script = dir_ / "script.txt";
    WriteAll(script, "log\n");
    const Outcome run = Start({"--sandbox", sandbox_.string(), "--script", script.string()});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    const auto lines = Lines(run.out);
    ASSERT_FALSE(lines.empty());
    const std::string version = std::to_string(mv::settings::kVersionMajor) + "." +
                                std::to_string(mv::settings::kVersionMinor) + "." +
                                std::to_string(mv::settings::kVersionRelease);
    EXPECT_EQ(lines[0], "Morvane " + version);

    // The pattern fixes the shape of date and time but not their values. Its group leaves out the
    // leading "log ", which the script command adds on stdout and the file does not have.
    const std::regex logLine(R"(log (\d{4}-\d\d-\d\d;\d\d:\d\d:\d\d;INFO;Diagnose;)"
                             R"(Getting the latest information from the server))");
    std::string logged;
    for (const auto& line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, logLine))
            logged = m[1];
    }
    ASSERT_NE(logged, "") << run.out;

    const fs::path folder =
        sandbox_ / "c" / "Users" / "s2318845" / "AppData" / "Local" / "KVXMorvane" / "log";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so names[0] is only meaningful once there is exactly one
    // entry.
    ASSERT_EQ(names.size(), 1u);
    const std::string logFile = names[0];
    EXPECT_TRUE(std::regex_match(logFile, std::regex(R"(LAPTOP-7QK2M4_\d{8}-\d{6}\.log)")))
        << logFile;
    // Windows line ends, no byte order mark: exactly the line the run showed.
    EXPECT_EQ(ReadAll(folder / logFile), logged + "\r\n");
}

TEST_F(NativeProgram, FixedClockRunIsExact) {
    // Summer time starts at this very second: the laptop shows 03:00, not 02:00.
    const fs::path profile = dir_ / "exam.json";
    // Local time is UTC minus the biases: 01:00 plus 60 minutes, plus another 60 for summer time,
    // is 03:00. The "." separator should show in the log line.
    WriteAll(profile, R"({
        "identity": {"computerName": "EXAM-01", "userName": "anna"},
        "locale": {"timeSeparator": "."},
        "clock": {"biasMinutes": -60, "daylightBiasMinutes": -60, "summerTime": "europe",
                  "fixedUtc": "2026-03-29T01:00:00Z"}
    })");
    const fs::path script = dir_ / "script.txt";
    WriteAll(script, "log\n");
    const Outcome run = Start({"--profile", profile.string(), "--sandbox", sandbox_.string(),
                               "--script", script.string()});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    const std::string line =
        "2026-03-29;03.00.00;INFO;Diagnose;Getting the latest information from the server";
    // The line feeds on both sides make this match a whole line, with at least one other line
    // printed before it.
    EXPECT_NE(run.out.find("\nlog " + line + "\n"), std::string::npos) << run.out;
    // The file name takes the same local time, as 030000, without the profile's separator.
    const fs::path logFile = sandbox_ / "c" / "Users" / "anna" / "AppData" / "Local" /
                             "KVXMorvane" / "log" / "EXAM-01_20260329-030000.log";
    EXPECT_EQ(ReadAll(logFile), line + "\r\n");
}

}  // namespace
