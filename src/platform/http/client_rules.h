// What every client holds an answer to, whatever library sends the request: the body
// limit, the announced length and the https-to-http redirect. Shared by the platform's
// clients, not for the program's callers.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/http.h"

namespace mv::http::rules {

inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// A request made over https is never repeated in clear text: its address, cookies and
// (for a POST) its body would travel unprotected.
inline void CheckRedirect(std::string_view from, const std::string& to) {
    if (StartsWithNoCase(from, "https:") && !StartsWithNoCase(to, "https:"))
        throw HttpError("Redirect from https to " + to + " refused: it would leave https.");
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
