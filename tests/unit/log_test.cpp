/*
 * Drives LogToFile on a simulated laptop and checks the lines it adds to the log view, the bytes
 * it leaves in the file and the level it returns. The fixture makes the log folder and registers a
 * fresh view before each test, then unregisters it. The view leads and the file follows: after a
 * failed or foreign write, the next successful call makes the file equal to the view's text again.
 * With no view registered nothing is logged and the result is 0.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/files.h"
#include "core/log.h"
#include "sim_laptop.h"

namespace mv {
namespace {

constexpr const char* kFolder = "C:\\Users\\jan\\AppData\\Local\\KVXMorvane\\log\\";
constexpr const char* kFile = "C:\\Users\\jan\\AppData\\Local\\KVXMorvane\\log\\PC-01.log";

// TearDown clears the registered pointer while the view member still exists, so the log is not
// left pointing at a destroyed view. SetUp needs the laptop member for the folder.
class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ForceDirectories(kFolder));
        SetLogView(&view);
    }
    void TearDown() override { SetLogView(nullptr); }

    // The "<missing>" text keeps an absent file from passing for an empty one.
    std::string FileText() { return ReadFileBytes(kFile).value_or("<missing>"); }

    test::SimLaptop laptop;
    TLogView view;
};

TEST_F(LogTest, LevelFilterAndRaiseAfterErrorReachedTheFile) {
    struct Case {
        const char* name;
        std::int32_t type, mode;
        bool withFile;
        bool recorded;
        std::int32_t result;
    };
    // The result is the mode passed in, except after an error reached the file, when it is
    // logInfo. So an error in logError mode gives logInfo with kFile, but stays logError with an
    // empty path. An init line passes the errors-only filter like an error, yet does not raise the
    // level.
    const Case cases[] = {
        {"debug line at info level", logDebug, logInfo, true, false, logInfo},
        {"info line at info level", logInfo, logInfo, true, true, logInfo},
        {"error at errors-only level", logError, logError, true, true, logInfo},
        {"error at debug level", logError, logDebug, true, true, logInfo},
        {"error at details level", logError, logDetails, true, true, logInfo},
        {"error without a file", logError, logError, false, true, logError},
        {"warning at errors-only level", logWarning, logError, true, false, logError},
        {"init line at errors-only level", logInit, logError, true, true, logError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view.Clear();
        const auto result = LogToFile(c.withFile ? kFile : "", c.type, c.mode, "Label", "text");
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(view.Lines().size(), c.recorded ? 1u : 0u);
    }
}

TEST_F(LogTest, LineFormatTagsAndFlattening) {
    struct Case {
        std::int32_t type;
        const char* label;
        const char* text;
        const char* line;
    };
    // The laptop's clock stands at one moment, so the times can be written out. Each shrink turns
    // two spaces into one: eight become four and then two, while four become two and then one.
    const Case cases[] = {
        {logInfo, "Diagnose", "Getting the latest information from the server",
         "2024-03-02;09:05:07;INFO;Diagnose;Getting the latest information from the server"},
        {logInit, "Start", "x", "2024-03-02;09:05:07;INIT;Start;x"},
        {logWarning, "W", "x", "2024-03-02;09:05:07;WARNING;W;x"},
        {logDetails, "D", "x", "2024-03-02;09:05:07;DETAILS;D;x"},
        {logDebug, "D", "x", "2024-03-02;09:05:07;DEBUG;D;x"},
        {logError, "GetOSVersion", "WmiError; Invalid namespace",
         "2024-03-02;09:05:07;ERROR;GetOSVersion;WmiError; Invalid namespace"},
        // A level without a tag writes no tag field.
        {5, "Odd", "x", "2024-03-02;09:05:07;Odd;x"},
        // Line breaks become spaces, then runs of spaces shrink twice.
        {logInfo, "L", "first\r\nsecond", "2024-03-02;09:05:07;INFO;L;first second"},
        {logInfo, "L", "a        b", "2024-03-02;09:05:07;INFO;L;a  b"},
        {logInfo, "L", "a    b\nc", "2024-03-02;09:05:07;INFO;L;a b c"},
        // A semicolon in the label is not escaped.
        {logInfo, "A;B", "t", "2024-03-02;09:05:07;INFO;A;B;t"},
    };
    for (const auto& c : cases) {
        view.Clear();
        // Mode logDebug lets all these types through, and the empty path keeps the file out of it.
        LogToFile("", c.type, logDebug, c.label, c.text);
        ASSERT_EQ(view.Lines().size(), 1u);
        EXPECT_EQ(view.Lines()[0], c.line);
    }
}

TEST_F(LogTest, FileHoldsTheWholeViewInAnsiWithCrLfAndNoBom) {
    LogToFile("", logInfo, logInfo, "Early", "kept in the view only");
    LogToFile(kFile, logInfo, logInfo, "Diagnose", "café");
    LogToFile(kFile, logInfo, logInfo, "Diagnose", "second");
    // The first line was logged without a path, yet it is in the file, because the first call with
    // kFile writes what the view already held.
    const std::string expected =
        "2024-03-02;09:05:07;INFO;Early;kept in the view only\r\n"
        "2024-03-02;09:05:07;INFO;Diagnose;caf\xE9\r\n"
        "2024-03-02;09:05:07;INFO;Diagnose;second\r\n";
    EXPECT_EQ(FileText(), expected);
}

TEST_F(LogTest, FileFollowsTheViewWhenChangedBehindItsBack) {
    LogToFile(kFile, logInfo, logInfo, "A", "one");
    LogToFile(kFile, logInfo, logInfo, "A", "two");
    // Someone shortens the file: the next line must not be appended to the wrong text.
    WriteFileBytes(kFile, "garbage");
    LogToFile(kFile, logInfo, logInfo, "A", "three");
    EXPECT_EQ(FileText(), LogView()->Text());
    // Another caller saves the view itself, then the log goes on.
    view.Add("added by hand");
    view.SaveToFile(kFile);
    LogToFile(kFile, logInfo, logInfo, "A", "four");
    EXPECT_EQ(FileText(), view.Text());
    // The five are one, two, three, the line added by hand and four; "garbage" was only in the
    // file and never enters the view.
    EXPECT_EQ(view.Lines().size(), 5u);
}

TEST_F(LogTest, MissingFolderShowsTheMessageAndKeepsCollecting) {
    const std::string file = "C:\\Nowhere\\log\\x.log";
    EXPECT_EQ(LogToFile(file, logError, logError, "A", "lost?"), logError);
    // The folder is still missing, so this call shows the message a second time; it is not held
    // back after the first.
    EXPECT_EQ(LogToFile(file, logInfo, logInfo, "A", "second"), logInfo);
    ASSERT_EQ(laptop.dialogs.shown.size(), 2u);
    EXPECT_EQ(laptop.dialogs.shown[0].text,
              "Locatie voor wegschrijven logbestand bestaat niet!\rControleer of "
              "C:\\Nowhere\\log\\ bestaat of pas de configuratie aan.");
    EXPECT_EQ(laptop.dialogs.shown[0].type, ui::DlgType::Error);
    EXPECT_EQ(laptop.dialogs.shown[0].buttons, ui::DlgButtons::OK);
    EXPECT_EQ(view.Lines().size(), 2u);
    // Once the folder exists, the next call writes everything collected so far.
    ASSERT_TRUE(ForceDirectories("C:\\Nowhere\\log"));
    EXPECT_EQ(LogToFile(file, logError, logError, "A", "third"), logInfo);
    EXPECT_EQ(ReadFileBytes(file).value_or(""), view.Text());
}

TEST_F(LogTest, FailedWriteShowsTheMessageAndTheNextCallRewritesEverything) {
    LogToFile(kFile, logInfo, logInfo, "A", "one");
    // A folder in the way of the file makes the write fail.
    std::filesystem::remove(laptop.Native(kFile));
    std::filesystem::create_directory(laptop.Native(kFile));
    EXPECT_EQ(LogToFile(kFile, logError, logError, "A", "two"), logError);
    ASSERT_EQ(laptop.dialogs.shown.size(), 1u);
    // A search from the end limited to position 0 is a test of how the text starts; the rest of
    // the message is the system's and is left open.
    EXPECT_EQ(laptop.dialogs.shown[0].text.rfind(
                  "Er is een fout ontstaan in het log bestand.\r[FileError] ", 0),
              0u)
        << laptop.dialogs.shown[0].text;
    std::filesystem::remove(laptop.Native(kFile));
    EXPECT_EQ(LogToFile(kFile, logInfo, logInfo, "A", "three"), logInfo);
    EXPECT_EQ(FileText(), view.Text());
    EXPECT_EQ(view.Lines().size(), 3u);
}

// No fixture here, since LogTest would register a view. The result is 0 and not the logDebug
// passed in.
TEST(LogWithoutWindow, DoesNothingAndReturnsZero) {
    test::SimLaptop laptop;
    SetLogView(nullptr);
    EXPECT_EQ(LogToFile("", logError, logDebug, "A", "B"), 0);
}

}  // namespace
}  // namespace mv
