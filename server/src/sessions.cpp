/*
 * Issues, finds and ends sign-in sessions, in a map under lock_ or in a shared store when one was
 * given. Callers pass steady-clock moments; the store gets wall-clock milliseconds, and Find turns
 * its answer back.
 */
#include "sessions.h"

#include "crypto.h"
#include "store.h"

namespace mv::server {

namespace {

// The store is given this hash instead of the id, so its rows do not hold what a browser must
// present.
std::string HashOf(const std::string& id) {
    Sha256 hash;
    hash.Update(id.data(), id.size());
    return hash.HexDigest();
}

}  // namespace

Sessions::Sessions(Store* shared) : shared_(shared) {
    const auto ms = [](auto t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    };
    // Steady clocks of different machines have no common start, hence the offset to wall time.
    wallOffsetMs_ = ms(std::chrono::system_clock::now()) - ms(Clock::now());
}

std::int64_t Sessions::WallMs(Clock::time_point at) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() +
           wallOffsetMs_;
}

std::string Sessions::Create(std::string& csrf, Clock::time_point now) {
    if (shared_ != nullptr) {
        const std::string id = RandomHex(32);
        csrf = RandomHex(32);
        shared_->AddSession(HashOf(id), csrf, WallMs(now + kLife), WallMs(now));
        return id;
    }
    std::lock_guard guard(lock_);
    // The ones that ran out go first, so the map holds only the sessions that last.
    std::erase_if(sessions_, [&](const auto& s) { return s.second.expires <= now; });
    const std::string id = RandomHex(32);
    csrf = RandomHex(32);
    sessions_[id] = {csrf, now + kLife};
    return id;
}

std::optional<Session> Sessions::Find(const std::string& id, Clock::time_point now) {
    if (shared_ != nullptr) {
        if (id.empty())
            return std::nullopt;
        const std::int64_t wallNow = WallMs(now);
        const auto found = shared_->FindSession(HashOf(id), wallNow);
        if (!found)
            return std::nullopt;
        // Carries the remaining time over to the steady clock: expiry 5000 at wall time 2000
        // leaves 3000 ms from `now`.
        return Session{found->first, now + std::chrono::milliseconds(found->second - wallNow)};
    }
    std::lock_guard guard(lock_);
    const auto it = sessions_.find(id);
    if (id.empty() || it == sessions_.end())
        return std::nullopt;
    // A session is already over at the exact moment of expiry.
    if (it->second.expires <= now) {
        sessions_.erase(it);
        return std::nullopt;
    }
    return it->second;
}

void Sessions::Remove(const std::string& id) {
    if (shared_ != nullptr) {
        shared_->RemoveSession(HashOf(id));
        return;
    }
    std::lock_guard guard(lock_);
    sessions_.erase(id);
}

std::size_t Sessions::Count() {
    if (shared_ != nullptr)
        return static_cast<std::size_t>(shared_->SessionCount());
    std::lock_guard guard(lock_);
    // May include sessions that ran out but were not looked up since.
    return sessions_.size();
}

}  // namespace mv::server
