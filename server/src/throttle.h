// Throttling of the staff sign-in: failed attempts are counted per client address and
// over all addresses within a sliding window. A few failures are free; after them each
// further attempt from the address must wait a delay that doubles with every failure;
// past the limits every attempt is refused until failures leave the window. A refused
// attempt is not checked at all, so guessing costs the guesser time, not the server.
// An attempt takes its place before the password is checked and counts as a failure
// unless the check ends with the right password: attempts made at the same moment are
// held to the limits exactly as attempts made one after the other.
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

    struct Attempt {
        std::chrono::seconds wait{0};  // zero: reserved, check it; else refused for this long
        int failures = 0;              // from the address in the window, this one included
        Clock::time_point at;
    };
    // Reserves an attempt from `address` at `now`, counted as a failure from then on.
    Attempt Reserve(const std::string& address, Clock::time_point now);
    // The reserved attempt had the right password: the address starts afresh and the
    // attempt leaves the overall count.
    void Succeeded(const std::string& address, const Attempt& attempt);

  private:
    void Forget(Clock::time_point now);
    std::chrono::seconds WaitBefore(const std::string& address, Clock::time_point now);

    ThrottleLimits limits_;
    std::mutex lock_;
    std::map<std::string, std::deque<Clock::time_point>> byAddress_;
    std::deque<Clock::time_point> all_;
};

}  // namespace mv::server
