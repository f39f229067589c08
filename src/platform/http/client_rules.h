// What every client holds an answer to, whatever library sends the request: the body
// limit, the announced length and the https-to-http redirect. Shared by the platform's
// clients, not for the program's callers.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/text.h"
#include "platform/http/http.h"

namespace mv::http::rules {

// The host of an absolute URL, without user, port or the brackets of an IPv6 address.
inline std::string_view HostOf(std::string_view url) {
    if (const auto scheme = url.find("://"); scheme != std::string_view::npos)
        url.remove_prefix(scheme + 3);
    url = url.substr(0, url.find_first_of("/?#"));
    if (const auto at = url.rfind('@'); at != std::string_view::npos)
        url.remove_prefix(at + 1);
    if (url.starts_with('['))
        return url.substr(1, url.find(']') - 1);
    return url.substr(0, url.find(':'));
}

// This machine: "localhost", 127.0.0.0/8 written as an address, "::1".
inline bool IsLoopbackHost(std::string_view host) {
    if (SameText(host, "localhost"))
        return true;
    if (host == "::1")
        return true;
    return host.starts_with("127.") &&
           host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// Test runs (the environment holds MORVANE_LOOPBACK_ONLY) reach this machine only. A
// request for any other host ends the process before a name is looked up, so the test
// that made it fails instead of waiting on the resolver or on the world outside.
inline void CheckTestHost(std::string_view url) {
    static const bool loopbackOnly = std::getenv("MORVANE_LOOPBACK_ONLY") != nullptr;
    // A relative address stays on the host of the request it came with.
    if (!loopbackOnly || url.find("://") == std::string_view::npos || IsLoopbackHost(HostOf(url)))
        return;
    std::fprintf(stderr,
                 "MORVANE_LOOPBACK_ONLY: a request for %.*s, which is not on this machine\n",
                 static_cast<int>(url.size()), url.data());
    std::fflush(stderr);
    std::abort();
}

// A request made over https is never repeated in clear text: its address, cookies and
// (for a POST) its body would travel unprotected. In a test run it stays on this machine.
inline void CheckRedirect(std::string_view from, const std::string& to) {
    if (StartsText(from, "https:") && !StartsText(to, "https:"))
        throw HttpError("Redirect from https to " + to + " refused: it would leave https.");
    CheckTestHost(to);
}

// Before the body is read: an announced length over the limit fails at once.
inline void CheckAnnounced(std::int64_t announced, std::int64_t limit) {
    if (limit > 0 && announced > limit)
        throw HttpError("The answer announces " + std::to_string(announced) +
                        " bytes, more than the " + std::to_string(limit) + " accepted.");
}

// While the body is read.
inline void CheckReceived(std::int64_t received, std::int64_t limit) {
    if (limit > 0 && received > limit)
        throw HttpError("The answer is larger than the " + std::to_string(limit) +
                        " bytes accepted; reading stopped.");
}

// After the body: it must be as long as announced (-1: no length was announced).
inline void CheckComplete(std::int64_t received, std::int64_t announced) {
    if (announced >= 0 && received != announced)
        throw HttpError("The answer ended after " + std::to_string(received) + " of " +
                        std::to_string(announced) + " announced bytes.");
}

}  // namespace mv::http::rules
