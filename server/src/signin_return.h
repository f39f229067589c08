// Where a sign-in leads: back to the staff page that was asked for without a session. The
// page travels in the sign-in address and form, so it comes from outside: only a path of
// this server's staff pages is taken, never another site, scheme or host.
#pragma once

#include <string>
#include <string_view>

namespace mv::server {

// `asked` when it is a staff page of this server ("/staff/reports/4",
// "/staff/laptops?finding=wrong-time-zone"); empty otherwise: another site or scheme,
// "//host" or "/\host" (which browsers read as another host), control characters, a
// backslash, a ".." step, the sign-in and sign-out pages themselves, more than 2 KiB.
std::string SafeReturnPath(std::string_view asked);

// The sign-in page's address that leads back to `asked` (a path with its query, as the
// request had it): "/staff/login?next=...", or "/staff/login" when there is nothing to
// go back to.
std::string SignInAddress(std::string_view asked);

}  // namespace mv::server
