// Which page a request line asks for: the method and the decoded path, read with a
// plain scan of the text (no pattern engine, nothing that grows the stack with the
// length of the path), so a hostile path of any length costs a single pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mv::server {

enum class Page {
    None,
    // The program folders, for students' laptops.
    ShowConfig,
    Download,
    Upload,
    Pondrel,
    // Whether the server and its store answer, for a load balancer or a monitor.
    Health,
    // The staff pages.
    SignInForm,
    SignIn,
    SignOut,
    ReportList,
    ReportOne,
    ReportFile,
    ReportJson,
    Logins,
    Overview,
    OverviewCsv,
    OverviewJson,
    LaptopsNow,
    ReportListJson,  // the staff API's list of reports
    ReportAdd,       // a report handed in on a file, added by staff
};

struct Route {
    Page page = Page::None;
    std::string_view channel;  // "morvane" or "morvane_stage" for the program folders
    std::string_view name;     // a download's name
    std::int64_t report = 0;
    std::size_t file = 0;
    // A staff page, export, API call or sign-in (everything under /staff).
    bool Staff() const { return page >= Page::SignInForm; }
};

// The route of `method` (HEAD is read as GET) and `path`; the views point into `path`.
Route RouteOf(std::string_view method, std::string_view path);

// Where a sign-in may lead back to: `asked` when it is a staff page of this server (a
// path under "/staff/", with its query), else the empty text. Addresses of other sites
// ("https://...", "//host", "/\host"), control characters and the sign-in and sign-out
// pages themselves are refused.
std::string ReturnPathAfterSignIn(std::string_view asked);

}  // namespace mv::server
