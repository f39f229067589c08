// What a web server makes of a posted form: the parts of a "multipart/form-data" body
// and the fields of an "application/x-www-form-urlencoded" one. Plain C++, so the
// native tests and the tests under Wine read uploads the same way.
#pragma once

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text.h"

namespace mv::test {

// Turns the body of a posted form back into its fields. ParseMultipart gets the boundary from the
// Content-Type header through Parameter, then walks the body from boundary to boundary, adding a
// ReceivedPart at each step and throwing at the first malformed one, so a partial list is not
// returned. ParseUrlEncoded splits the raw text first and decodes the pieces with FormDecode
// afterwards. The functions share no state, and the results own copies of their text, so the body
// need not outlive the call.
struct ReceivedPart {
    std::string name, fileName, contentType, transferEncoding;
    std::string bytes;
};

namespace multipart_detail {

// The value of parameter `name` in a header value such as
// `form-data; name="files[]"; filename="a.txt"`; quoted values may hold ';'.
inline std::string Parameter(std::string_view header, std::string_view name, bool* found) {
    *found = false;
    // What stands before the first ';' is the main value and is skipped; a header without
    // parameters ends as not found.
    std::size_t at = header.find(';');
    while (at != std::string_view::npos) {
        std::size_t start = at + 1;
        while (start < header.size() && header[start] == ' ')
            ++start;
        const std::size_t equals = header.find('=', start);
        if (equals == std::string_view::npos)
            return {};
        // Only the key is lower-cased, so callers must pass `name` in lower case. Whole keys are
        // compared, which keeps `filename` from answering for `name`.
        const std::string key = Lower(TrimView(header.substr(start, equals - start), IsHttpSpace));
        std::string value;
        std::size_t next = equals + 1;
        if (next < header.size() && header[next] == '"') {
            ++next;
            while (next < header.size() && header[next] != '"') {
                // The backslash is dropped and the next character taken as it is: "a\"b" gives
                // a"b, and the inner quote does not end the value.
                if (header[next] == '\\' && next + 1 < header.size())
                    ++next;
                value += header[next++];
            }
            next = header.find(';', next);
        } else {
            const std::size_t end = header.find(';', next);
            // Without a further ';' the length comes from npos and exceeds what is left; substr
            // then stops at the end of the header.
            value = std::string(TrimView(header.substr(next, end - next), IsHttpSpace));
            next = end;
        }
        if (key == name) {
            *found = true;
            return value;
        }
        at = next;
    }
    return {};
}

inline int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

inline std::string FormDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            // Reached only with two hex digits present: %41 gives 4 * 16 + 1 = 65, an 'A'. A
            // cut-off %4 or a %zz is copied unchanged.
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace multipart_detail

// The parts of a multipart body, given the request's Content-Type header. Throws
// std::runtime_error where a server would refuse the body.
inline std::vector<ReceivedPart> ParseMultipart(std::string_view contentType,
                                                std::string_view body) {
    using namespace multipart_detail;
    if (Lower(contentType).rfind("multipart/form-data", 0) != 0)
        throw std::runtime_error("not multipart/form-data: " + std::string(contentType));
    bool found = false;
    const std::string boundary = Parameter(contentType, "boundary", &found);
    if (!found || boundary.empty())
        throw std::runtime_error("no boundary");
    const std::string delimiter = "--" + boundary;
    // The first boundary must stand at offset 0; it has no line break before it, unlike the later
    // ones.
    if (body.substr(0, delimiter.size()) != delimiter)
        throw std::runtime_error("the body does not begin with the boundary");
    std::vector<ReceivedPart> parts;
    std::size_t at = delimiter.size();
    for (;;) {
        // Here `at` is just past a boundary. Two dashes close the body, and what follows them is
        // ignored.
        if (body.substr(at, 2) == "--")
            return parts;
        if (body.substr(at, 2) != "\r\n")
            throw std::runtime_error("no line break after a boundary");
        at += 2;
        const std::size_t headEnd = body.find("\r\n\r\n", at);
        if (headEnd == std::string_view::npos)
            throw std::runtime_error("a part without the end of its header");
        ReceivedPart part;
        bool disposition = false;
        // The bound takes in the last header line, whose line break is at headEnd: for "A: b" at
        // offset 0, headEnd is 4, line becomes 6, and 6 < 6 ends the loop.
        for (std::size_t line = at; line < headEnd + 2;) {
            const std::size_t eol = body.find("\r\n", line);
            const std::string_view text = body.substr(line, eol - line);
            line = eol + 2;
            const std::size_t colon = text.find(':');
            if (colon == std::string_view::npos)
                throw std::runtime_error("a header line without a colon");
            const std::string key = Lower(TrimView(text.substr(0, colon), IsHttpSpace));
            const std::string_view value = TrimView(text.substr(colon + 1), IsHttpSpace);
            if (key == "content-disposition") {
                if (Lower(value).rfind("form-data", 0) != 0)
                    throw std::runtime_error("a part that is not form-data");
                // The flag needs the name parameter itself, so a missing Content-Disposition and
                // one without a name are both refused below, while name="" passes.
                part.name = Parameter(value, "name", &disposition);
                bool hasFile = false;
                part.fileName = Parameter(value, "filename", &hasFile);
            } else if (key == "content-type") {
                part.contentType = value;
            } else if (key == "content-transfer-encoding") {
                part.transferEncoding = value;
            }
        }
        if (!disposition)
            throw std::runtime_error("a part without a field name");
        const std::size_t start = headEnd + 4;
        // The line break before a boundary belongs to the boundary, so it is not part of the
        // bytes. An empty part has end equal to start.
        const std::size_t end = body.find("\r\n" + delimiter, start);
        if (end == std::string_view::npos)
            throw std::runtime_error("a part without a closing boundary");
        part.bytes = body.substr(start, end - start);
        parts.push_back(std::move(part));
        at = end + 2 + delimiter.size();
    }
}

// The fields of an "application/x-www-form-urlencoded" body, in their order.
inline std::vector<std::pair<std::string, std::string>> ParseUrlEncoded(std::string_view body) {
    using namespace multipart_detail;
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t at = 0;
    // With <=, a trailing '&' still yields a last empty field; an empty body yields none.
    while (at <= body.size() && !body.empty()) {
        const std::size_t end = std::min(body.find('&', at), body.size());
        const std::string_view pair = body.substr(at, end - at);
        const std::size_t equals = pair.find('=');
        // Decoding after the split keeps %26 and %3D as data. Only the first '=' divides: a=b=c
        // gives a and b=c, and a piece without '=' is a name with an empty value.
        fields.emplace_back(
            FormDecode(pair.substr(0, equals)),
            equals == std::string_view::npos ? "" : FormDecode(pair.substr(equals + 1)));
        at = end + 1;
    }
    return fields;
}

}  // namespace mv::test
