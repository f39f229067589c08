// Whether the local service of the Schoolyear exam software answers on its websocket
// endpoint. No websocket is opened: one plain GET on the matching HTTP scheme, and any
// HTTP answer, whatever its status, counts as reachable.
#pragma once

#include <string_view>

namespace mv {

// True when an HTTP answer of any status came back; false when none did (refused, no
// listener, time-out, TLS failure). Never throws; logs under "TestWebsocket" at level 7.
bool TestWebsocket(std::string_view AUrl);

}  // namespace mv
