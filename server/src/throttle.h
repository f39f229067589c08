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

class Store;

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

    // `shared`: the store whose servers count failures together (PostgreSQL); none:
    // this server counts alone, in memory.
    explicit SignInThrottle(ThrottleLimits limits, Store* shared = nullptr);

    struct Attempt {
        std::chrono::seconds wait{0};  // zero: reserved, check it; else refused for this long
        int failures = 0;              // from the address in the window, this one included
        Clock::time_point at;
        std::int64_t row = 0;  // its row in the shared store
    };
    // Reserves an attempt from `address` at `now`, counted as a failure from then on.
    Attempt Reserve(const std::string& address, Clock::time_point now);
    // The reserved attempt had the right password: the address starts afresh and the
    // attempt leaves the overall count.
    void Succeeded(const std::string& address, const Attempt& attempt);

  private:
    Attempt ReserveHere(const std::string& address, Clock::time_point now);
    // The failures the shared store counts, read into the maps below, within its
    // transaction; the attempt reserved is written back.
    Attempt ReserveShared(const std::string& address, Clock::time_point now);
    std::int64_t WallMs(Clock::time_point at) const;
    void Forget(Clock::time_point now);
    std::chrono::seconds WaitBefore(const std::string& address, Clock::time_point now);

    ThrottleLimits limits_;
    Store* shared_;
    std::int64_t wallOffsetMs_ = 0;
    std::mutex lock_;
    std::map<std::string, std::deque<Clock::time_point>> byAddress_;
    std::deque<Clock::time_point> all_;
};

}  // namespace mv::server
