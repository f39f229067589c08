// Settings of the HTTP layer, shared by the platform's clients.
#include <mutex>

#include "platform/http/http.h"

namespace mv::http {

namespace {
// One lock covers the four values. The functions below copy values in or out while they hold it,
// so no reference to a field gets past this file.
struct Settings {
    std::mutex lock;
    std::chrono::milliseconds readTimeout = kDefaultReadTimeout;
    std::chrono::milliseconds connectTimeout = kDefaultConnectTimeout;
    std::chrono::milliseconds stallTimeout = kDefaultStallTimeout;
    std::string extraCaFile;
};

// The static is built at the first call, and C++ lets one thread build it while others wait, so a
// setter may run before main.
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

void SetStallTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard guard(Current().lock);
    Current().stallTimeout = timeout;
}

std::chrono::milliseconds StallTimeout() {
    std::lock_guard guard(Current().lock);
    return Current().stallTimeout;
}

std::chrono::milliseconds ReadTimeout() {
    std::lock_guard guard(Current().lock);
    return Current().readTimeout;
}

std::chrono::milliseconds ConnectTimeout() {
    std::lock_guard guard(Current().lock);
    return Current().connectTimeout;
}

// Joins the pairs with '&' in the order of `fields`. A pair "a b" and "é" (UTF-8 bytes C3 A9)
// becomes "a+b=%C3%A9".
std::string FormUrlEncode(const FormFields& fields) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto encode = [](std::string& out, std::string_view text) {
        for (const char c : text) {
            // Plain char may be signed; shifting a negative value would give an index outside
            // kHex. As unsigned, 0xC3 gives 12 and 3, hence "C3".
            const auto byte = static_cast<unsigned char>(c);
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                std::string_view("*-._").find(c) != std::string_view::npos) {
                out += c;
            } else if (c == ' ') {
                out += '+';
            } else {
                out += '%';
                out += kHex[byte >> 4];
                out += kHex[byte & 0x0F];
            }
        }
    };
    std::string out;
    for (const auto& [name, value] : fields) {
        // After the first pair `out` holds at least its '=', so even a pair with an empty name is
        // followed by a separator.
        if (!out.empty())
            out += '&';
        encode(out, name);
        out += '=';
        encode(out, value);
    }
    return out;
}

void SetExtraCaFile(std::string path) {
    std::lock_guard guard(Current().lock);
    Current().extraCaFile = std::move(path);
}

// Returns a copy, made before the guard is released, so a later SetExtraCaFile does not touch what
// the caller holds.
std::string ExtraCaFile() {
    std::lock_guard guard(Current().lock);
    return Current().extraCaFile;
}

}  // namespace mv::http
