// Pondrel, the login registration, on the simulated laptop against a local HTTPS server:
// the address the switches choose, the six fields in their order and encoding, the
// location from the registry, the user type, and failures that end silently.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/programs.h"
#include "build_settings.h"
#include "core/config.h"
#include "core/login_registration.h"
#include "platform/http/http.h"
#include "sim_laptop.h"
#include "test_server.h"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using mv::test::Answer;
using mv::test::Reply;
using mv::test::ServedRequest;
using mv::test::TestServer;

// The same path as the "program" entry in Laptop. A raw string keeps its backslashes single, while
// the JSON there has to double them.
constexpr const char* kProgram = R"(C:\Program Files (x86)\KVX Pondrel\Pondrel.exe)";

// A laptop with a fixed clock (local 2024-03-02 09:05:07) and Pondrel as its program.
std::string Laptop(const std::string& identity, const std::string& rights,
                   const std::string& registry, char timeSeparator = ':') {
    // The three strings go into the profile as they are, so callers must pass complete JSON: an
    // object for identity and rights, an array for registry. The bias follows the Windows rule
    // that UTC is local time plus bias: 08:05:07 UTC with -60 minutes gives 09:05:07 local, which
    // the tests expect in the time field and the User-Agent.
    return R"({"identity": )" + identity + R"(, "rights": )" + rights + R"(, "registry": )" +
           registry + R"(, "locale": {"timeSeparator": ")" + std::string(1, timeSeparator) + R"("},
      "clock": {"biasMinutes": -60, "fixedUtc": "2024-03-02T08:05:07Z"},
      "program": {"path": "C:\\Program Files (x86)\\KVX Pondrel\\Pondrel.exe"}})";
}

// A plain ASCII name for the tests in which encoding plays no part.
constexpr const char* kStudent = R"({"computerName": "SPARE-07", "userName": "jan"})";
constexpr const char* kUser = R"({"administrator": false, "elevated": false})";
// An empty registry list, so no Location can be found and the field is sent empty.
constexpr const char* kNoKeys = "[]";

// Each argument is the inside of a JSON object, such as "Location": "Lab 2", and an empty string
// leaves a key without values. Both keys are present either way, so a test can tell a key that
// lacks Location from a registry that lacks the keys.
std::string LocationKeys(const std::string& diagnostics, const std::string& parent) {
    return R"([{"root": "HKLM", "key": "SOFTWARE\\KVX_Proctane\\Diagnostics", "values": {)" +
           diagnostics + R"(}}, {"root": "HKLM", "key": "SOFTWARE\\KVX_Proctane", "values": {)" +
           parent + "}}]";
}

// Needed where a test checks the User-Agent, because that header carries the version number.
mv::sim::SimOptions Versioned() {
    return mv::test::VersionedOptions();
}

// Gives a test its own HTTPS server and the client settings to reach it. RegisterLogin reports
// nothing back, so the tests judge it by what the server received: Register returns the requests
// that one call caused.
class PondrelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Without this the local server's certificate would be refused, and since RegisterLogin
        // hides failures, a test would just see no request.
        mv::http::SetExtraCaFile(mv::test::Certs().caFile.string());
        mv::http::SetConnectTimeout(std::chrono::milliseconds(2000));
    }
    void TearDown() override {
        // These settings are not part of the fixture and outlast it, so they are put back for the
        // tests that follow.
        mv::http::SetExtraCaFile("");
        mv::http::SetConnectTimeout(mv::http::kDefaultConnectTimeout);
    }

    // The support server is 127.0.0.1, the development server localhost: one local
    // server answers for both, and the Host header tells them apart.
    mv::RegistrationServers Servers() const {
        // One base address ends without a slash and the other with one. Both must lead to the
        // target /morvane/pondrel.php, so joining may neither drop the slash nor double it.
        return {"https://127.0.0.1:" + std::to_string(server_.Port()),
                "https://localhost:" + std::to_string(server_.Port()) + "/"};
    }
    // Runs the registration with these arguments after the program's own path.
    std::vector<ServedRequest> Register(const Args& arguments) {
        // The first argument is the program's own path, as in argv, so the switches start at the
        // second.
        Args args{kProgram};
        args.insert(args.end(), arguments.begin(), arguments.end());
        // The server keeps its requests for the whole test. Counting them first lets the earlier
        // ones be cut off: on the third call before is 2, the list then holds 3, and one is
        // returned.
        const std::size_t before = server_.Requests().size();
        mv::RegisterLogin(args, Servers());
        auto requests = server_.Requests();
        requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before));
        return requests;
    }

    // Answers 200 whatever is asked, so a wrong address still arrives here and shows up in the
    // recorded target instead of as a failed request.
    TestServer server_{[](const ServedRequest&) { return Answer(200, "OK", "thanks"); },
                       &mv::test::Certs().server};
};

TEST_F(PondrelTest, PostsTheSixFieldsInOrderFormEncoded) {
    // The location holds the characters that would break a form body if sent raw: a space, an
    // ampersand and an equals sign. It also has a non-ASCII character, as does the user name.
    mv::test::SimLaptop laptop(
        Laptop(R"({"computerName": "SPARE-07", "userName": "Zoë Müller"})", kUser,
               LocationKeys(R"("Location": "Lab 2 & 3 = Zaal ½")", "")),
        Versioned());
    const auto requests = Register({});
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/morvane/pondrel.php");
    EXPECT_EQ(request.headers.at("host"), "127.0.0.1:" + std::to_string(server_.Port()));
    EXPECT_EQ(request.headers.at("content-type"), "application/x-www-form-urlencoded");
    // The last part is the local time without separators, 090507, although the time field of the
    // same request is written 09:05:07.
    EXPECT_EQ(request.headers.at("user-agent"), "Pondrel;1.0.21;SPARE-07;090507");
    // Spaces become plus signs and the colon, & and = become %3A, %26 and %3D. Other characters
    // are escaped byte by byte from their UTF-8 form, so ½ gives %C2%BD and ë gives %C3%AB, while
    // letters, digits and the hyphen stay.
    EXPECT_EQ(request.body,
              "date=2024-03-02&time=09%3A05%3A07&computername=SPARE-07"
              "&location=Lab+2+%26+3+%3D+Zaal+%C2%BD&user=Zo%C3%AB+M%C3%BCller&usertype=user");
    EXPECT_TRUE(laptop.dialogs.shown.empty());
}

// Looks at the fields before they are encoded, so nothing is posted. The locale's dot replaces
// both colons, and time is the second field, at index 1.
TEST_F(PondrelTest, TheTimeUsesTheLocaleSeparator) {
    mv::test::SimLaptop laptop(Laptop(kStudent, kUser, kNoKeys, '.'));
    const auto fields = mv::RegistrationFields();
    ASSERT_EQ(fields.size(), 6u);
    EXPECT_EQ(fields[1], (std::pair<std::string, std::string>{"time", "09.05.07"}));
}

TEST_F(PondrelTest, SwitchesChooseTheAddressTheLaterOneWinning) {
    mv::test::SimLaptop laptop(Laptop(kStudent, kUser, kNoKeys));
    const std::string support = "127.0.0.1:" + std::to_string(server_.Port());
    const std::string development = "localhost:" + std::to_string(server_.Port());
    // A later switch replaces the earlier one completely: /stage followed by /dev gives the
    // development host with the plain morvane folder, not a mix of both. Letter case is ignored,
    // but the argument must match as a whole, so "/stage2" and "/dev " with its trailing space
    // leave the default address in place.
    const struct {
        Args args;
        std::string host, target;
    } cases[] = {
        {{}, support, "/morvane/pondrel.php"},
        {{"/stage"}, support, "/morvane_stage/pondrel.php"},
        {{"/dev"}, development, "/morvane/pondrel.php"},
        {{"/stage", "/dev"}, development, "/morvane/pondrel.php"},
        {{"/dev", "/stage"}, support, "/morvane_stage/pondrel.php"},
        {{"/STAGE"}, support, "/morvane_stage/pondrel.php"},
        {{"/Dev", "other"}, development, "/morvane/pondrel.php"},
        {{"/stage2", "stage", "-dev", "/dev "}, support, "/morvane/pondrel.php"},  // whole
    };
    for (const auto& c : cases) {
        const auto requests = Register(c.args);
        ASSERT_EQ(requests.size(), 1u) << ::testing::PrintToString(c.args);
        EXPECT_EQ(requests[0].headers.at("host"), c.host) << ::testing::PrintToString(c.args);
        EXPECT_EQ(requests[0].target, c.target) << ::testing::PrintToString(c.args);
    }
}

// Builds the addresses from the built-in hosts without sending anything, so it needs neither the
// laptop nor the server. RegistrationAddress takes the full argument list, with the program path
// in front.
TEST(PondrelAddressTest, BuiltInServers) {
    const std::string support = mv::settings::kSupportHost;
    const std::string development = mv::settings::kDevHost;
    const mv::RegistrationServers servers = mv::DefaultRegistrationServers();
    const struct {
        Args args;
        std::string address;
    } cases[] = {
        {{kProgram}, "https://" + support + "/morvane/pondrel.php"},
        {{kProgram, "/stage"}, "https://" + support + "/morvane_stage/pondrel.php"},
        {{kProgram, "/dev"}, "https://" + development + "/morvane/pondrel.php"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mv::RegistrationAddress(c.args, servers), c.address);
}

TEST_F(PondrelTest, LocationComesFromTheDiagnosticsKeyThenItsParent) {
    // The parent key is consulted when the Diagnostics value is missing, empty or not text. An
    // expandable string does count as text and is passed on with %ROOM% unexpanded.
    const struct {
        std::string registry, location;
    } cases[] = {
        {LocationKeys(R"("Location": "Lab 2 & 3")", R"("Location": "Parent")"), "Lab 2 & 3"},
        {LocationKeys("", R"("Location": "Parent")"), "Parent"},
        {LocationKeys(R"("Location": "")", R"("Location": "Parent")"), "Parent"},
        // A value that is no text counts as none.
        {LocationKeys(R"("Location": {"type": "REG_DWORD", "data": 7})", R"("Location": "P")"),
         "P"},
        {LocationKeys(R"("Location": {"type": "REG_EXPAND_SZ", "data": "%ROOM%"})", ""), "%ROOM%"},
        {kNoKeys, ""},
    };
    for (const auto& c : cases) {
        // The laptop lives for one pass of the loop, so a case cannot see the registry of the one
        // before it.
        mv::test::SimLaptop laptop(Laptop(kStudent, kUser, c.registry));
        const auto fields = mv::RegistrationFields();
        ASSERT_EQ(fields.size(), 6u) << c.registry;
        EXPECT_EQ(fields[3], (std::pair<std::string, std::string>{"location", c.location}))
            << c.registry;
    }
    // An empty location is still sent, as the fourth field.
    mv::test::SimLaptop laptop(Laptop(kStudent, kUser, kNoKeys));
    const auto requests = Register({});
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find("&computername=SPARE-07&location=&user=jan&"),
              std::string::npos)
        << requests[0].body;
}

TEST_F(PondrelTest, UserTypeAsksForAdministratorFirst) {
    // The first two rows show that administrator decides whatever elevated says. Elevated counts
    // once administrator is false, and "user" is what remains.
    const struct {
        const char* rights;
        const char* type;
    } cases[] = {
        {R"({"administrator": true, "elevated": false})", "admin"},
        {R"({"administrator": true, "elevated": true})", "admin"},
        {R"({"administrator": false, "elevated": true})", "elevated"},
        {kUser, "user"},
    };
    for (const auto& c : cases) {
        mv::test::SimLaptop laptop(Laptop(kStudent, c.rights, kNoKeys));
        const auto requests = Register({});
        ASSERT_EQ(requests.size(), 1u) << c.rights;
        const std::string body = requests[0].body;
        // usertype is the last field, so the text from the last ampersand to the end is the whole
        // field. The comparison would fail if another field came after it.
        EXPECT_EQ(body.substr(body.rfind('&')), std::string("&usertype=") + c.type) << c.rights;
    }
}

// RegisterLogin has no result to check. Returning without an exception is the first thing tested
// here, and the second is that no dialog was shown after the four failures.
TEST_F(PondrelTest, FailuresEndSilentlyWithZero) {
    mv::test::SimLaptop laptop(Laptop(kStudent, kUser, kNoKeys));
    TestServer failing(
        [](const ServedRequest&) { return Answer(500, "Internal Server Error", ""); },
        &mv::test::Certs().server);
    const std::string failingBase = "https://127.0.0.1:" + std::to_string(failing.Port()) + "/";
    mv::RegisterLogin({kProgram}, {failingBase, failingBase});
    // Exactly one request shows that the answer 500 is not followed by another try.
    EXPECT_EQ(failing.Requests().size(), 1u);

    // A port nobody listens on: the connection is refused.
    int closedPort = 0;
    {
        // The server is created to obtain a port number and closes at the end of this block, so
        // the later connection finds no listener.
        TestServer gone([](const ServedRequest&) { return Answer(200, "OK", ""); });
        closedPort = gone.Port();
    }
    const std::string closed = "https://127.0.0.1:" + std::to_string(closedPort) + "/";
    mv::RegisterLogin({kProgram}, {closed, closed});

    // A server whose certificate nobody trusts.
    TestServer untrusted([](const ServedRequest&) { return Answer(200, "OK", ""); },
                         &mv::test::Certs().untrusted);
    const std::string untrustedBase = "https://127.0.0.1:" + std::to_string(untrusted.Port());
    mv::RegisterLogin({kProgram}, {untrustedBase, untrustedBase});
    // The connection ends at the certificate check, before a request is sent. This differs from
    // the 500 case, where the fields did reach the server.
    EXPECT_TRUE(untrusted.Requests().empty());

    // The program itself, its support server refusing the connection.
    mv::SetServerBaseOverride(closed);
    // PondrelMain takes its servers from the override instead of a parameter. The override stays
    // set until it is cleared, so the next line must follow before another test uses the built-in
    // addresses.
    EXPECT_EQ(mv::app::PondrelMain({kProgram}), 0);
    mv::SetServerBaseOverride("");
    EXPECT_TRUE(laptop.dialogs.shown.empty());
}

// Reads in binary mode so that no byte is changed. A file that cannot be opened gives an empty
// string.
std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The native program, started as a user starts it, pointed at the local server.
TEST_F(PondrelTest, NativeProgramPostsOnce) {
    // The link leads to the running test binary, and pondrel is expected in the same folder,
    // whatever the current directory is.
    const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "pondrel";
    if (!fs::exists(program))
        GTEST_FAIL() << program << " is missing; build the target pondrel";
    // The process id keeps test runs at the same time apart. The folder is removed first in case
    // an earlier process with the same id left one behind.
    const fs::path dir = fs::temp_directory_path() / ("mv-pondrel-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the program reads it.
    std::ofstream(dir / "laptop.json")
        << Laptop(kStudent, R"({"administrator": true})", LocationKeys("", R"("Location": "L1")"));
    // The paths are in single quotes so the shell passes them on unchanged. Both output streams go
    // to one file, which must stay empty, and /STAGE is mixed with the simulator's own options to
    // show that it still reaches the registration.
    const std::string command = "'" + program.string() + "' --profile '" +
                                (dir / "laptop.json").string() + "' --sandbox '" +
                                (dir / "sandbox").string() + "' --ca-file '" +
                                mv::test::Certs().caFile.string() +
                                "' --server 'https://127.0.0.1:" + std::to_string(server_.Port()) +
                                "/' /STAGE >'" + (dir / "out").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not the exit code, so a normal exit has to be established
    // before the code is read from it.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadAll(dir / "out"), "");
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/morvane_stage/pondrel.php");
    // The profile names administrator but leaves out elevated, which is enough for the type admin.
    // The location L1 comes from the parent key, since the Diagnostics key has no values.
    EXPECT_EQ(requests[0].body,
              "date=2024-03-02&time=09%3A05%3A07&computername=SPARE-07&location=L1&user=jan"
              "&usertype=admin");
    fs::remove_all(dir);
}

}  // namespace
