// Throttling of the staff sign-in: failed attempts are counted per client address and
// over all addresses within a sliding window. A few failures are free; after them each
// further attempt from the address must wait a delay that doubles with every failure;
// past the limits every attempt is refused until failures leave the window. A refused
// attempt is not checked at all, so guessing costs the guesser time, not the server.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace mv::server {

struct ThrottleLimits {
    std::chrono::seconds window{900};
    int perAddress = 10;
    int overall = 100;
};

class SignInThrottle {
  public:
    using Clock = std::chrono::steady_clock;
    // Failures from one address that cost no wait.
    static constexpr int kFreeFailures = 3;
    // The longest wait between two attempts below the limits.
    static constexpr std::chrono::seconds kLongestDelay{60};

    explicit SignInThrottle(ThrottleLimits limits) : limits_(limits) {}

    // Zero when an attempt from `address` may be checked now; else how long to wait.
    std::chrono::seconds WaitBefore(const std::string& address, Clock::time_point now);
    // Records a wrong password; returns the failures from the address in the window.
    int Failed(const std::string& address, Clock::time_point now);
    // The right password: the address starts afresh.
    void Succeeded(const std::string& address);

  private:
    void Forget(Clock::time_point now);

    ThrottleLimits limits_;
    std::mutex lock_;
    std::map<std::string, std::deque<Clock::time_point>> byAddress_;
    std::deque<Clock::time_point> all_;
};

}  // namespace mv::server
