/*
 * Delivers the store's waiting notices by HTTP POST from one background thread, started only when
 * On() holds. Loop claims a notice for the length of Lease, Send makes up to kTries attempts
 * through Post, and the outcome goes back to the store. With nothing claimed, the thread sleeps in
 * Pause until Wake, Stop or kLookAgain ends the wait. Stop sets ending_, which also cuts off a
 * transfer under way.
 */
#include "webhook.h"

#include <curl/curl.h>

namespace mv::server {

namespace {

// Claims the whole piece as taken: libcurl fails a transfer whose callback returns less, and
// without a callback it would print the answer to stdout.
std::size_t Drop(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

// Called by libcurl at least once a second during a try: non-zero cuts it off.
int CutWhenEnding(void* ending, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::atomic<bool>*>(ending)->load() ? 1 : 0;
}

}  // namespace

Webhook::Webhook(std::string url, std::chrono::milliseconds timeout, Store& store,
                 std::function<void(const std::string&)> log)
    : url_(std::move(url)), timeout_(timeout), store_(store), log_(std::move(log)) {
    if (On()) {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        thread_ = std::thread([this] { Loop(); });
    }
}

Webhook::~Webhook() {
    Stop();
}

void Webhook::Stop() {
    {
        // Set under the lock, so the notification cannot fall between a waiter's check of ending_
        // and its sleep.
        std::lock_guard guard(lock_);
        ending_ = true;
    }
    wake_.notify_all();
    // False when no thread was started, or when the destructor calls Stop a second time.
    if (thread_.joinable())
        thread_.join();
}

void Webhook::Wake() {
    {
        std::lock_guard guard(lock_);
        woken_ = true;
    }
    wake_.notify_one();
}

std::chrono::seconds Webhook::Lease() const {
    // The longest a Send should take: every try timing out, plus the pauses between tries, 1 + 2 +
    // ... + (kTries - 1) seconds; three tries would pause for 3. The 30 seconds on top leave room
    // for the rest.
    const auto tries = std::chrono::duration_cast<std::chrono::seconds>(timeout_ * kTries);
    return tries + std::chrono::seconds(kTries * (kTries - 1) / 2) + std::chrono::seconds(30);
}

long Webhook::Post(const std::string& json, std::string& error) {
    CURL* h = curl_easy_init();
    if (h == nullptr) {
        error = "no HTTP client";
        return 0;
    }
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    // An empty value removes the header, so libcurl does not hold a larger body back waiting for
    // "100 Continue".
    headers = curl_slist_append(headers, "Expect:");
    char text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, url_.c_str());
    // libcurl keeps only the pointer, so json must live until the transfer ends.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, json.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(json.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "morvane-server");
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Drop);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, text);
    // Progress calls are off by default; without this CutWhenEnding would never run.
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
    bool storeFailed = false;
    while (!ending_) {
        std::optional<Notice> notice;
        try {
            notice = store_.ClaimNotice(Lease());
            if (storeFailed)
                log_("webhook: the store answers again");
            storeFailed = false;
        } catch (const std::exception& e) {
            if (!storeFailed)
                log_(std::string("ERROR webhook: cannot read the notices waiting: ") + e.what());
            storeFailed = true;
        }
        // Also reached when the claim threw, so a failing store is asked again only after a pause.
        if (!notice) {
            if (!Pause())
                return;
            continue;
        }
        const Outcome outcome = Send(*notice);
        try {
            if (outcome == Outcome::Stopped)
                store_.ReleaseNotice(notice->id);
            else
                store_.FinishNotice(notice->id, outcome == Outcome::Delivered);
        } catch (const std::exception& e) {
            // Its claim runs out and it is sent again.
            log_("ERROR webhook: " + notice->what + ": cannot record its delivery: " + e.what());
        }
    }
}

bool Webhook::Pause() {
    std::unique_lock guard(lock_);
    wake_.wait_for(guard, kLookAgain, [this] { return ending_ || woken_; });
    woken_ = false;
    return !ending_;
}

Webhook::Outcome Webhook::Send(const Notice& notice) {
    std::string error;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        error.clear();
        const long status = Post(notice.body, error);
        if (status >= 200 && status < 300) {
            log_("webhook: " + notice.what + " sent (status " + std::to_string(status) + ", try " +
                 std::to_string(attempt) + ")");
            return Outcome::Delivered;
        }
        // Checked after success, so a notice delivered during Stop still counts as delivered,
        // while a try cut off by Stop is not taken for a failure.
        std::unique_lock guard(lock_);
        if (ending_)
            return Outcome::Stopped;
        if (error.empty())
            error = "status " + std::to_string(status);
        // Waits 1 second after the first try, 2 after the second, none after the last; a Wake does
        // not shorten it.
        if (attempt < kTries &&
            wake_.wait_for(guard, std::chrono::seconds(attempt), [this] { return ending_.load(); }))
            return Outcome::Stopped;
    }
    log_("webhook: " + notice.what + " not sent after " + std::to_string(kTries) +
         " tries: " + error);
    return Outcome::GivenUp;
}

}  // namespace mv::server
