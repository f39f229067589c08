// The headless driver: its script commands on the main window and its transcript, in
// the process and through the native morvane program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ui/headless/driver.h"
#include "window_fixture.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using ui::DriverError;
using ui::headless::Driver;

// A window with a driver whose transcript and errors are collected.
class DriverTest : public ::testing::Test {
  protected:
    // The hooks read h.window when they are called, not when they are made, so they can be set up
    // before h.Create(). The driver is also built before Create, so what creation prints may
    // already be in `out`; tests that compare the whole transcript clear it first.
    DriverTest() {
        ui::WindowHooks hooks;
        hooks.results = [this] {
            std::vector<std::pair<std::string, std::string>> rows;
            // The two lists are paired by index and the loop is bounded by the texts, so
            // lstResultsPage must be at least as long as lstResultsText.
            for (std::size_t i = 0; i < h.window->lstResultsText.size(); ++i)
                rows.emplace_back(h.window->lstResultsPage[i], h.window->lstResultsText[i]);
            return rows;
        };
        hooks.logLines = [this] { return h.window->LogLines().Lines(); };
        hooks.dialogKey = [this](int key, bool shift) { return h.window->CMDialogKey(key, shift); };
        hooks.close = [this] { h.window->btnExitClick(); };
        hooks.closed = [this] { return h.window->CloseRequested; };
        // Puts the answer in the harness's own queue, from which ui::Dialogs() replies in the
        // tests below.
        hooks.queueAnswer = [this](ui::DlgAnswer answer) { h.dialogs.Queue(answer); };
        driver = std::make_unique<Driver>(h.form, hooks, out, err);
        h.Create();
    }

    // Runs a whole script from a string and returns the exit code: 0, or ui::kScriptError after a
    // bad line.
    int Run(const std::string& script) {
        std::istringstream in(script);
        return driver->Run(in);
    }

    // The driver is handed h.form, `out` and `err`. It is declared last and so destroyed first,
    // while all three still exist.
    test::WindowHarness h;
    std::ostringstream out, err;
    std::unique_ptr<Driver> driver;
};

// The first "page tabExtra" comes from the page change itself, the second from the page command.
// Comment and blank lines print nothing, and clicking a hidden button is a note, not an error, so
// the exit code stays 0.
TEST_F(DriverTest, PageChangesAndThePageCommandArePrinted) {
    out.str("");
    EXPECT_EQ(Run("click mnuExtra\n# a comment\n\npage\nclick btnNextExtra\n"), 0);
    EXPECT_EQ(out.str(), "page tabExtra\npage tabExtra\nnote btnNextExtra is hidden: no click\n");
    EXPECT_EQ(err.str(), "");
}

TEST_F(DriverTest, BadLinesStopTheScriptWithExitCodeTwo) {
    const struct {
        const char* script;
        const char* error;
    } cases[] = {
        {"frobnicate now\npage\n", "script line 1: unknown command: frobnicate\n"},
        {"page\nclick btnNope\npage\n", "script line 2: unknown control: btnNope\n"},
        {"type btnSend hello\n", "script line 1: btnSend is not an edit or a memo\n"},
        {"answer Maybe\n", "script line 1: unknown answer: Maybe (OK, Cancel, Yes or No)\n"},
        {"click\n", "script line 1: click needs 1 argument(s)\n"},
        {"key edMailSender F13\n", "script line 1: unknown key: F13\n"},
        {"dblclick grdResults 7\n", "script line 1: grdResults has no row 7\n"},
        {"select nothing.json\n", "script line 1: no file nothing.json in the file list\n"},
        {"timer btnSend\n", "script line 1: btnSend is not a timer\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        // The cases share one window and one pair of streams, so both are emptied before each
        // script.
        err.str("");
        out.str("");
        EXPECT_EQ(Run(c.script), ui::kScriptError);
        EXPECT_EQ(err.str(), c.error);
        // Nothing after the bad line ran.
        EXPECT_EQ(out.str().find("page tabDiagnose\npage"), std::string::npos);
    }
}

TEST_F(DriverTest, TypingTickingAndTheTabKeyOnTheMailPage) {
    EXPECT_EQ(Run("click mnuMail\n"
                  "type edMailSender  jan@example.org\n"
                  "type memDescription Hi\\nMy issue is: WiFi\n"
                  "tick chkWiFi\n"
                  "key edMailSender Shift+Tab\n"
                  "key chkWiFi Tab\n"),
              0)
        << err.str();
    EXPECT_EQ(h.Get("edMailSender").text, "jan@example.org");
    // Ticking the WiFi box adds its questions after what was typed.
    const std::string description = h.Get("memDescription").text;
    // rfind with position 0 tests for a prefix: it gives 0 only if the text starts that way.
    EXPECT_EQ(description.rfind("Hi\r\nMy issue is: WiFi\r\n", 0), 0u) << description;
    EXPECT_NE(description.find("Please answer these questions:"), std::string::npos) << description;
    EXPECT_TRUE(h.Get("chkWiFi").checked);
    // Tab in the e-mail field jumps to the description; elsewhere the focus stays.
    EXPECT_NE(out.str().find("focus memDescription\nfocus chkWiFi\n"), std::string::npos)
        << out.str();
}

TEST_F(DriverTest, ResultsLogAndTextPrintOneLineEach) {
    // The lists are filled directly, not through AddResult, so nothing is printed yet. Both rows
    // come out as "row" lines ahead of the output of the first command.
    h.window->lstResultsPage = {"schoolyear", ""};
    h.window->lstResultsText = {"Schoolyear is \"old\"", "two\r\nlines"};
    out.str("");
    EXPECT_EQ(Run("results\ntext redDiagnose\nlog\n"), 0) << err.str();
    const std::string transcript = out.str();
    // An empty page name is printed as "-", and quotes inside a text are not escaped. The results
    // command prints the count first and then the same rows again as "result" lines.
    EXPECT_EQ(transcript.rfind("row schoolyear \"Schoolyear is \"old\"\"\nrow - \"two\\nlines\"\n"
                               "results 2\nresult schoolyear \"Schoolyear is \"old\"\"\n"
                               "result - \"two\\nlines\"\ntext ",
                               0),
              0u)
        << transcript;
    EXPECT_NE(transcript.find("\ntext Welcome to Morvane\n"), std::string::npos) << transcript;
    // The text command prints the plain words of the page, without its RTF markup.
    EXPECT_EQ(transcript.find("\\rtf"), std::string::npos) << transcript;
    // The search starts at a semicolon, leaving open what the log line has before it.
    EXPECT_NE(transcript.find(";INFO;Diagnose;Getting the latest information from the server\n"),
              std::string::npos)
        << transcript;
}

TEST_F(DriverTest, RowsArePrintedAsTheyComeAndAgainAfterAClear) {
    out.str("");
    // "first" must appear once although FlushRows runs twice, and "second" must appear although
    // the list is cleared before the next command. After the clear the list holds one row while
    // two are already printed, so a bare count of printed rows would miss "third".
    h.window->AddResult("timezone", "first");
    driver->FlushRows();
    driver->FlushRows();  // nothing new
    h.window->AddResult("network", "second");
    h.window->ClearResults();
    h.window->AddResult("vpn", "third");
    EXPECT_EQ(Run("page\n"), 0);
    // A row shows when the grid grows or the next line is printed; after a clear the
    // list's new rows follow.
    EXPECT_EQ(out.str(),
              "row timezone \"first\"\nrow network \"second\"\nrow vpn \"third\"\npage "
              "tabDiagnose\n");
}

TEST_F(DriverTest, LeadingAnswersAreQueuedWhenTheScriptIsLoaded) {
    std::istringstream script("# start-up asks first\nanswer Cancel\nanswer No\nclick mnuExtra\n");
    // Load gets past the comment, queues the two answers and stops at the first other command.
    // That lets a question asked before RunRest find its answer.
    EXPECT_EQ(driver->Load(script), 0);
    EXPECT_EQ(h.ActivePage(), "tabDiagnose");  // the click waits for RunRest
    EXPECT_EQ(
        ui::Dialogs().MessageDlg("Update?", ui::DlgType::Confirmation, ui::DlgButtons::OKCancel),
        ui::DlgAnswer::Cancel);
    EXPECT_EQ(driver->RunRest(), 0);
    EXPECT_EQ(h.ActivePage(), "tabExtra");
    // The second answer is still in the queue after the rest of the script has run.
    EXPECT_EQ(ui::Dialogs().MessageDlg("Sure?", ui::DlgType::Confirmation, ui::DlgButtons::YesNo),
              ui::DlgAnswer::No);
}

// The command names just a piece of the address, yet the whole address is selected: "Go to " is 6
// characters, so the selection starts at 6 and runs for 30, stopping before " now".
TEST_F(DriverTest, ADoubleClickedAddressInAPageTextIsSelected) {
    h.form.SetText("redCloseIntro", "Go to https://exams.example.org/help now");
    EXPECT_EQ(Run("dblclick redCloseIntro example\n"), 0) << err.str();
    const ui::Control& view = h.Get("redCloseIntro");
    EXPECT_EQ(view.selStart, 6);
    EXPECT_EQ(view.selLength,
              static_cast<int>(std::string("https://exams.example.org/help").size()));
}

// Answers are used in the order they were queued: No for the first dialog, Cancel for the second.
TEST_F(DriverTest, AnswersAreQueuedForTheNextDialogs) {
    EXPECT_EQ(Run("answer No\nanswer Cancel\n"), 0);
    EXPECT_EQ(ui::Dialogs().MessageDlg("Update?", ui::DlgType::Confirmation, ui::DlgButtons::YesNo),
              ui::DlgAnswer::No);
    EXPECT_EQ(
        ui::Dialogs().MessageDlg("Sure?", ui::DlgType::Confirmation, ui::DlgButtons::OKCancel),
        ui::DlgAnswer::Cancel);
}

// The close command reaches btnExitClick through the hook, which sets CloseRequested. The page
// command after it is skipped with a note, and the exit code is still 0.
TEST_F(DriverTest, CloseRunsTheCloseHandlerOnceAndEndsTheScript) {
    out.str("");
    EXPECT_EQ(Run("close\npage\n"), 0);
    EXPECT_TRUE(h.window->CloseRequested);
    EXPECT_EQ(out.str(), "closed\nnote the window is closed: the rest of the script is not run\n");
}

// The vector is changed in place: the two driver options go, each with its value, and the other
// arguments keep their order. A lone "-" is accepted as a value although it starts with a dash.
TEST(DriverOptions, TakenOutOfTheCommandLine) {
    std::vector<std::string> args = {
        "Morvane.exe",       "--script", "-", "/debug", "--schoolyear-websocket",
        "ws://127.0.0.1:5/", "/spare"};
    const auto options = ui::TakeDriverOptions(args);
    EXPECT_EQ(options.script, "-");
    EXPECT_EQ(options.schoolyearWebsocket, "ws://127.0.0.1:5/");
    EXPECT_EQ(args, (std::vector<std::string>{"Morvane.exe", "/debug", "/spare"}));
    std::vector<std::string> missing = {"Morvane.exe", "--script"};
    // An option at the very end has no value to take, which throws.
    EXPECT_THROW(ui::TakeDriverOptions(missing), DriverError);
}

TEST(Transcript, QuotedShowsLineBreaksAsBackslashN) {
    // CR LF counts as one break, not two, so the three different line endings here give three \n.
    EXPECT_EQ(ui::Quoted("a\r\nb\nc\rd"), "\"a\\nb\\nc\\nd\"");
    EXPECT_EQ(ui::Quoted(""), "\"\"");
}

// ---- through the program

std::string ReadAll(const fs::path& file) {
    // Binary mode keeps line endings as they are. A file that cannot be opened reads as an empty
    // string.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Inside single quotes the shell takes every character literally except the quote itself, so that
// one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An
// empty argument becomes '' and is not lost.
std::string ShellQuoted(const std::string& arg) {
    std::string out = "'";
    for (char c : arg)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs the real program as a child process and checks its exit code and both output streams.
class HeadlessProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Process id and test name keep the directories of tests running at the same time apart.
        dir_ = fs::temp_directory_path() /
               (std::string("mv-headless-") + std::to_string(::getpid()) + "-" + info->name());
        // Process ids are reused, so a directory left by an earlier run could still be here.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The link leads to the running test program; morvane is looked for in the same directory,
        // whatever the working directory is.
        program_ = fs::read_symlink("/proc/self/exe").parent_path() / "morvane";
        // A fatal failure in SetUp makes gtest skip the test body, so no command is started
        // without the program.
        ASSERT_TRUE(fs::exists(program_)) << program_ << " is built with the unit tests";
    }
    void TearDown() override {
        std::error_code ec;
        // The overload with an error code does not throw when the cleanup fails.
        fs::remove_all(dir_, ec);
    }

    struct Outcome {
        int exitCode = -1;
        std::string out, err;
    };

    // Runs morvane on the built-in laptop with no server reachable (a closed port),
    // `input` on standard input.
    Outcome Start(std::vector<std::string> args, const std::string& input = "") {
        const fs::path in = dir_ / "stdin.txt";
        // The temporary stream is closed at the end of this statement, so the input is on disk
        // before the program starts. With no input the file is empty and the program reads end of
        // file at once instead of waiting on a terminal.
        std::ofstream(in, std::ios::binary) << input;
        std::string command = ShellQuoted(program_.string()) + " --sandbox " +
                              ShellQuoted((dir_ / "sandbox").string()) +
                              " --server http://127.0.0.1:1/";
        for (const auto& arg : args)
            command += " " + ShellQuoted(arg);
        command += " >" + ShellQuoted((dir_ / "out").string()) + " 2>" +
                   ShellQuoted((dir_ / "err").string()) + " <" + ShellQuoted(in.string());
        // system() waits for the command and returns a wait status, not the exit code: 2 has to be
        // taken out with WEXITSTATUS. If the shell did not exit normally the code is -1.
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(dir_ / "out"),
                ReadAll(dir_ / "err")};
    }

    fs::path dir_, program_;
};

TEST_F(HeadlessProgram, ScriptFromStandardInputWithAnUnknownControl) {
    const Outcome run = Start({"--script", "-"}, "click mnuExtra\nclick btnMissing\npage\n");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "script line 2: unknown control: btnMissing\n");
    EXPECT_EQ(run.out, "Morvane 1.0.21\npage tabDiagnose\npage tabExtra\nclosed\n");
}

TEST_F(HeadlessProgram, MissingScriptOrOptionValueIsRefused) {
    const Outcome missing = Start({"--script", (dir_ / "none.txt").string()});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("cannot read the script"), std::string::npos) << missing.err;
    // The refusal comes before any output, even the version line.
    EXPECT_EQ(missing.out, "");
    const Outcome noValue = Start({"--schoolyear-websocket"});
    EXPECT_EQ(noValue.exitCode, 2);
    EXPECT_EQ(noValue.err, "morvane: --schoolyear-websocket needs a value\n");
}

TEST_F(HeadlessProgram, AnalyzeModeWithoutScriptShowsTheAnalysePage) {
    const Outcome run = Start({"/analyze"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("page tabAnalyze\nshow tabAnalyze\n"), std::string::npos) << run.out;
    // The caption is printed with its & mark kept.
    EXPECT_NE(run.out.find("control btnAnalyzeFile button \"Analyze &file\"\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("control btnNextAnalyse"), std::string::npos) << run.out;
}

// No server can be reached, and the program still has to finish with code 0. Just the fixed points
// of the transcript are checked: how it starts, the result page, at least one row, and "closed" as
// the last line.
TEST_F(HeadlessProgram, NormalModeWithoutScriptAnalysesAndPrintsTheResults) {
    const Outcome run = Start({});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.rfind("Morvane 1.0.21\npage tabDiagnose\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("\npage tabResult\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nrow "), std::string::npos) << run.out;
    EXPECT_TRUE(run.out.ends_with("\nclosed\n")) << run.out;
}

}  // namespace
}  // namespace mv
