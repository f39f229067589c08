/*
 * Splits and decodes what arrives in a request's target, form body and Cookie header, and encodes
 * pairs back into links. ParseTarget leaves the query encoded so that ParseParams can split it at
 * "&" and "=" before decoding; decoded first, a "%26" inside a value would split it. Params keeps
 * order and repeats, and Param takes the first match.
 */
#include "url.h"

#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/parse_query.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "core/text.h"

namespace mv::server {

namespace urls = boost::urls;

std::optional<Target> ParseTarget(std::string_view target) {
    const auto url = urls::parse_origin_form(target);
    if (!url)
        return std::nullopt;
    Target out{url->encoded_path().decode(), std::string(url->encoded_query())};
    if (out.path.find('\0') != std::string::npos)
        return std::nullopt;
    return out;
}

Params ParseParams(std::string_view text) {
    Params out;
    const auto params = urls::parse_query(text);
    if (!params)
        return out;
    urls::encoding_opts form;
    form.space_as_plus = true;
    for (const urls::param_pct_view param : *params) {
        // In "a=1&&=x" the empty middle pair is dropped, but "=x" stays, with an empty name.
        if (param.key.empty() && !param.has_value)
            continue;
        out.emplace_back(param.key.decode(form),
                         param.has_value ? param.value.decode(form) : std::string());
    }
    return out;
}

std::string Param(const Params& params, std::string_view name) {
    for (const auto& [key, value] : params) {
        if (key == name)
            return value;
    }
    return {};
}

bool HasParam(const Params& params, std::string_view name) {
    for (const auto& param : params) {
        if (param.first == name)
            return true;
    }
    return false;
}

std::string UrlEncode(std::string_view text) {
    return urls::encode(text, urls::unreserved_chars);
}

std::string QueryString(const Params& params) {
    std::string out;
    for (const auto& [name, value] : params)
        out += (out.empty() ? "?" : "&") + UrlEncode(name) + "=" + UrlEncode(value);
    return out;
}

std::string CookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const std::size_t end = header.find(';');
        const std::string_view pair = TrimView(header.substr(0, end), IsHttpSpace);
        // Without the npos case, end + 1 would wrap to 0 and the loop would read the last pair for
        // ever.
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
        // Only the first "=" divides the pair: "t=a=b" gives t the value "a=b".
        const std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos &&
            TrimView(pair.substr(0, equals), IsHttpSpace) == name)
            return std::string(TrimView(pair.substr(equals + 1), IsHttpSpace));
    }
    return {};
}

}  // namespace mv::server
