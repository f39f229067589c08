// Settings of the HTTP layer, shared by the platform's clients.
#include <mutex>

#include "platform/http/http.h"

namespace mv::http {

namespace {
struct Settings {
    std::mutex lock;
    std::chrono::milliseconds readTimeout = kDefaultReadTimeout;
    std::chrono::milliseconds connectTimeout = kDefaultConnectTimeout;
    std::string extraCaFile;
};

Settings& Current() {
    static Settings settings;
    return settings;
}
}  // namespace

void SetReadTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard guard(Current().lock);
    Current().readTimeout = timeout;
}

void SetConnectTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard guard(Current().lock);
    Current().connectTimeout = timeout;
}

std::chrono::milliseconds ReadTimeout() {
    std::lock_guard guard(Current().lock);
    return Current().readTimeout;
}

std::chrono::milliseconds ConnectTimeout() {
    std::lock_guard guard(Current().lock);
    return Current().connectTimeout;
}

void SetExtraCaFile(std::string path) {
    std::lock_guard guard(Current().lock);
    Current().extraCaFile = std::move(path);
}

std::string ExtraCaFile() {
    std::lock_guard guard(Current().lock);
    return Current().extraCaFile;
}

}  // namespace mv::http
