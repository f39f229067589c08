// The URL pieces of a request, read with Boost.URL: the target's path and query, the
// name=value pairs of a query or a form body, percent-encoding for links, and cookies.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mv::server {

using Params = std::vector<std::pair<std::string, std::string>>;

struct Target {
    std::string path;   // percent-decoded; "%2F" is a '/' like any other
    std::string query;  // as sent, still encoded; empty when there is none
};

// An origin-form request target ("/path?query"); nullopt when it is not one: a bad
// percent escape, a character a URL may not hold unencoded, or a decoded path holding a
// NUL byte (which a file name would end at).
std::optional<Target> ParseTarget(std::string_view target);

// The name=value pairs of a query or of an application/x-www-form-urlencoded body, in
// order and decoded ('+' is a space); a pair without '=' has an empty value, empty pairs
// are skipped. Nothing when the text is not well-formed (a bad percent escape).
Params ParseParams(std::string_view text);

// The first value of `name`; empty when there is none.
std::string Param(const Params& params, std::string_view name);
bool HasParam(const Params& params, std::string_view name);

// `text` with every byte but the unreserved ones (letters, digits, "-._~") percent-encoded:
// safe in a path segment, a query value and a filename* parameter.
std::string UrlEncode(std::string_view text);

// "?a=1&b=2" from the pairs, each name and value encoded; empty when there are none.
std::string QueryString(const Params& params);
// Adds name=value to `params` when `wanted`: a link names only what differs from the page's
// defaults.
inline void AddIf(Params& params, bool wanted, std::string_view name, std::string value) {
    if (wanted)
        params.emplace_back(std::string(name), std::move(value));
}

// The value of cookie `name` in a Cookie header ("a=1; b=2"), as sent; empty when absent.
std::string CookieValue(std::string_view header, std::string_view name);

}  // namespace mv::server
