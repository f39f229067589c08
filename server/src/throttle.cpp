/*
 * Limits password guessing at sign-in by recording an attempt as a failure before its password is
 * checked. Reserve drops entries older than the window, works out the wait, and records the
 * attempt only when that wait is zero; the caller then reports a right password through Succeeded,
 * which takes the record back. With a shared store, the in-memory maps are only a working copy,
 * rebuilt from its table inside each reserving transaction. One mutex guards both public calls,
 * and the private helpers rely on it being held.
 */
#include "throttle.h"

#include <algorithm>
#include <cstdint>

#include "store.h"

namespace mv::server {

namespace {

// Whole seconds, rounded up, at least one: what a Retry-After header can say.
std::chrono::seconds Ceil(SignInThrottle::Clock::duration d) {
    return std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(d));
}

}  // namespace

SignInThrottle::SignInThrottle(ThrottleLimits limits, Store* shared)
    : limits_(limits), shared_(shared) {
    const auto ms = [](auto t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    };
    // Steady-clock readings mean nothing to other servers, so rows hold wall time. The offset is
    // taken once, so both conversions agree: with steady 5000 and wall 900000 it is 895000, and a
    // stored 900000 reads back as 5000.
    wallOffsetMs_ = ms(std::chrono::system_clock::now()) - ms(Clock::now());
}

std::int64_t SignInThrottle::WallMs(Clock::time_point at) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() +
           wallOffsetMs_;
}

void SignInThrottle::Forget(Clock::time_point now) {
    const auto from = now - limits_.window;
    // An entry exactly one window old is already out, as in the shared DELETE.
    while (!all_.empty() && all_.front() <= from)
        all_.pop_front();
    for (auto it = byAddress_.begin(); it != byAddress_.end();) {
        auto& times = it->second;
        while (!times.empty() && times.front() <= from)
            times.pop_front();
        it = times.empty() ? byAddress_.erase(it) : std::next(it);
    }
}

std::chrono::seconds SignInThrottle::WaitBefore(const std::string& address, Clock::time_point now) {
    // Room appears when the oldest entry leaves the window, hence front() here and for the address
    // limit below.
    if (static_cast<int>(all_.size()) >= limits_.overall)
        return Ceil(all_.front() + limits_.window - now);
    const auto found = byAddress_.find(address);
    if (found == byAddress_.end())
        return std::chrono::seconds(0);
    const auto& times = found->second;
    const int failures = static_cast<int>(times.size());
    if (failures >= limits_.perAddress)
        return Ceil(times.front() + limits_.window - now);
    if (failures < kFreeFailures)
        return std::chrono::seconds(0);
    // With the default limits, 3 failures give a delay of 1 second, 5 give 4, and 9 give 64 cut to
    // 60, counted from the latest failure. The cap of 16 keeps the shift in range.
    const int doublings = std::min(failures - kFreeFailures, 16);
    const auto delay = std::min(
        {std::chrono::seconds(std::int64_t{1} << doublings), kLongestDelay, limits_.window});
    const auto until = times.back() + delay;
    return until > now ? Ceil(until - now) : std::chrono::seconds(0);
}

SignInThrottle::Attempt SignInThrottle::Reserve(const std::string& address, Clock::time_point now) {
    std::lock_guard guard(lock_);
    return shared_ != nullptr ? ReserveShared(address, now) : ReserveHere(address, now);
}

SignInThrottle::Attempt SignInThrottle::ReserveShared(const std::string& address,
                                                      Clock::time_point now) {
    // The servers of the store take turns, so attempts at once on several are counted as
    // exactly as on one.
    Attempt attempt;
    shared_->Write([&](Db& db) {
        db.TakeTurn(kSignInTurn);
        Statement(db, "DELETE FROM signin_failures WHERE at <= ?")
            .Bind(1, WallMs(now - limits_.window))
            .Step();
        byAddress_.clear();
        all_.clear();
        // Oldest first, because Forget and WaitBefore read the deques by their ends.
        Statement s(db, "SELECT address, at FROM signin_failures ORDER BY at, id");
        while (s.Step()) {
            const Clock::time_point at{std::chrono::duration_cast<Clock::duration>(
                std::chrono::milliseconds(s.Int(1) - wallOffsetMs_))};
            all_.push_back(at);
            byAddress_[s.Text(0)].push_back(at);
        }
        attempt = ReserveHere(address, now);
        if (attempt.wait.count() == 0)
            attempt.row = Statement(db,
                                    "INSERT INTO signin_failures (address, at) VALUES (?, ?) "
                                    "RETURNING id")
                              .Bind(1, address)
                              .Bind(2, WallMs(now))
                              .StepForId();
    });
    return attempt;
}

SignInThrottle::Attempt SignInThrottle::ReserveHere(const std::string& address,
                                                    Clock::time_point now) {
    // Must come before WaitBefore, which counts entries without looking at their age. A refused
    // attempt is not recorded, so retrying early does not lengthen the wait.
    Forget(now);
    Attempt attempt;
    attempt.wait = WaitBefore(address, now);
    if (attempt.wait.count() > 0)
        return attempt;
    // Bounded: the overall limit stops attempts long before these grow large.
    all_.push_back(now);
    auto& times = byAddress_[address];
    times.push_back(now);
    attempt.failures = static_cast<int>(times.size());
    attempt.at = now;
    return attempt;
}

void SignInThrottle::Succeeded(const std::string& address, const Attempt& attempt) {
    std::lock_guard guard(lock_);
    if (shared_ != nullptr) {
        shared_->Write([&](Db& db) {
            // The maps need no change here, since the next ReserveShared refills them.
            Statement(db, "DELETE FROM signin_failures WHERE address = ? OR id = ?")
                .Bind(1, address)
                .Bind(2, attempt.row)
                .Step();
        });
        return;
    }
    byAddress_.erase(address);
    // Entries with equal times are interchangeable, so removing the first match is enough.
    const auto it = std::find(all_.begin(), all_.end(), attempt.at);
    if (it != all_.end())
        all_.erase(it);
}

}  // namespace mv::server
