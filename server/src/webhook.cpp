#include "webhook.h"

#include <curl/curl.h>

namespace mv::server {

namespace {

std::size_t Drop(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

// Called by libcurl at least once a second during a try: non-zero cuts it off.
int CutWhenEnding(void* ending, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::atomic<bool>*>(ending)->load() ? 1 : 0;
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
    Stop();
}

std::vector<Webhook::Notice> Webhook::Stop() {
    {
        std::lock_guard guard(lock_);
        ending_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    std::lock_guard guard(lock_);
    std::vector<Notice> left(std::make_move_iterator(waiting_.begin()),
                             std::make_move_iterator(waiting_.end()));
    waiting_.clear();
    return left;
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
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, CutWhenEnding);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ending_);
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
        Notice notice;
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [this] { return ending_ || !waiting_.empty(); });
            if (ending_)
                return;
            notice = std::move(waiting_.front());
            waiting_.pop_front();
        }
        if (!Send(notice)) {
            // Stopped before it was delivered: it goes back, first in line.
            std::lock_guard guard(lock_);
            waiting_.push_front(std::move(notice));
            return;
        }
    }
}

bool Webhook::Send(const Notice& notice) {
    std::string error;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        error.clear();
        const long status = Post(notice.second, error);
        if (status >= 200 && status < 300) {
            log_("webhook: " + notice.first + " sent (status " + std::to_string(status) + ", try " +
                 std::to_string(attempt) + ")");
            return true;
        }
        std::unique_lock guard(lock_);
        if (ending_)
            return false;
        if (error.empty())
            error = "status " + std::to_string(status);
        if (attempt < kTries &&
            wake_.wait_for(guard, std::chrono::seconds(attempt), [this] { return ending_.load(); }))
            return false;
    }
    log_("webhook: " + notice.first + " not sent after " + std::to_string(kTries) +
         " tries: " + error);
    return true;
}

}  // namespace mv::server
