// The HTTP client on Windows. WinHTTP is not wired in yet: every request fails with a
// clear message, so the downloads log it and report false.
#include "platform/http/http.h"

namespace mv::http {

namespace {

class UnavailableClient final : public IClient {
  public:
    void Get(const std::string& url, const std::vector<int>&, const Events&) override {
        throw HttpError("HTTP transfers are not available in this build: " + url);
    }
    int ResponseCode() const override { return -1; }
    std::string StatusLine() const override { return {}; }
    std::string Location() const override { return {}; }
};

}  // namespace

std::unique_ptr<IClient> NewClient(const ClientOptions&) {
    return std::make_unique<UnavailableClient>();
}

void ClearCookies() {}

}  // namespace mv::http
