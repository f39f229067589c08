/*
 * Checks a requested return address against the staff pages and builds the sign-in link from it.
 * SignInAddress puts its input through SafeReturnPath first, so a refused page just drops out of
 * the link.
 */
#include "signin_return.h"

#include "html.h"

namespace mv::server {

namespace {

constexpr std::size_t kMostBytes = 2048;

}  // namespace

std::string SafeReturnPath(std::string_view asked) {
    if (asked.empty() || asked.size() > kMostBytes)
        return {};
    // "/staff" and then the end, a "/" or a "?": not "/staffing" nor "/staff.evil".
    if (!asked.starts_with("/staff") || (asked.size() > 6 && asked[6] != '/' && asked[6] != '?'))
        return {};
    for (const char c : asked) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '\\')
            return {};
    }
    // Only the part before the query is searched: "/staff/laptops?x=a//b" passes, "/staff//b" does
    // not. Without a "?" the whole text is the path.
    const std::string_view path = asked.substr(0, asked.find('?'));
    if (path.find("/..") != std::string_view::npos || path.find("//") != std::string_view::npos)
        return {};
    if (path == "/staff/login" || path == "/staff/logout")
        return {};
    return std::string(asked);
}

std::string SignInAddress(std::string_view asked) {
    const std::string path = SafeReturnPath(asked);
    if (path.empty() || path == "/staff" || path == "/staff/")
        return "/staff/login";
    return "/staff/login?next=" + html::UrlEncode(path);
}

}  // namespace mv::server
