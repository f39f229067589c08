#include "sessions.h"

#include "crypto.h"

namespace mv::server {

std::string Sessions::Create(std::string& csrf, Clock::time_point now) {
    std::lock_guard guard(lock_);
    // The ones that ran out go first, so the map holds only the sessions that last.
    std::erase_if(sessions_, [&](const auto& s) { return s.second.expires <= now; });
    const std::string id = RandomHex(32);
    csrf = RandomHex(32);
    sessions_[id] = {csrf, now + kLife};
    return id;
}

std::optional<Session> Sessions::Find(const std::string& id, Clock::time_point now) {
    std::lock_guard guard(lock_);
    const auto it = sessions_.find(id);
    if (id.empty() || it == sessions_.end())
        return std::nullopt;
    if (it->second.expires <= now) {
        sessions_.erase(it);
        return std::nullopt;
    }
    return it->second;
}

void Sessions::Remove(const std::string& id) {
    std::lock_guard guard(lock_);
    sessions_.erase(id);
}

std::size_t Sessions::Count() {
    std::lock_guard guard(lock_);
    return sessions_.size();
}

}  // namespace mv::server
