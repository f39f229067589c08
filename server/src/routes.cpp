/*
 * Maps a request's method and path to a Route by cutting known prefixes off a view of the path.
 * RouteOf splits on the method and on "/staff", then hands over to ProgramFolder or StaffGet,
 * which falls back on ReportPath. A request that matches nothing comes out as a default Route,
 * whose page is None. The text members are views, so a Route must not outlive the path it was read
 * from. ReturnPathAfterSignIn stands apart: it vets a path given as text and returns a copy.
 */
#include "routes.h"

namespace mv::server {

namespace {

// Takes `prefix` off the front of `text`; false (and `text` unchanged) when it is not there.
bool Take(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix))
        return false;
    text.remove_prefix(prefix.size());
    return true;
}

// 1 to `most` decimal digits, the whole of `text`.
template <typename Number>
bool Digits(std::string_view text, std::size_t most, Number& out) {
    // The cap on digits comes before the arithmetic, so 15 digits cannot overflow the 64-bit
    // report number. `out` is written only on success.
    if (text.empty() || text.size() > most)
        return false;
    Number n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<Number>(c - '0');
    }
    out = n;
    return true;
}

Route Only(Page page) {
    Route r;
    r.page = page;
    return r;
}

// "/morvane/" or "/morvane_stage/" at the front of `path`, taken off.
std::string_view Channel(std::string_view& path) {
    for (const std::string_view channel : {"morvane", "morvane_stage"}) {
        // Works on a copy, so a half match leaves `path` whole. The closing "/" tells the names
        // apart: "/morvane_stage/x" fails on "morvane" because "_" follows it.
        std::string_view rest = path;
        if (Take(rest, "/") && Take(rest, channel) && Take(rest, "/")) {
            const std::string_view inPath = path.substr(1, channel.size());
            path = rest;
            return inPath;
        }
    }
    return {};
}

Route ProgramFolder(bool get, std::string_view path) {
    Route r;
    r.channel = Channel(path);
    if (r.channel.empty())
        return {};
    // A download's name must be a single non-empty segment, so "downloads/a/b" finds no page. Take
    // may have shortened `path` by then, but the branches after it want a POST and never compare
    // it.
    if (get && path == "showconfig.php")
        r.page = Page::ShowConfig;
    else if (get && Take(path, "downloads/") && !path.empty() &&
             path.find('/') == std::string_view::npos)
        r.page = Page::Download, r.name = path;
    else if (!get && path == "logfilesubmitter.php")
        r.page = Page::Upload;
    else if (!get && path == "pondrel.php")
        r.page = Page::Pondrel;
    // A fresh Route drops the channel already filled in.
    return r.page == Page::None ? Route() : r;
}

// /staff/reports/N, /staff/reports/N/files/M, /staff/api/reports/N.
Route ReportPath(std::string_view path) {
    Route r;
    const bool api = Take(path, "/staff/api/reports/");
    if (!api && !Take(path, "/staff/reports/"))
        return {};
    // "/staff/reports/12/files/3" gives report 12, then "/files/3" as the rest and 3 as the file.
    // Without a slash, substr takes the whole remainder as the number.
    const std::size_t slash = path.find('/');
    if (!Digits(path.substr(0, slash), 15, r.report))
        return {};
    if (slash == std::string_view::npos) {
        r.page = api ? Page::ReportJson : Page::ReportOne;
        return r;
    }
    std::string_view rest = path.substr(slash);
    if (!api && Take(rest, "/files/") && Digits(rest, 6, r.file))
        r.page = Page::ReportFile;
    return r.page == Page::None ? Route() : r;
}

Route StaffGet(std::string_view path) {
    struct Fixed {
        std::string_view path;
        Page page;
    };
    static constexpr Fixed kFixed[] = {
        {"/staff", Page::LaptopsNow},
        {"/staff/", Page::LaptopsNow},
        {"/staff/laptops", Page::LaptopsNow},
        {"/staff/reports", Page::ReportList},
        {"/staff/logins", Page::Logins},
        {"/staff/overview", Page::Overview},
        {"/staff/overview.csv", Page::OverviewCsv},
        {"/staff/overview.json", Page::OverviewJson},
        {"/staff/api/overview", Page::OverviewJson},
        {"/staff/api/reports", Page::ReportListJson},
        {"/staff/login", Page::SignInForm},
    };
    for (const Fixed& f : kFixed) {
        if (path == f.path)
            return Only(f.page);
    }
    return ReportPath(path);
}

}  // namespace

Route RouteOf(std::string_view method, std::string_view path) {
    const bool get = method == "GET" || method == "HEAD";
    if (!get && method != "POST")
        return {};
    if (get && path == "/healthz")
        return Only(Page::Health);
    // The prefix has no closing slash, so "/staffroom" goes this way too and matches nothing
    // further on.
    if (!path.starts_with("/staff"))
        return ProgramFolder(get, path);
    if (get)
        return StaffGet(path);
    if (path == "/staff/login")
        return Only(Page::SignIn);
    if (path == "/staff/logout")
        return Only(Page::SignOut);
    if (path == "/staff/reports/add")
        return Only(Page::ReportAdd);
    return {};
}

std::string ReturnPathAfterSignIn(std::string_view asked) {
    constexpr std::size_t kLongest = 2000;
    if (asked.size() > kLongest || !asked.starts_with("/staff/"))
        return {};
    for (const char c : asked) {
        // Compared as unsigned, so bytes of UTF-8 text are not taken for control characters where
        // char is signed.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '\\')
            return {};
    }
    // The page tests leave out the query and fragment, so "/staff/login?x=1" is still refused.
    const std::string_view path = asked.substr(0, asked.find_first_of("?#"));
    if (path == "/staff/login" || path == "/staff/logout" || path.find("/../") != path.npos ||
        path.ends_with("/.."))
        return {};
    return std::string(asked);
}

}  // namespace mv::server
