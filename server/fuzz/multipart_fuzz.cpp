// libFuzzer target for the multipart parser (scripts/fuzz.sh builds and runs it). The
// first byte chooses the boundary's length and the sizes of the pieces the rest is fed
// in; the parser must give the same parts, bytes and ending whether the body arrives
// whole or in pieces, never report more data than it was given, and never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "multipart.h"

namespace {

struct Events {
    std::vector<std::string> heads;  // field, file name and type of each part
    std::string data;                // every data byte, a marker before each part
    bool fed = true, done = false;
    std::string error;
    bool operator==(const Events&) const = default;
};

Events Run(std::string_view body, const std::string& boundary, std::size_t piece) {
    Events out;
    mv::server::MultipartParser parser(
        boundary,
        [&](const mv::server::PartHead& head) {
            out.heads.push_back(head.field + '\n' + head.fileName + '\n' + head.contentType);
            out.data += "\n<part>\n";
            return out.heads.size() < 64;
        },
        [&](std::string_view data) {
            out.data.append(data);
            return true;
        });
    for (std::size_t at = 0; out.fed && at < body.size(); at += piece)
        out.fed = parser.Feed(body.substr(at, piece));
    out.done = parser.Done();
    out.error = parser.Error();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 2)
        return 0;
    const std::size_t boundaryLength = bytes[0] % 8 + 1;
    const std::size_t piece = bytes[1] % 17 + 1;
    std::string_view body(reinterpret_cast<const char*>(bytes) + 2, size - 2);
    if (body.size() < boundaryLength)
        return 0;
    const std::string boundary(body.substr(0, boundaryLength));
    body.remove_prefix(boundaryLength);

    const Events whole = Run(body, boundary, body.size() + 1);
    const Events pieces = Run(body, boundary, piece);
    if (!(whole == pieces))
        std::abort();
    std::size_t dataBytes = whole.data.size() - whole.heads.size() * 8;
    if (dataBytes > body.size())
        std::abort();
    return 0;
}
