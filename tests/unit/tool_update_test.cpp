// Morvane's own update on the simulated laptop: the version comparison, the downloaded
// file's name, its signature check and the start of the installer.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/download_name.h"
#include "core/files.h"
#include "core/log.h"
#include "core/tool_update.h"
#include "log_lines.h"
#include "platform/errors.h"
#include "platform/http/http.h"
#include "platform/shell.h"
#include "sim_laptop.h"
#include "test_server.h"
#include "ui/headless/headless_progress.h"

namespace mv {
namespace {

using test::Answer;
using test::ServedRequest;
using test::TestServer;

// The query and the fragment are cut off first, and what follows the last slash or backslash is
// then the name. The order counts: in setup.msi?token=abc/../../x.exe a search for the last slash
// alone would end at x.exe. Characters Windows forbids in a name are dropped, not replaced, so
// C:evil.exe becomes Cevil.exe, and dots and spaces at the end go too.
TEST(SafeDownloadName, KeepsOnlyAPlainFileName) {
    // An empty name says that the address holds no usable file name; UpdateTool and
    // InstallRegistrationTool answer it with "Download refused". A device name is kept with an
    // underscore in front, with or without an extension, while near misses such as lpt10.exe stay
    // as they are.
    const struct {
        const char* url;
        const char* name;
    } cases[] = {
        {"https://host/morvane/MorvaneSetup.exe", "MorvaneSetup.exe"},
        {"https://host/morvane/setup.msi?token=abc/../../x.exe", "setup.msi"},
        {"https://host/dl.php?file=..\\..\\evil.exe", "dl.php"},
        {"https://host/setup.exe#..\\x", "setup.exe"},
        {"https://host/a/..\\..\\Windows\\evil.exe", "evil.exe"},
        {"https://host/a\\b\\c.exe", "c.exe"},
        {"https://host/se<t>u|p*\".exe", "setup.exe"},
        {"https://host/C:evil.exe", "Cevil.exe"},
        {"https://host/tab\there.exe", "tabhere.exe"},
        {"https://host/setup.exe. . ", "setup.exe"},
        {"https://host/", ""},
        {"https://host/..", ""},
        {"https://host/.", ""},
        {"https://host/...", ""},
        {"https://host/?x=1", ""},
        {"https://host/\"<>|", ""},
        // Windows would open a device, not a file, for these names.
        {"https://host/CON", "_CON"},
        {"https://host/nul.exe", "_nul.exe"},
        {"https://host/Com1 .txt", "_Com1 .txt"},
        {"https://host/CONIN$", "_CONIN$"},
        {"https://host/conout$.exe", "_conout$.exe"},
        {"https://host/COM\xC2\xB9.exe", "_COM\xC2\xB9.exe"},
        {"https://host/lpt\xC2\xB3", "_lpt\xC2\xB3"},
        {"https://host/LPT0.exe", "_LPT0.exe"},
        {"https://host/console.exe", "console.exe"},
        {"https://host/lpt10.exe", "lpt10.exe"},
        {"https://host/COM\xC2\xB9\xC2\xB9.exe", "COM\xC2\xB9\xC2\xB9.exe"},
        {"https://host/CONIN.exe", "CONIN.exe"},
        // A right-to-left override would show "setup\u202Eexe.txt" as "setuptxt.exe".
        {"https://host/setup\xE2\x80\xAE"
         "exe.txt",
         "setupexe.txt"},
        {"https://host/a\xE2\x81\xA6"
         "b\xE2\x80\x8F\xD8\x9C.exe",
         "ab.exe"},
        {"https://host/\xE2\x80\xAE", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(SafeDownloadName(c.url), c.name);
    }
}

// Ends in a backslash, so the tests append a bare file name. The same folder is spelled out in
// kLaptop's file and shell lists and in the expected log lines; a change here has to be made there
// as well.
constexpr const char* kTemp = "C:\\Users\\jan\\AppData\\Local\\Temp\\";

// A laptop whose running program is version 1.0.20.26, with three files in the
// temporary folder whose signatures verify, do not verify, or are missing.
const char* kLaptop = R"({
  "identity": {"computerName": "PC-01", "userName": "jan"},
  "files": [
    {"path": "C:\\Users\\jan\\AppData\\Local\\Temp\\MorvaneSetup.exe", "signature": "valid"},
    {"path": "C:\\Users\\jan\\AppData\\Local\\Temp\\Tampered.exe", "signature": "invalid"},
    {"path": "C:\\Users\\jan\\AppData\\Local\\Temp\\evil.exe", "signature": "valid"},
    {"path": "C:\\Users\\jan\\AppData\\Local\\Temp\\Blocked.exe", "signature": "valid"}
  ],
  "shell": [{"verb": "open", "target": "C:\\Users\\jan\\AppData\\Local\\Temp\\Blocked.exe", "result": 5},
            {"verb": "open", "target": "C:\\Users\\jan\\AppData\\Local\\Temp\\*"}]
})";

// The fourth part matters to the comparisons: an offered 1.0.20 has to count as not newer than
// 1.0.20.26.
sim::SimOptions Version1_0_20_26() {
    sim::SimOptions options;
    options.programVersion = platform::FileVersion{1, 0, 20, 26};
    return options;
}

// The log view, the progress window factory and the cookies are process-wide, so the fixture sets
// them for each test and detaches what points into itself afterwards. The simulated laptop belongs
// to the fixture, but tests that walk through several downloads build another one per case.
class ToolUpdateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The log keeps a pointer to this member, which is why TearDown has to set it back to null
        // before the fixture is destroyed.
        SetLogView(&view);
        // Cookies outlast a single download, so without this a request could carry what an earlier
        // test's server had set.
        http::ClearCookies();
        // The factory captures this fixture and lets each progress window print into its stream,
        // so it must not outlive the test either.
        ui::SetProgressWindows(
            [this] { return std::make_unique<ui::headless::PrintingProgress>(windows); });
        // At this level the download's DEBUG lines stay out of the view, which lets tests compare
        // the whole log with one expected line.
        config.LogLevel = logInfo;
    }
    // Runs while the members still exist, so neither the factory nor the log is left with a
    // pointer to a destroyed object.
    void TearDown() override {
        ui::SetProgressWindows(nullptr);
        SetLogView(nullptr);
    }
    std::vector<std::string> Lines() const { return test::WithoutTimes(view.Lines()); }
    // Compares whole lines, so a caller must give the complete text after the time, the reason
    // included; the table tests below use a prefix instead where the end of a line varies.
    bool Logged(const std::string& line) const {
        const auto lines = Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // Declared first, so it is built before the other members and destroyed after them.
    test::SimLaptop laptop{kLaptop, Version1_0_20_26()};
    TLogView view;
    std::ostringstream windows;
    // Shared by all cases of one test. UpdateTool sets IsUpdating in it, so a loop over several
    // cases has to reset that flag itself.
    TLConfig config;
    TRConfig remote;
    // UpdateTool needs it as an argument; no expectation here reads it.
    TDiagnoseResults results;
};

TEST_F(ToolUpdateTest, ServerVersionAgainstTheRunningProgram) {
    const struct {
        const char* offered;
        bool newer;
        const char* line;
    } cases[] = {
        {"1.0.21", true, "INFO;DiagnoseUpdate;Remote [1.0.21] > Local [1.0.20.26]"},
        {"1.0.20.26", false, "INFO;DiagnoseUpdate;Remote [1.0.20.26] < Local [1.0.20.26]"},
        {"1.0.20", false, "INFO;DiagnoseUpdate;Remote [1.0.20] < Local [1.0.20.26]"},
        {"0.9", false, "INFO;DiagnoseUpdate;Remote [0.9] < Local [1.0.20.26]"},
        {"", false, "INFO;DiagnoseUpdate;Remote [] < Local [1.0.20.26]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered);
        // The expectation below is for the whole log, so the line of the previous case has to go
        // first.
        view.Clear();
        remote.DiagnoseVersion = c.offered;
        EXPECT_EQ(IsToolNewerVersion(config, remote), c.newer);
        EXPECT_EQ(Lines(), std::vector<std::string>{c.line});
    }
}

// The part "x" is no number. The conversion error is caught and logged inside the comparison, the
// result is false, and the usual comparison line still follows, hence two lines in this order.
TEST_F(ToolUpdateTest, AServerVersionThatIsNoVersionIsNotNewer) {
    remote.DiagnoseVersion = "1.0.x";
    EXPECT_FALSE(IsToolNewerVersion(config, remote));
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    // Just the start is compared; after the class name comes the error's own message, which this
    // test leaves open.
    EXPECT_EQ(lines[0].rfind("ERROR;DiagnoseUpdate;Version comparison failed: ConvertError; ", 0),
              0u)
        << lines[0];
    EXPECT_EQ(lines[1], "INFO;DiagnoseUpdate;Remote [1.0.x] < Local [1.0.20.26]");
}

// Follows UpdateTool through its steps: take the name from the address, download into the
// temporary folder, check the signature, then open the file if the automatic update is on, and end
// the program if that worked. Each row stops at a different step, and the checks after the call
// show that nothing of the later steps has happened.
TEST_F(ToolUpdateTest, DownloadSignatureAndStart) {
    constexpr const char* kBody = "MZ new installer";
    // Every path outside /missing gets the same bytes. Whether a signature verifies therefore
    // depends on the file's name in kLaptop's list, not on its content; Unsigned.exe and get.php
    // are not listed and count as unsigned.
    TestServer server([&](const ServedRequest& r) {
        if (r.target.starts_with("/missing"))
            return Answer(404, "Not Found", "");
        return Answer(200, "OK", kBody);
    });
    // The result and the start are separate columns because a download without automatic update
    // succeeds without opening anything: the second row returns true, yet IsUpdating stays false
    // and the program is not asked to end.
    const struct {
        const char* name;
        std::string path;
        int autoUpdate;
        bool result;
        const char* file;    // where the download lands in the temporary folder
        bool started;        // opened, IsUpdating and the program asked to end
        bool errorDialog;    // the failure's message
        const char* logged;  // a line the case must log (prefix for ERROR lines)
    } cases[] = {
        {"signed, automatic", "/morvane/MorvaneSetup.exe", 1, true, "MorvaneSetup.exe", true, false,
         "INFO;DiagnoseUpdate;Downloaded new version 1.0.21"},
        {"signed, download only", "/morvane/MorvaneSetup.exe", 0, true, "MorvaneSetup.exe", false,
         false, "INFO;DiagnoseUpdate;Installation skipped, no autoupdate"},
        {"auto update 2 is no auto update", "/morvane/MorvaneSetup.exe", 2, true,
         "MorvaneSetup.exe", false, false,
         "INFO;DiagnoseUpdate;Installation skipped, no autoupdate"},
        {"signature does not verify", "/morvane/Tampered.exe", 1, false, "Tampered.exe", false,
         true, "ERROR;DiagnoseUpdate;Signature check failed (invalid), the file is not started: "},
        {"unsigned", "/morvane/Unsigned.exe", 1, false, "Unsigned.exe", false, true,
         "ERROR;DiagnoseUpdate;Signature check failed (unsigned), the file is not started: "},
        // The program ends only for an installer that really started.
        {"installer does not start", "/morvane/Blocked.exe", 1, false, "Blocked.exe", false, true,
         "ERROR;DiagnoseUpdate;Start failed, the installer could not be opened: "
         "C:\\Users\\jan\\AppData\\Local\\Temp\\Blocked.exe (Access is denied)"},
        {"folder part in the address", "/morvane/..\\..\\..\\Windows\\evil.exe", 1, true,
         "evil.exe", true, false, "INFO;DiagnoseUpdate;Downloaded new version 1.0.21"},
        // Checked even when it is only downloaded: nothing unverified stays as "the update".
        {"query in the address", "/get.php?file=..\\MorvaneSetup.exe", 0, false, "get.php", false,
         true, "ERROR;DiagnoseUpdate;Signature check failed (unsigned), the file is not started: "},
        {"download fails", "/missing/MorvaneSetup.exe", 1, false, "MorvaneSetup.exe", false, true,
         "ERROR;DiagnoseUpdate;Download failed: C:\\Users\\jan\\AppData\\Local\\Temp\\"
         "MorvaneSetup.exe (DownloadToStream: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new laptop for each row, so that the shell calls and dialogs counted below belong to
        // this row alone and no file is left over from the row before.
        test::SimLaptop fresh{kLaptop, Version1_0_20_26()};
        view.Clear();
        // The first row leaves this true; the second, which must not start anything, would then
        // fail its check.
        config.IsUpdating = false;
        remote.DiagnoseVersion = "1.0.21";
        remote.DiagnoseDownload = server.Url(c.path);
        // Just the value 1 starts the installer; the row with 2 behaves like the one with 0.
        remote.DiagnoseAutoUpdate = c.autoUpdate;
        // A counter and not a flag, so that a second call of the callback would show up too. The
        // callback takes the place of really ending the program.
        int terminated = 0;
        EXPECT_EQ(UpdateTool(config, remote, results, [&] { ++terminated; }), c.result);

        // Built from the expected name, not from the address: for
        // /morvane/..\..\..\Windows\evil.exe the bytes have to be in the temporary folder's
        // evil.exe.
        const std::string target = std::string(kTemp) + c.file;
        // Taken from the path and not from the result, because Tampered.exe is downloaded in full
        // although UpdateTool returns false for it.
        const bool downloaded = !c.path.starts_with("/missing");
        if (downloaded) {
            // Holds for the rejected files as well: a failed signature check prevents the start
            // but leaves the downloaded file in place.
            EXPECT_EQ(ReadFileBytes(target), kBody);
        }
        EXPECT_EQ(config.IsUpdating, c.started);
        EXPECT_EQ(terminated, c.started ? 1 : 0);
        const auto& calls = fresh.machine->shell().calls();
        // Blocked.exe is the one row that reaches the shell without counting as started. The
        // profile answers its call with result 5, so there is one recorded call, no end of the
        // program and an error dialog.
        const bool opened = c.started || std::string(c.file) == "Blocked.exe";
        // An ASSERT because calls[0] is read below; with an EXPECT a missing call would lead to a
        // read past the end.
        ASSERT_EQ(calls.size(), opened ? 1u : 0u);
        if (opened) {
            EXPECT_EQ(calls[0].target, target);
            // The installer is opened without any command line arguments.
            EXPECT_EQ(calls[0].params, "");
        }
        ASSERT_EQ(fresh.dialogs.shown.size(), c.errorDialog ? 1u : 0u);
        if (c.errorDialog) {
            EXPECT_EQ(fresh.dialogs.shown[0].type, ui::DlgType::Error);
            // What failed, that nothing changed, what to do now.
            EXPECT_NE(
                fresh.dialogs.shown[0].text.find("\r\nNothing was changed on this laptop.\r\n"),
                std::string::npos)
                << fresh.dialogs.shown[0].text;
        }
        // The complete text is compared for the failed download alone. Reading the first dialog is
        // allowed here, since that row expects one and the ASSERT above has confirmed it.
        if (!downloaded) {
            EXPECT_EQ(fresh.dialogs.shown[0].text,
                      "Downloading the new version of Morvane failed.\r\nNothing was changed on "
                      "this laptop.\r\nPlease try again on a working network, or ask the support "
                      "desk.");
        }
        // Counted exactly, not merely searched for: Blocked.exe gives one such line although the
        // update fails, because its download and signature check did succeed, while Tampered.exe
        // must give none.
        const auto lines = Lines();
        // A success line only after a success.
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "INFO;DiagnoseUpdate;Downloaded new version 1.0.21"),
                  c.result || std::string(c.file) == "Blocked.exe" ? 1 : 0);
        // A match at position 0 means "starts with". The signature and download errors go on after
        // the text in the table, so whole lines could not be compared.
        const bool logged = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.rfind(c.logged, 0) == 0;
        });
        EXPECT_TRUE(logged) << ::testing::PrintToString(lines);
    }
    // Nothing was ever written outside the temporary folder.
    EXPECT_FALSE(FileExists("C:\\Windows\\evil.exe"));
}

TEST_F(ToolUpdateTest, AnAddressWithoutAFileNameIsRefusedBeforeDownloading) {
    // The server would answer any path with success, so a false result can come from nothing but
    // the refusal.
    TestServer server([](const ServedRequest&) { return Answer(200, "OK", "MZ"); });
    // (A device name such as "/NUL" is no reason to refuse: it is stored as "_NUL".)
    for (const char* path : {"/morvane/", "/morvane/..", "/?setup.exe"}) {
        SCOPED_TRACE(path);
        view.Clear();
        remote.DiagnoseDownload = server.Url(path);
        remote.DiagnoseAutoUpdate = 1;
        int terminated = 0;
        EXPECT_FALSE(UpdateTool(config, remote, results, [&] { ++terminated; }));
        // The refusal must be the sole line and name the full address. For /morvane/.. the last
        // part is nothing but dots, and in /?setup.exe the file name stands in the query, so both
        // leave an empty name.
        EXPECT_EQ(Lines(), std::vector<std::string>{
                               "ERROR;DiagnoseUpdate;Download refused, the address names no "
                               "usable file: " +
                               remote.DiagnoseDownload});
        EXPECT_EQ(terminated, 0);
        EXPECT_FALSE(config.IsUpdating);
    }
    // Looked at after the loop, so it covers all three addresses: not one of them led to a
    // request.
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(laptop.machine->shell().calls().empty());
}

// A text as it stands inside a JSON string.
std::string JsonEscaped(std::string_view text) {
    // Puts a backslash before each backslash and quote, so C:\Tools becomes C:\\Tools. Control
    // characters pass unchanged, which is enough for the paths and commands used here but not for
    // arbitrary text.
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

// Where the tool's uninstaller comes from and how it is started: the installed product's
// command (program and at most one parameter), else unins000.exe beside the program.
TEST(RemoveToolTest, UninstallerOfTheProductOrBesideTheProgram) {
    // Ends in a backslash so that a product's own key can follow. It is an ordinary literal
    // holding single backslashes and has to pass through JsonEscaped before it goes into the
    // profile.
    constexpr const char* kProducts =
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\";
    const struct {
        const char* name;
        const char* uninstallString;  // nullptr: no product entry
        const char* programPath;
        bool besideFile;  // unins000.exe beside the program
        bool opens;       // the shell starts what it is given
        bool started;
        const char* program;
        const char* params;
        const char* logged;
    } cases[] = {
        {"MSI entry", "MsiExec.exe /X{D5C6B7A8-F3E4-1102-A9B8-C7D6E5F4A3B2}",
         "C:\\Program Files (x86)\\KVX Morvane\\Morvane.exe", true, true, true, "MsiExec.exe",
         "/X{D5C6B7A8-F3E4-1102-A9B8-C7D6E5F4A3B2}",
         "INFO;ToolUninstall;Found uninstall string: MsiExec.exe "
         "/X{D5C6B7A8-F3E4-1102-A9B8-C7D6E5F4A3B2}"},
        {"one piece", "C:\\Tools\\uninstall.exe", "C:\\Tools\\Morvane.exe", false, true, true,
         "C:\\Tools\\uninstall.exe", "", "INFO;ToolUninstall;Found uninstall string: "},
        {"three pieces", "\"C:\\Program Files\\KVX\\uninst.exe\" /S", "C:\\Tools\\Morvane.exe",
         true, true, false, "", "",
         "ERROR;ToolUninstall;Uninstall failed, uninstall string does not consist of 1 or 2 parts "
         "(\"C:\\Program Files\\KVX\\uninst.exe\" /S)"},
        {"unins000.exe in a folder with spaces", nullptr,
         "C:\\Program Files (x86)\\KVX Morvane\\Morvane.exe", true, true, true,
         "C:\\Program Files (x86)\\KVX Morvane\\unins000.exe", "",
         "INFO;ToolUninstall;Found uninstall string: C:\\Program Files (x86)\\KVX "
         "Morvane\\unins000.exe"},
        {"nothing to start", nullptr, "C:\\Tools\\Morvane.exe", false, true, false, "", "",
         "ERROR;ToolUninstall;Uninstall failed, no uninstaller was found"},
        // The program goes on when the uninstaller does not start.
        {"uninstaller does not start", "C:\\Tools\\gone.exe", "C:\\Tools\\Morvane.exe", false,
         false, false, "C:\\Tools\\gone.exe", "",
         "ERROR;ToolUninstall;Uninstall failed, the uninstaller could not be started: "
         "C:\\Tools\\gone.exe (The system cannot find the file specified)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The profile is JSON put together from raw literals and escaped values. In a raw literal
        // two backslashes stay two characters, which JSON then reads as one.
        std::string profile =
            std::string(R"({"identity": {"computerName": "PC-01", "userName": "jan"},
            "program": {"path": ")") +
            JsonEscaped(c.programPath) + R"("}, "registry": [)";
        // Without a command the product is left out entirely, which sends RemoveTool to
        // unins000.exe. The entry may end in a comma because the other product always follows.
        if (c.uninstallString != nullptr)
            profile +=
                std::string(R"({"root": "HKLM", "key": ")") + JsonEscaped(kProducts) +
                R"(8A7B\\InstallProperties", "values": {"DisplayName": "KVX Morvane version 1.0.21", "UninstallString": ")" +
                JsonEscaped(c.uninstallString) + "\"}},";
        // Another product is present in every row, so the search has to tell products apart by
        // their display name; taking just any entry would start this one's command in the rows
        // without a product of our own.
        profile +=
            std::string(R"({"root": "HKLM", "key": ")") + JsonEscaped(kProducts) +
            R"(1E2D\\InstallProperties", "values": {"DisplayName": "Schoolyear", "UninstallString": "MsiExec.exe /X{S}"}}], "files": [)";
        if (c.besideFile)
            profile += std::string(R"({"path": ")") +
                       JsonEscaped(ExtractFilePath(c.programPath) + "unins000.exe") + "\"}";
        profile += "]";
        // With this rule the shell accepts whatever it is given. Without it the start fails, which
        // is what the last row needs.
        if (c.opens)
            profile += R"(, "shell": [{"verb": "open", "target": "*"}])";
        profile += "}";
        test::SimLaptop laptop(profile);
        TLogView view;
        SetLogView(&view);
        TLConfig config;
        config.LogLevel = logInfo;
        int terminated = 0;
        EXPECT_EQ(RemoveTool(config, [&] { ++terminated; }), c.started);
        // Detached before the ASSERTs, which leave the function at once on a failure; the view is
        // local to this pass and the log would otherwise keep a pointer to it.
        SetLogView(nullptr);
        EXPECT_EQ(terminated, c.started ? 1 : 0);
        const auto& calls = laptop.machine->shell().calls();
        // An empty program in the table means that RemoveTool has to give up before it calls the
        // shell at all.
        const bool tried = *c.program != '\0';
        ASSERT_EQ(calls.size(), tried ? 1u : 0u);
        // Every refusal is told to the user, once.
        EXPECT_EQ(laptop.dialogs.shown.size(), c.started ? 0u : 1u);
        if (tried) {
            // The verb is passed empty, and the profile's rule for "open" still applies to the
            // call.
            EXPECT_EQ(calls[0].verb, "");
            EXPECT_EQ(calls[0].target, c.program);
            EXPECT_EQ(calls[0].params, c.params);
        }
        const auto lines = test::WithoutTimes(view.Lines());
        // Calling back() on an empty list is undefined, so the test stops here if nothing was
        // logged.
        ASSERT_FALSE(lines.empty());
        // The last line is the one that counts: after a successful start nothing may follow "Found
        // uninstall string", and after a failure the error has to close the log.
        EXPECT_EQ(lines.back().rfind(c.logged, 0), 0u) << lines.back();
    }
}

// The registration tool's installer: opened when signed; a failed download shows its
// message and offers nothing, so the caller starts no polling.
TEST_F(ToolUpdateTest, RegistrationToolIsOfferedOnlyWhenSigned) {
    TestServer server([&](const ServedRequest& r) {
        if (r.target.starts_with("/missing"))
            return Answer(404, "Not Found", "");
        return Answer(200, "OK", "MZ registration");
    });
    // The rows end at different steps: opened, stopped by the signature, failed in the download,
    // and refused because /spares/ names no file. Every outcome but the first has to show one
    // dialog and make no shell call.
    const struct {
        const char* path;
        bool offered;
        bool dialog;
        const char* logged;
    } cases[] = {
        {"/spares/MorvaneSetup.exe", true, false,
         "INFO;RegistrationUpdate;Downloaded laptop registration"},
        {"/spares/Tampered.exe", false, true,
         "ERROR;RegistrationUpdate;Signature check failed (invalid), the file is not started: "},
        {"/missing/MorvaneSetup.exe", false, true,
         "ERROR;RegistrationUpdate;Download failed: C:\\Users\\jan\\AppData\\Local\\Temp\\"
         "MorvaneSetup.exe (DownloadToStream: "},
        {"/spares/", false, true,
         "ERROR;RegistrationUpdate;Download refused, the address names no usable file: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Gives each row its own list of calls and dialogs; the checks below expect at most one of
        // each.
        test::SimLaptop fresh{kLaptop, Version1_0_20_26()};
        view.Clear();
        remote.RegistrationDownload = server.Url(c.path);
        config.LogLevel = logInfo;
        EXPECT_EQ(InstallRegistrationTool(config, remote), c.offered);
        const auto& calls = fresh.machine->shell().calls();
        ASSERT_EQ(calls.size(), c.offered ? 1u : 0u);
        if (c.offered) {
            EXPECT_EQ(calls[0].target, std::string(kTemp) + "MorvaneSetup.exe");
        }
        ASSERT_EQ(fresh.dialogs.shown.size(), c.dialog ? 1u : 0u);
        // One side is made a std::string so that the texts are compared; two plain char pointers
        // would be compared by address.
        if (c.path == std::string("/missing/MorvaneSetup.exe")) {
            EXPECT_EQ(fresh.dialogs.shown[0].text,
                      "Downloading the registration tool failed.\r\nNothing was changed on this "
                      "laptop.\r\nPlease try again on a working network, or ask the support desk.");
        }
        const auto lines = Lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.rfind(c.logged, 0) == 0;
        })) << ::testing::PrintToString(lines);
    }
}

// A shell that cannot check a signature: the check raises, as a broken trust provider
// or an unreadable file makes it do on Windows.
class RaisingShell final : public platform::IShell {
  public:
    // By ShellExecute's convention a value above 32 is success. If a raised signature check were
    // ignored, the start would succeed and the test would notice the true result.
    int ShellExecute(std::string_view, std::string_view, std::string_view) override { return 42; }
    // The class name and this message come back in the expected log lines as "FileError; The file
    // cannot be read".
    platform::SignatureState VerifySignature(std::string_view) override {
        throw FileError("The file cannot be read");
    }
    bool CreateShellLink(const platform::ShellLinkSpec&, std::string_view) override {
        return false;
    }
    std::optional<platform::ShellLinkSpec> ReadShellLink(std::string_view) override {
        return std::nullopt;
    }
};

// A failure raised on the way is logged with its reason before the false result, so the
// caller's "Update failed" has a cause beside it.
TEST_F(ToolUpdateTest, ARaisedFailureIsLoggedWithItsReason) {
    TestServer server([](const ServedRequest&) { return Answer(200, "OK", "MZ installer"); });
    RaisingShell shell;
    // Only the shell is exchanged; the rest of the platform remains as the fixture set it up, so
    // the download itself succeeds and the failure comes from the signature check.
    platform::Current().shell = &shell;
    remote.DiagnoseDownload = server.Url("/morvane/MorvaneSetup.exe");
    remote.DiagnoseAutoUpdate = 1;
    remote.RegistrationDownload = server.Url("/spares/MorvaneSetup.exe");
    // Both functions go through the same check, wrapped as callables without arguments because
    // their parameters differ. Each has its own label and wording in the log.
    const struct {
        const char* what;
        std::function<bool()> run;
        const char* line;
    } cases[] = {
        {"tool update", [&] { return UpdateTool(config, remote, results, [] {}); },
         "ERROR;DiagnoseUpdate;Update failed: FileError; The file cannot be read"},
        {"registration tool", [&] { return InstallRegistrationTool(config, remote); },
         "ERROR;RegistrationUpdate;Installation failed: FileError; The file cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        view.Clear();
        // The exception must not reach the caller: it has to be turned into a false result inside
        // the function.
        EXPECT_FALSE(c.run());
        EXPECT_TRUE(Logged(c.line)) << ::testing::PrintToString(Lines());
    }
    // An update that broke off on an exception must not leave the program marked as updating.
    EXPECT_FALSE(config.IsUpdating);
}

}  // namespace
}  // namespace mv
