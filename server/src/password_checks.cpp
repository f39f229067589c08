/*
 * Each thread takes closures from one queue guarded by `lock_`, and the caller of Verify blocks on
 * a future until its own has run. The destructor sets `ending_` under that lock, then wakes and
 * joins the threads, which empty the queue first.
 */
#include "password_checks.h"

#include <algorithm>
#include <future>
#include <memory>

#include "crypto.h"

namespace mv::server {

PasswordChecks::PasswordChecks(int threads) {
    // With no thread at all Verify would wait forever, so 0 or less still gives one.
    for (int n = 0; n < std::max(1, threads); ++n)
        threads_.emplace_back([this] { Loop(); });
}

PasswordChecks::~PasswordChecks() {
    {
        std::lock_guard guard(lock_);
        ending_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_)
        thread.join();
}

bool PasswordChecks::Verify(const std::string& hash, std::string_view password) {
    // Owned by the queue: the caller may go on the moment the answer is set.
    auto check = std::make_shared<std::packaged_task<bool()>>(
        [hash, text = std::string(password)] { return VerifyPassword(hash, text); });
    std::future<bool> result = check->get_future();
    {
        std::lock_guard guard(lock_);
        waiting_.emplace_back([check] { (*check)(); });
    }
    wake_.notify_one();
    return result.get();
}

void PasswordChecks::Loop() {
    for (;;) {
        std::function<void()> check;
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [this] { return ending_ || !waiting_.empty(); });
            if (waiting_.empty())
                return;
            check = std::move(waiting_.front());
            waiting_.pop_front();
        }
        // Runs with the lock released, so the other threads can take checks meanwhile.
        check();
    }
}

}  // namespace mv::server
