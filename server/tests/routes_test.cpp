// Which page a request asks for, and that no path, however long, can exhaust the stack
// of the thread that reads it.
#include "routes.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "server_test_support.h"

namespace mv::server::test {
namespace {

// Checks how a request's method and path become a route, and which paths a sign-in may lead back
// to, first with tables of plain calls. Then the same parsing meets names of about a mebibyte:
// once on a thread with a small stack of its own, once through a running server over a socket. In
// the tables a path that fits no page gives Page::None, and a return path that is refused gives an
// empty string.
TEST(RoutesTest, EachPathLeadsToItsPageOrToNone) {
    struct Case {
        const char* method;
        const char* path;
        Page page;
        // Fields a row leaves out are expected to be empty or zero, so a row that names only its
        // page also checks that the route carries no channel, name or number.
        const char* channel = "";
        const char* name = "";
        std::int64_t report = 0;
        std::size_t file = 0;
    };
    // The numbers mark the limits: a report of 15 digits is accepted and one of 16 is not, and a
    // file number of seven digits is refused. Methods count too: "/staff/reports/add" is a page
    // for POST and none for GET.
    const Case cases[] = {
        {"GET", "/morvane/showconfig.php", Page::ShowConfig, "morvane"},
        {"GET", "/morvane_stage/showconfig.php", Page::ShowConfig, "morvane_stage"},
        {"HEAD", "/morvane/downloads/MorvaneSetup.exe", Page::Download, "morvane",
         "MorvaneSetup.exe"},
        {"POST", "/morvane_stage/logfilesubmitter.php", Page::Upload, "morvane_stage"},
        {"POST", "/morvane/pondrel.php", Page::Pondrel, "morvane"},
        {"GET", "/staff", Page::LaptopsNow},
        {"GET", "/staff/", Page::LaptopsNow},
        {"GET", "/staff/laptops", Page::LaptopsNow},
        {"GET", "/staff/reports", Page::ReportList},
        {"GET", "/staff/reports/42", Page::ReportOne, "", "", 42},
        {"GET", "/staff/reports/999999999999999", Page::ReportOne, "", "", 999999999999999},
        {"GET", "/staff/reports/7/files/12", Page::ReportFile, "", "", 7, 12},
        {"GET", "/staff/api/reports/3", Page::ReportJson, "", "", 3},
        {"GET", "/staff/api/overview", Page::OverviewJson},
        {"GET", "/staff/overview.json", Page::OverviewJson},
        {"GET", "/staff/overview.csv", Page::OverviewCsv},
        {"GET", "/staff/overview", Page::Overview},
        {"GET", "/staff/logins", Page::Logins},
        {"GET", "/staff/login", Page::SignInForm},
        {"POST", "/staff/login", Page::SignIn},
        {"POST", "/staff/logout", Page::SignOut},
        {"POST", "/staff/reports/add", Page::ReportAdd},
        // Wrong method, folder, name or number: nothing.
        {"POST", "/morvane/showconfig.php", Page::None},
        {"GET", "/morvane/logfilesubmitter.php", Page::None},
        {"PUT", "/morvane/logfilesubmitter.php", Page::None},
        {"GET", "/morvane/showconfig.php/", Page::None},
        {"GET", "/morvanex/showconfig.php", Page::None},
        {"GET", "/morvane_stag/showconfig.php", Page::None},
        {"GET", "morvane/showconfig.php", Page::None},
        {"GET", "/morvane/downloads/", Page::None},
        {"GET", "/morvane/downloads/a/b.exe", Page::None},
        {"GET", "/morvane/downloads", Page::None},
        {"GET", "/staff/reports/", Page::None},
        {"GET", "/staff/reports/1000000000000000", Page::None},
        {"GET", "/staff/reports/-1", Page::None},
        {"GET", "/staff/reports/1x", Page::None},
        {"GET", "/staff/reports/1/files/", Page::None},
        {"GET", "/staff/reports/1/files/1234567", Page::None},
        {"GET", "/staff/reports/1/files/2/x", Page::None},
        {"GET", "/staff/api/reports/1/files/2", Page::None},
        {"GET", "/staffer", Page::None},
        {"GET", "/staff/reports/add", Page::None},
        {"POST", "/staff/reports/add/", Page::None},
        {"GET", "/staff/logout", Page::None},
        {"POST", "/staff/reports", Page::None},
        {"GET", "", Page::None},
    };
    for (const Case& c : cases) {
        const Route r = RouteOf(c.method, c.path);
        EXPECT_EQ(r.page, c.page) << c.method << " " << c.path;
        // For a path without a page the other fields are not looked at, so RouteOf may leave
        // anything in them.
        if (r.page == Page::None)
            continue;
        EXPECT_EQ(r.channel, c.channel) << c.path;
        EXPECT_EQ(r.name, c.name) << c.path;
        EXPECT_EQ(r.report, c.report) << c.path;
        EXPECT_EQ(r.file, c.file) << c.path;
        // The route's own answer must agree with the path. "/staffer" begins the same way but has
        // no page, so it was skipped above.
        EXPECT_EQ(r.Staff(), std::string_view(c.path).starts_with("/staff")) << c.path;
    }
}

// A thread function takes a single pointer, so the path going in and the route coming out travel
// together. The test owns both and keeps them until the thread has been joined.
struct LongName {
    std::string path;
    Route route;
};

// Has the signature pthread_create asks for. The result goes back through the argument, and the
// returned pointer is not used.
void* RouteLongName(void* arg) {
    auto* job = static_cast<LongName*>(arg);
    job->route = RouteOf("GET", job->path);
    return nullptr;
}

// A kept path comes back unchanged, its query included; anything else gives an empty string. It
// must lie below "/staff/", so "/staff" itself and "/staffx" are refused, and so are the sign-in
// and sign-out pages.
TEST(RoutesTest, ASignInLeadsBackOnlyToAStaffPageOfThisServer) {
    for (const char* kept : {"/staff/reports/12", "/staff/reports?q=LAPTOP-7&page=2",
                             "/staff/overview?from=2026-12-01", "/staff/reports/1/files/3?view=1"})
        EXPECT_EQ(ReturnPathAfterSignIn(kept), kept);
    // 17 characters and 2000 more: the beginning is acceptable, so only the length can be the
    // reason to refuse it.
    const std::string tooLong = "/staff/reports?q=" + std::string(2000, 'x');
    // Browsers may read two slashes, or a slash and a backslash, at the start as the name of
    // another host. The list holds std::string because one path contains a zero byte: its length
    // of 9 is given explicitly, as a C string would end after "/staff/".
    for (const std::string& refused : std::vector<std::string>{
             "", "https://evil.example/staff/", "//evil.example/staff/", "/\\evil.example/staff/",
             "/staff/\\evil.example", "javascript:alert(1)", "/staffx", "/staff", "/morvane/x",
             "/staff/login", "/staff/login?next=/staff/reports", "/staff/logout",
             "/staff/../morvane/showconfig.php", "/staff/reports/..",
             "/staff/reports\r\nSet-Cookie: x=1", std::string("/staff/\0x", 9), tooLong})
        EXPECT_EQ(ReturnPathAfterSignIn(refused), "") << refused;
}

// The name has as many bytes as the whole stack, so reading it with a recursion per character, or
// copying it onto the stack, would overflow. That would end the test process rather than fail an
// expectation.
TEST(RoutesTest, AMebibyteNameIsReadOnAMebibyteStack) {
    LongName job{"/morvane/downloads/" + std::string(1 << 20, 'a'), {}};
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    // Must be set before the thread is created. The call can refuse a size, and then the test
    // would run on the default stack and prove nothing, hence the check.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 1 << 20), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, RouteLongName, &job), 0);
    // The route may be read only after the join; until then the thread may still be writing to it,
    // and job lives on this function's stack.
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(job.route.page, Page::Download);
    // The whole name must arrive, not a shortened one.
    EXPECT_EQ(job.route.name.size(), std::size_t{1} << 20);
}

// The whole server, its head limit at the most a setting allows: a request line of
// nearly a mebibyte is answered and the server goes on serving.
TEST(RoutesTest, AServerAnswersTheLongestRequestLineItTakesAndGoesOn) {
    TempDir data;
    Settings s;
    // The requests below are written to the socket as plain text, without TLS.
    s.plainHttp = true;
    s.data = data.path;
    // The padding is 1024 bytes shorter than this limit, which leaves room for the method, the
    // folder, the version and the Host line.
    s.maxHeadBytes = 1 << 20;
    RunningServer server(s);
    WriteFile(data.path / "morvane" / "config.ini", "[Morvane]\n");
    // The first path fits a download but no such file exists; the other two fit no page, one for
    // its extra folder and one for the letters after the name. All three end in 404.
    for (const char* folder : {"downloads/", "downloads/x/", "showconfig.php"}) {
        const int fd = Connect(server.Port());
        ASSERT_GE(fd, 0);
        SendAll(fd, "GET /morvane/" + std::string(folder) + std::string((1 << 20) - 1024, 'a') +
                        " HTTP/1.1\r\nHost: x\r\n\r\n");
        const std::string answer = ReadAll(fd);
        ::close(fd);
        // A 404 shows that the long line was read and routed, not turned away for its size.
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 404")) << answer.substr(0, 100);
    }
    // An ordinary request after the three long ones shows that the server is still running and
    // still finds its files.
    EXPECT_EQ(Get(server.Url("/morvane/showconfig.php")).body, "[Morvane]\n");
}

}  // namespace
}  // namespace mv::server::test
