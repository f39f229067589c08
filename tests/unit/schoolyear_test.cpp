// The Schoolyear check on simulated laptops: service states, program versions against
// the server's, the uninstall command, and the websocket probe against a loopback server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/installer.h"
#include "core/json.h"
#include "core/log.h"
#include "core/schoolyear.h"
#include "core/system_probes.h"
#include "log_lines.h"
#include "platform/http/http.h"
#include "sim_laptop.h"
#include "test_server.h"

namespace mv {
namespace {

using test::Answer;
using test::ServedRequest;
using test::TestServer;

// ProfileOf puts this string into the simulated registry, and the tests expect it back in config
// unchanged. It has exactly two pieces, the form SchoolyearUninstall accepts.
constexpr const char* kUninstall = "MsiExec.exe /X{B2A3C1F4-E8D9-406F-A4B5-C3D2E1F09A8B}";

struct Laptop {
    std::string serviceState;  // empty: no such service
    std::string shellVersion;  // empty: no shell program
    bool installedProduct = true;
};

// Joins the profile's JSON from text. The state and version go in without escaping, so they must
// not hold quotes or backslashes.
std::string ProfileOf(const Laptop& l) {
    std::string profile = R"({"identity": {"computerName": "PC-01", "userName": "jan"})";
    if (!l.serviceState.empty())
        profile +=
            R"(, "services": [{"name": "Schoolyear-Exams", "state": ")" + l.serviceState + R"("}])";
    profile +=
        R"(, "files": [{"path": "C:\\Program Files (x86)\\Schoolyear\\Schoolyear\\schoolyear-exams-service.exe", "version": "3.9.4.1"})";
    // This entry goes inside the files array, which is why the closing bracket is added only after
    // it.
    if (!l.shellVersion.empty())
        profile +=
            R"(, {"path": "C:\\Program Files (x86)\\Schoolyear\\Schoolyear\\shell\\Schoolyear Exams.exe", "version": ")" +
            l.shellVersion + R"("})";
    profile += "]";
    // The second product's name also starts with "Schoolyear". A search by prefix could pick its
    // uninstall string, so the tests that expect kUninstall also check that the name is matched
    // whole.
    if (l.installedProduct)
        profile +=
            R"(, "registry": [{"root": "HKLM", "key": "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\4F1C\\InstallProperties",
            "values": {"DisplayName": "Schoolyear", "UninstallString": ")" +
            std::string(kUninstall) + R"("}},
          {"root": "HKLM", "key": "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\5A2D\\InstallProperties",
            "values": {"DisplayName": "Schoolyear Tools", "UninstallString": "MsiExec.exe /X{OTHER}"}}])";
    return profile + "}";
}

class SchoolyearTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetLogView(&view);
        config.LogLevel = logInfo;
        config.SchoolyearService =
            "C:\\Program Files (x86)\\Schoolyear\\Schoolyear\\schoolyear-exams-service.exe";
        config.SchoolyearShell =
            "C:\\Program Files (x86)\\Schoolyear\\Schoolyear\\shell\\Schoolyear Exams.exe";
        // Equal to the shell version most cases use, so no update is offered unless a test changes
        // one of them.
        remote.SchoolyearVersion = "3.9.4.0";
    }
    void TearDown() override { SetLogView(nullptr); }
    // The log lines without their date and time: "TAG;label;text".
    std::vector<std::string> Lines() const { return test::WithoutTimes(view.Lines()); }

    // These members live for one test, but through all cases of its loop. Results from one case
    // are still there in the next, so the loops clear the view and preset the fields they check.
    TLogView view;
    TLConfig config;
    TRConfig remote;
    TDiagnoseResults results;
};

TEST_F(SchoolyearTest, ServiceStatesDecideStatusAndResult) {
    // The four pending states share one status and differ only in the log text. A paused service
    // is reported as "stopped", yet counts as installed; only a service that does not exist gives
    // false.
    const struct {
        std::string state;
        const char* logText;
        const char* status;
        bool installed;
    } cases[] = {
        {"stopped", "Schoolyear service is stopped", "stopped", true},
        {"start pending", "Schoolyear service is pending (start)", "pending", true},
        {"stop pending", "Schoolyear service is pending (stop)", "pending", true},
        {"running", "Schoolyear service is running", "running", true},
        {"continue pending", "Schoolyear service is pending (continue)", "pending", true},
        {"pause pending", "Schoolyear service is pending (pause)", "pending", true},
        {"paused", "Schoolyear service is paused", "stopped", true},
        {"", "Schoolyear service does not exist", "unavailable", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        // Each case gets its own laptop, which lasts until the end of the pass, so no service
        // state carries over.
        test::SimLaptop laptop(ProfileOf({c.state, "3.9.4.0"}));
        view.Clear();
        // A value left over from before the call would fail every case but the running one, which
        // shows that the check writes the status itself.
        results.SchoolyearStatus = "running";
        EXPECT_EQ(SchoolyearIsInstalled(config, remote, results), c.installed);
        EXPECT_EQ(results.SchoolyearStatus, c.status);
        // Compares the whole log, so order counts: both installed versions, the offered one, the
        // uninstall string, and the service state last. The first four lines appear even without a
        // service.
        EXPECT_EQ(Lines(),
                  (std::vector<std::string>{
                      "INFO;Schoolyear;Schoolyear installed service version: 3.9.4.1",
                      "INFO;Schoolyear;Schoolyear installed shell version: 3.9.4.0",
                      "INFO;Schoolyear;Schoolyear available version: 3.9.4.0",
                      std::string("INFO;Schoolyear;Schoolyear uninstall string: ") + kUninstall,
                      std::string("INFO;Schoolyear;") + c.logText,
                  }));
        EXPECT_EQ(config.SchoolyearUninstall, kUninstall);
        EXPECT_FALSE(results.SchoolyearUpdate);
    }
}

TEST_F(SchoolyearTest, OfferedVersionAgainstTheShellProgram) {
    const struct {
        const char* shell;  // empty: the program file is missing
        const char* offered;
        bool update;
    } cases[] = {
        {"3.9.4.0", "3.9.5.0", true},   {"3.9.4.0", "3.9.4.0", false},
        {"3.10.0.0", "3.9.9.9", false}, {"3.9.4.0", "4", true},
        {"3.9.4.0", "3.9", false},      {"", "1.0.0.0", true},  // a missing program reads "0"
        {"3.9.4.0", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.shell) + " / " + c.offered);
        test::SimLaptop laptop(ProfileOf({"running", c.shell, false}));
        remote.SchoolyearVersion = c.offered;
        // Starts from the opposite of the expected value, so a call that leaves the field alone
        // fails the case.
        results.SchoolyearUpdate = !c.update;
        // Missing program files do not change the answer: the service decides it.
        EXPECT_TRUE(SchoolyearIsInstalled(config, remote, results));
        EXPECT_EQ(results.SchoolyearUpdate, c.update);
        EXPECT_EQ(config.SchoolyearUninstall, "");
        EXPECT_EQ(results.SchoolyearStatus, "running");
    }
}

TEST_F(SchoolyearTest, AServerVersionThatIsNoVersionIsLoggedAndOffersNothing) {
    test::SimLaptop laptop(ProfileOf({"running", "3.9.4.0"}));
    // The letter cannot be read as a number, so the comparison fails with a conversion error. The
    // error is logged and the check goes on to the service state.
    remote.SchoolyearVersion = "3.x";
    EXPECT_TRUE(SchoolyearIsInstalled(config, remote, results));
    EXPECT_FALSE(results.SchoolyearUpdate);
    const auto lines = Lines();
    // The usual five lines plus the error, which comes right after the offered version at index 3.
    ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[3].rfind("ERROR;Schoolyear;Version comparison failed: ConvertError; ", 0), 0u)
        << lines[3];
    EXPECT_EQ(lines[5], "INFO;Schoolyear;Schoolyear service is running");
}

// "ws://127.0.0.1:<port>" for a plain server.
std::string WsUrl(const TestServer& server) {
    return "ws" + server.Url("/").substr(4);
}

TEST_F(SchoolyearTest, WebsocketProbeDecidesReachable) {
    // The answer is a plain 404 and no websocket handshake, yet the cases below expect reachable:
    // an answer from the port is enough.
    TestServer listener([](const ServedRequest&) { return Answer(404, "Not Found", ""); });
    std::string closed;
    {
        // The inner block ends this server's life before the probe runs, leaving an address whose
        // port no longer answers.
        TestServer gone([](const ServedRequest&) { return Answer(200, "OK", ""); });
        closed = WsUrl(gone);
    }
    const struct {
        const char* name;
        std::string state;
        std::string url;
        bool reachable;
        // Requests the listener has seen so far, not per case. The count goes 1, 1, 2, 2: the
        // closed port and the missing service add nothing. Reordering the cases means recounting.
        std::size_t requests;
        const char* lastLine;
    } cases[] = {
        {"answering", "running", WsUrl(listener), true, 1,
         "INFO;Diagnose;Schoolyear service is reachable"},
        {"closed port", "running", closed, false, 1,
         "INFO;Diagnose;Unable to reach the Schoolyear service"},
        {"stopped but answering", "stopped", WsUrl(listener), true, 2,
         "INFO;Diagnose;Schoolyear service is reachable"},
        // Without the service there is no probe at all.
        {"not installed", "", WsUrl(listener), false, 2,
         "INFO;Schoolyear;Schoolyear service does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::SimLaptop laptop(ProfileOf({c.state, "3.9.4.0"}));
        view.Clear();
        config.SchoolyearWebsocket = c.url;
        // The opposite value again, so the case without a service shows that the field is set to
        // false even when no probe is made.
        results.SchoolyearReachable = !c.reachable;
        CheckSchoolyearStatus(config, remote, results);
        EXPECT_EQ(results.SchoolyearReachable, c.reachable);
        EXPECT_EQ(listener.Requests().size(), c.requests);
        const auto lines = Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.lastLine);
        // The installed line must be there exactly when the service exists, whether or not it can
        // be reached.
        const bool installedLine =
            std::find(lines.begin(), lines.end(), "INFO;Diagnose;Schoolyear is installed") !=
            lines.end();
        EXPECT_EQ(installedLine, !c.state.empty());
    }
}

// Which installer command a download leads to: msiexec /i on the quoted package when the
// saved file's name ends in ".msi" (any letter case), else the file itself; a query or
// fragment in the address changes nothing. Each command the laptop knows ends with its
// own exit code, success codes all.
TEST_F(SchoolyearTest, TheSavedFileDecidesHowTheInstallerRuns) {
    // Every path gets the same body, so the content cannot influence how the file is started; only
    // its name can.
    TestServer server([](const ServedRequest&) { return Answer(200, "OK", "installer"); });
    const std::string temp = "C:\\Users\\jan\\AppData\\Local\\Temp\\";
    const std::string msiexec = "\"C:\\Windows\\System32\\msiexec.exe\" /i ";
    // The saved name is the last path segment without query or fragment:
    // "/sy/Schoolyear-3.9.5.msi?v=1" is saved as "Schoolyear-3.9.5.msi". The last two cases put
    // ".msi" in a folder name, in the middle of the file name and in the query, and must still
    // start the file itself.
    const struct {
        const char* path;
        const char* saved;
        std::string command;
        int exitCode;
    } cases[] = {
        {"/sy/Schoolyear.msi", "Schoolyear.msi", msiexec + "\"" + temp + "Schoolyear.msi\"", 0},
        {"/sy/Schoolyear-3.9.5.msi?v=1", "Schoolyear-3.9.5.msi",
         msiexec + "\"" + temp + "Schoolyear-3.9.5.msi\"", 3010},
        {"/sy/Setup.MSI#x", "Setup.MSI", msiexec + "\"" + temp + "Setup.MSI\"", 1641},
        {"/sy/Schoolyear-setup.exe", "Schoolyear-setup.exe", "\"" + temp + "Schoolyear-setup.exe\"",
         0},
        {"/x.msi/Schoolyear.exe", "Schoolyear.exe", "\"" + temp + "Schoolyear.exe\"", 3010},
        {"/sy/Schoolyear.msi.exe?v=.msi", "Schoolyear.msi.exe",
         "\"" + temp + "Schoolyear.msi.exe\"", 1641},
    };
    // Each download is signed.
    json::Value commands = json::Value::array();
    // Built as JSON values and not as text, because the commands hold quotes and backslashes that
    // the serializer then escapes.
    json::Value files = json::Value::array();
    for (const auto& c : cases) {
        json::Value command = json::Value::object();
        command.add("commandLine", c.command);
        command.add("exitCode", c.exitCode);
        commands.push(std::move(command));
        // The signature is listed for the path where the download will be saved, since
        // UpdateSchoolyear refuses a file whose signature is not valid.
        json::Value file = json::Value::object();
        file.add("path", temp + c.saved);
        file.add("signature", "valid");
        files.push(std::move(file));
    }
    json::Value profile = json::Value::object();
    json::Value identity = json::Value::object();
    identity.add("computerName", "PC-01");
    identity.add("userName", "jan");
    profile.add("identity", std::move(identity));
    profile.add("files", std::move(files));
    profile.add("commands", std::move(commands));
    // One laptop serves all the cases, so its profile must know every command and file before the
    // loop begins.
    test::SimLaptop laptop(json::serialize(profile));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        view.Clear();
        remote.SchoolyearVersion = "3.9.5.0";
        remote.SchoolyearDownload = server.Url(c.path);
        // True for each of the exit codes 0, 3010 and 1641, so a success code other than zero is
        // not taken for a failure.
        EXPECT_TRUE(UpdateSchoolyear(config, remote, results));
        // The line says what happened, after it happened.
        EXPECT_EQ(Lines(), (std::vector<std::string>{
                               "INFO;SchoolyearUpdate;Downloaded new version 3.9.5.0",
                               "INFO;SchoolyearUpdate;Start installation (" + temp + c.saved + ")",
                               "INFO;SchoolyearUpdate;Installer ended with exit code " +
                                   std::to_string(c.exitCode)}));
        // Ties the public helper to the command that was run: it must say yes exactly for the
        // files that go through msiexec.
        EXPECT_EQ(IsMsiPackage(temp + c.saved), c.command.starts_with(msiexec));
    }
    // Dialogs add up over the whole loop, so one check at the end covers all six installations.
    EXPECT_TRUE(laptop.dialogs.shown.empty());
}

TEST_F(SchoolyearTest, DownloadFailureAndRefusedInstallers) {
    // Only paths under /missing fail to download. The other cases get a file, so their refusal has
    // to come from the signature or the name.
    TestServer server([](const ServedRequest& r) {
        if (r.target.starts_with("/missing"))
            return Answer(404, "Not Found", "");
        return Answer(200, "OK", "installer");
    });
    // Only Tampered.msi is listed. Unsigned.msi is unknown to the profile, so once downloaded it
    // counts as unsigned.
    test::SimLaptop laptop(R"({"identity": {"computerName": "PC-01", "userName": "jan"},
        "files": [{"path": "C:\\Users\\jan\\AppData\\Local\\Temp\\Tampered.msi", "signature": "invalid"}]})");
    const struct {
        const char* path;
        bool result;
        // The expected start of the last line. What follows may vary, such as the server's port in
        // the address or the text of the download error.
        const char* last;
    } cases[] = {
        // A failed download is a failure, never an installation.
        {"/missing/Schoolyear.msi", false,
         "ERROR;SchoolyearUpdate;Download failed: "
         "C:\\Users\\jan\\AppData\\Local\\Temp\\Schoolyear.msi (DownloadToStream: "},
        {"/sy/Tampered.msi", false,
         "ERROR;SchoolyearUpdate;Signature check failed (invalid), the file is not started: "
         "C:\\Users\\jan\\AppData\\Local\\Temp\\Tampered.msi"},
        {"/sy/Unsigned.msi", false,
         "ERROR;SchoolyearUpdate;Signature check failed (unsigned), the file is not started: "
         "C:\\Users\\jan\\AppData\\Local\\Temp\\Unsigned.msi"},
        {"/sy/", false,
         "ERROR;SchoolyearUpdate;Download refused, the address names no usable file: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        view.Clear();
        // The address "/sy/" ends in a slash, so its last segment is empty and there is no name to
        // save under.
        remote.SchoolyearDownload = server.Url(c.path);
        EXPECT_EQ(UpdateSchoolyear(config, remote, results), c.result);
        const auto lines = Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind(c.last, 0), 0u) << lines.back();
        // Nothing was downloaded and verified, so nothing says it was.
        for (const auto& line : lines)
            EXPECT_EQ(line.find("Downloaded new version"), std::string::npos) << line;
    }
    // Each failure told the student once.
    EXPECT_EQ(laptop.dialogs.shown.size(), std::size(cases));
}

// Only the two pieces of "MsiExec.exe /X{product code}" are run, and waited for; it
// counts as done only when the uninstaller started and ended with a success code.
// Everything else is an ERROR line and one message, and the service stays.
TEST_F(SchoolyearTest, UninstallRunsOnlyTheTwoPieceCommand) {
    test::SimLaptop laptop(R"({"identity": {"computerName": "PC-01", "userName": "jan"},
        "services": [{"name": "schoolyear-exams", "state": "running"}],
        "commands": [{"commandLine": "MsiExec.exe /X{B2A3C1F4-E8D9-406F-A4B5-C3D2E1F09A8B}",
                      "effects": [{"removeServices": ["schoolyear-exams"]}]},
                     {"commandLine": "MsiExec.exe /X{FAILS}", "exitCode": 1603},
                     {"commandLine": "MsiExec.exe /X{CANCEL}", "exitCode": 1602},
                     {"commandLine": "\"C:\\Program Files\\Schoolyear\\uninstall.exe\" /S",
                      "effects": [{"removeServices": ["schoolyear-exams"]}]}]})");
    // Four cases share this start; the text after the bracket is not compared.
    constexpr const char* kNotTwoParts =
        "ERROR;SchoolyearUninstall;Uninstall failed, uninstall string does not consist of 2 parts "
        "(";
    // Spaces separate the pieces, even inside quotes: the quoted path under Program Files gives
    // three. A double space is not taken as one separator either, and a lone program name or an
    // empty string has too few.
    const struct {
        const char* command;
        // True only in the last row, and that row must stay last: it removes the service, which
        // every row before it expects to find running.
        bool run;
        const char* line;
    } cases[] = {
        {"\"C:\\Program Files\\Schoolyear\\uninstall.exe\" /S", false, kNotTwoParts},
        // The log writes a run of spaces as one.
        {"MsiExec.exe  /X{B2A3C1F4-E8D9-406F-A4B5-C3D2E1F09A8B}", false, kNotTwoParts},
        {"MsiExec.exe", false, kNotTwoParts},
        {"", false, kNotTwoParts},
        {"C:\\Gone\\unins.exe /X", false,
         "ERROR;SchoolyearUninstall;Uninstall failed, the uninstaller could not be started: "
         "C:\\Gone\\unins.exe /X (The system cannot find the file specified)"},
        {"MsiExec.exe /X{FAILS}", false,
         "ERROR;SchoolyearUninstall;Uninstall failed, the uninstaller ended with exit code 1603"},
        {"MsiExec.exe /X{CANCEL}", false,
         "ERROR;SchoolyearUninstall;Uninstall cancelled, the uninstaller ended with exit code "
         "1602"},
        {kUninstall, true, "INFO;SchoolyearUninstall;Uninstaller ended with exit code 0"},
    };
    std::size_t messages = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        view.Clear();
        config.SchoolyearUninstall = c.command;
        EXPECT_EQ(SchoolyearUninstall(config, remote, results), c.run);
        // 4 is the answer while the service runs, 0 once the uninstaller has removed it. A failed
        // or cancelled uninstall must leave it at 4.
        EXPECT_EQ(ServiceGetStatus("", "schoolyear-exams"), c.run ? 0 : 4);
        const auto lines = Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
        // The laptop is shared, so its dialogs add up. The total grows by one per failure, reaches
        // 7, and stays there for the final success.
        messages += c.run ? 0 : 1;
        EXPECT_EQ(laptop.dialogs.shown.size(), messages);
    }
}

}  // namespace
}  // namespace mv
