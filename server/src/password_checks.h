// Staff password checks on threads of their own: each check takes Argon2id's 64 MiB and
// a good part of a second of CPU, so only a few run at once and none of them ever holds
// a thread that serves other requests.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace mv::server {

class PasswordChecks {
  public:
    // At most `threads` checks at once; more wait their turn.
    explicit PasswordChecks(int threads);
    ~PasswordChecks();  // the checks waiting are finished first
    PasswordChecks(const PasswordChecks&) = delete;
    PasswordChecks& operator=(const PasswordChecks&) = delete;

    // VerifyPassword on one of the pool's threads; the caller waits for the answer. A
    // check that fails (out of memory) throws here.
    bool Verify(const std::string& hash, std::string_view password);

  private:
    void Loop();

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> waiting_;
    bool ending_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace mv::server
