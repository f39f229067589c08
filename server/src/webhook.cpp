#include "webhook.h"

#include <curl/curl.h>

namespace mv::server {

namespace {

std::size_t Drop(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

}  // namespace

Webhook::Webhook(std::string url, std::chrono::milliseconds timeout,
                 std::function<void(const std::string&)> log)
    : url_(std::move(url)), timeout_(timeout), log_(std::move(log)) {
    if (On()) {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        thread_ = std::thread([this] { Loop(); });
    }
}

Webhook::~Webhook() {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard guard(lock_);
        ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void Webhook::Notify(std::string what, std::string json) {
    if (!On())
        return;
    {
        std::lock_guard guard(lock_);
        if (waiting_.size() >= kMaxWaiting) {
            log_("webhook: " + std::to_string(kMaxWaiting) + " notices wait already; " + what +
                 " is not sent");
            return;
        }
        waiting_.emplace_back(std::move(what), std::move(json));
    }
    wake_.notify_one();
}

long Webhook::Post(const std::string& json, std::string& error) {
    CURL* h = curl_easy_init();
    if (h == nullptr) {
        error = "no HTTP client";
        return 0;
    }
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Expect:");
    char text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, json.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(json.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "morvane-server");
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Drop);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, text);
    long status = 0;
    const CURLcode code = curl_easy_perform(h);
    if (code == CURLE_OK)
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    else
        error = text[0] ? text : curl_easy_strerror(code);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    return status;
}

void Webhook::Loop() {
    for (;;) {
        std::pair<std::string, std::string> notice;
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [this] { return ending_ || !waiting_.empty(); });
            if (waiting_.empty())
                return;
            notice = std::move(waiting_.front());
            waiting_.pop_front();
        }
        std::string error;
        for (int attempt = 1; attempt <= kTries; ++attempt) {
            error.clear();
            const long status = Post(notice.second, error);
            if (status >= 200 && status < 300) {
                log_("webhook: " + notice.first + " sent (status " + std::to_string(status) +
                     ", try " + std::to_string(attempt) + ")");
                error = "-";
                break;
            }
            if (error.empty())
                error = "status " + std::to_string(status);
            if (attempt < kTries)
                std::this_thread::sleep_for(std::chrono::seconds(attempt));
        }
        if (error != "-")
            log_("webhook: " + notice.first + " not sent after " + std::to_string(kTries) +
                 " tries: " + error);
    }
}

}  // namespace mv::server
