#include "core/websocket.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <string>

#include "core/log.h"
#include "core/text.h"
#include "core/transfer.h"
#include "platform/http/http.h"

namespace mv {

namespace {

constexpr std::string_view kLabel = "TestWebsocket";
// Always recorded in the log view.
constexpr std::int32_t kLevel = logInfo;

// The websocket schemes and the HTTP schemes they are requested with, in mapping order.
constexpr std::pair<std::string_view, std::string_view> kSchemeMap[] = {
    {"wss:", "https:"},
    {"ws:", "http:"},
};

// Replaces the scheme `from` at the start of the address, without regard to letter
// case. Only the scheme is mapped: a "ws:" further on in an address (a path such as
// "/news:x") is part of what is requested and stays as it is.
void ReplaceSchemeNoCase(std::string& text, std::string_view from, std::string_view to) {
    if (StartsText(text, from))
        text.replace(0, from.size(), to);
}

}  // namespace

bool TestWebsocket(std::string_view AUrl) {
    bool Result = true;
    std::string myUrl = EncodeUrl(AUrl);
    LogToFile("", logInfo, kLevel, kLabel, myUrl);
    for (const auto& [from, to] : kSchemeMap)
        ReplaceSchemeNoCase(myUrl, from, to);

    std::unique_ptr<http::IClient> client;
    try {
        http::ClientOptions options;
        options.sharedCookies = true;
        options.tls = StartsText(myUrl, "https:");
        options.userAgent = UserAgent(kUserAgentName, 3);
        // The service listens on the laptop itself; a proxy would answer for it or fail.
        options.direct = true;
        client = http::NewClient(options);
        // The body is read and dropped; a status other than 2xx is expected to throw.
        client->Get(myUrl, {}, http::Events{});
    } catch (const std::exception& e) {
        LogToFile("", logError, kLevel, kLabel, "Failed: " + FailureText(e));
    } catch (...) {
        LogToFile("", logError, kLevel, kLabel, "Failed: Exception; unknown failure");
    }
    const int status = client ? client->ResponseCode() : -1;
    const std::string statusLine = client ? client->StatusLine() : std::string();
    LogToFile("", logInfo, kLevel, kLabel,
              "Result: [" + std::to_string(status) + "] " + statusLine);
    if (status == -1)
        Result = false;
    return Result;
}

}  // namespace mv
