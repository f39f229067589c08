// libFuzzer target for the request router (scripts/fuzz.sh builds and runs it). The
// first byte chooses the method, the rest is the decoded path. The route must point into
// the path, a download's name must be one plain segment, a staff page must lie under
// /staff, the health check is "/healthz" alone, and no path may crash it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "routes.h"

namespace {

bool Inside(std::string_view part, std::string_view whole) {
    return part.empty() || (part.data() >= whole.data() &&
                            part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    static constexpr std::string_view kMethods[] = {"GET", "HEAD", "POST", "PUT"};
    const std::string_view method = kMethods[data[0] % 4];
    const std::string_view path(reinterpret_cast<const char*>(data + 1), size - 1);
    const mv::server::Route r = mv::server::RouteOf(method, path);
    using mv::server::Page;
    if (!Inside(r.channel, path) || !Inside(r.name, path))
        std::abort();
    if (r.page == Page::Download &&
        (r.name.empty() || r.name.find('/') != std::string_view::npos || !path.ends_with(r.name)))
        std::abort();
    if (r.page != Page::None && r.Staff() != path.starts_with("/staff/") && path != "/staff")
        std::abort();
    // The health check is the one page outside the program folders and the staff pages.
    if (r.page == Page::Health && path != "/healthz")
        std::abort();
    if (r.page != Page::None && r.page != Page::Health && !r.Staff() && r.channel != "morvane" &&
        r.channel != "morvane_stage")
        std::abort();
    if (method == "PUT" && r.page != Page::None)
        std::abort();
    return 0;
}
