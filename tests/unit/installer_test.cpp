// The one rule of every installer the program downloads: what the installer's exit code
// means, and what the log and the student are told for each outcome.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/installer.h"
#include "core/log.h"
#include "log_lines.h"
#include "sim_laptop.h"
#include "test_server.h"

namespace mv {
namespace {

using test::Answer;
using test::ServedRequest;
using test::TestServer;

// A signed Setup.exe in the temporary folder whose run ends with `exitCode`; -1: the
// command is unknown and its program missing, so it does not start.
std::string LaptopEndingWith(int exitCode) {
    // The object is left open here so that the commands can be added behind the files list; the
    // return line adds the closing brace in both cases.
    std::string profile = R"({"identity": {"computerName": "PC-01", "userName": "jan"},
        "files": [{"path": "C:\\Users\\jan\\AppData\\Local\\Temp\\Setup.exe", "signature": "valid"}])";
    // The JSON value decodes to the path inside double quotes, the same form that the log line of
    // a failed start shows. For 3010 the added entry ends in "exitCode": 3010}].
    if (exitCode != -1)
        profile +=
            R"(, "commands": [{"commandLine": "\"C:\\Users\\jan\\AppData\\Local\\Temp\\Setup.exe\"",
            "exitCode": )" +
            std::to_string(exitCode) + "}]";
    return profile + "}";
}

// Each row goes through the same steps: classify the code on its own, fetch from the local server,
// run, then compare the return value, the last log line and the dialog.
TEST(DownloadedInstallerTest, TheExitCodeDecidesWhatIsReported) {
    // The body must not be empty, because Fetch rejects an empty file and the run would never be
    // reached.
    TestServer server([](const ServedRequest&) { return Answer(200, "OK", "installer"); });
    const struct {
        int exitCode;
        // Checked directly against MeaningOfExitCode, without any run. The -1 of the row that
        // never starts has to count as a Failure too.
        ExitMeaning meaning;
        // What RunAndWait must return. It is true just for the Success rows, so a cancelled
        // installation is reported to the caller like a failed one.
        bool success;
        const char* line;      // the last log line, its start
        const char* headline;  // the message's first line; empty: no message
    } cases[] = {
        {0, ExitMeaning::Success, true, "INFO;Setup;Installer ended with exit code 0", ""},
        {1641, ExitMeaning::Success, true, "INFO;Setup;Installer ended with exit code 1641", ""},
        {3010, ExitMeaning::Success, true, "INFO;Setup;Installer ended with exit code 3010", ""},
        {1602, ExitMeaning::Cancelled, false,
         "ERROR;Setup;Installation cancelled, the installer ended with exit code 1602",
         "The installation of Tool was cancelled."},
        {1603, ExitMeaning::Failure, false,
         "ERROR;Setup;Installation failed, the installer ended with exit code 1603",
         "The installation of Tool did not succeed (the installer ended with code 1603)."},
        {1, ExitMeaning::Failure, false,
         "ERROR;Setup;Installation failed, the installer ended with exit code 1",
         "The installation of Tool did not succeed (the installer ended with code 1)."},
        // Not started at all: the system's reason.
        {-1, ExitMeaning::Failure, false,
         "ERROR;Setup;Start failed, the installer could not be started: "
         "\"C:\\Users\\jan\\AppData\\Local\\Temp\\Setup.exe\" (The system cannot find the file "
         "specified)",
         "The installer of Tool could not be started (The system cannot find the file "
         "specified)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exitCode);
        EXPECT_EQ(MeaningOfExitCode(c.exitCode), c.meaning);
        // A new laptop for each row starts with no dialogs shown, which is why the checks below
        // can expect either none or exactly one.
        test::SimLaptop laptop(LaptopEndingWith(c.exitCode));
        TLogView view;
        SetLogView(&view);
        TLConfig config;
        // The success rows expect INFO lines, so the level is set to let these through.
        config.LogLevel = logInfo;
        DownloadedInstaller installer(config, "Setup", "Tool", server.Url("/Setup.exe"));
        ASSERT_TRUE(installer.Fetch());
        // The downloaded file is gone: nothing can start.
        if (c.exitCode == -1) {
            // remove returns true only if there was a file to delete, so this also proves that
            // Fetch had stored the download at Path().
            ASSERT_TRUE(std::filesystem::remove(laptop.Native(installer.Path())));
        }
        // The sentence passed in tells what was already changed. It must come back as the middle
        // line of an error message, and is not shown at all after a success.
        EXPECT_EQ(installer.RunAndWait("Tool 1.0 was removed."), c.success);
        const auto lines = test::WithoutTimes(view.Lines());
        // Detached before the assertions below: a failing ASSERT leaves the test at once, and view
        // is destroyed with the loop body.
        SetLogView(nullptr);
        ASSERT_FALSE(lines.empty());
        // rfind with position 0 can match only at the start, so the result is 0 exactly when the
        // log line begins with the expected text.
        EXPECT_EQ(lines.back().rfind(c.line, 0), 0u) << lines.back();
        if (c.success) {
            EXPECT_TRUE(laptop.dialogs.shown.empty());
            continue;
        }
        // An ASSERT, because the next lines read shown[0] and must not do so on an empty list.
        ASSERT_EQ(laptop.dialogs.shown.size(), 1u);
        EXPECT_EQ(laptop.dialogs.shown[0].type, ui::DlgType::Error);
        // What failed, what the action had changed before, what to do now.
        EXPECT_EQ(laptop.dialogs.shown[0].text, std::string(c.headline) +
                                                    "\r\nTool 1.0 was removed.\r\n"
                                                    "Please ask the support desk for help.");
    }
}

// Before anything runs: a download that fails or arrives empty, or a signature that
// does not verify, is reported and starts nothing; nothing was changed.
TEST(DownloadedInstallerTest, AFailedFetchStartsNothing) {
    // The path picks the outcome: an empty body with status 200, a 404, or a normal file for the
    // row where only the signature is wrong.
    TestServer server([](const ServedRequest& r) {
        if (r.target == "/empty/Setup.exe")
            return Answer(200, "OK", "");
        if (r.target == "/gone/Setup.exe")
            return Answer(404, "Not Found", "");
        return Answer(200, "OK", "installer");
    });
    const struct {
        const char* path;
        // Goes into the laptop's profile. The two download rows use "valid", so the signature
        // cannot be what makes them fail.
        const char* signature;
        // Compared as a prefix. The 404 row stops after "DownloadToStream: " and so leaves the
        // wording of the reason open.
        const char* line;
        const char* message;
    } cases[] = {
        {"/gone/Setup.exe", "valid",
         "ERROR;Setup;Download failed: C:\\Users\\jan\\AppData\\Local\\Temp\\Setup.exe "
         "(DownloadToStream: ",
         "Downloading Tool failed.\r\nNothing was changed on this laptop.\r\n"
         "Please try again on a working network, or ask the support desk."},
        {"/empty/Setup.exe", "valid",
         "ERROR;Setup;Download failed: C:\\Users\\jan\\AppData\\Local\\Temp\\Setup.exe "
         "(the server sent an empty file)",
         "Downloading Tool failed.\r\nNothing was changed on this laptop.\r\n"
         "Please try again on a working network, or ask the support desk."},
        {"/ok/Setup.exe", "invalid",
         "ERROR;Setup;Signature check failed (invalid), the file is not started: "
         "C:\\Users\\jan\\AppData\\Local\\Temp\\Setup.exe",
         "The downloaded installer of Tool did not pass the signature check, so it was not "
         "started.\r\nNothing was changed on this laptop.\r\nPlease ask the support desk for "
         "help."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The signature is put between two raw strings, giving "signature": "invalid" in the last
        // row. The first piece is made a std::string because two character pointers cannot be
        // joined with +.
        test::SimLaptop laptop(
            std::string(R"({"identity": {"computerName": "PC-01", "userName": "jan"},
            "files": [{"path": "C:\\Users\\jan\\AppData\\Local\\Temp\\Setup.exe", "signature": ")") +
            c.signature + R"("}]})");
        TLogView view;
        SetLogView(&view);
        TLConfig config;
        config.LogLevel = logInfo;
        DownloadedInstaller installer(config, "Setup", "Tool", server.Url(c.path));
        EXPECT_FALSE(installer.Fetch());
        const auto lines = test::WithoutTimes(view.Lines());
        SetLogView(nullptr);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind(c.line, 0), 0u) << lines.back();
        // One failure gives one message: a failed download must not go on to report a signature
        // problem as well.
        ASSERT_EQ(laptop.dialogs.shown.size(), 1u);
        EXPECT_EQ(laptop.dialogs.shown[0].text, c.message);
    }
}

}  // namespace
}  // namespace mv
