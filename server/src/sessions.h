// Signed-in staff, in memory: a restart signs everyone out. A session lasts a fixed time
// from its sign-in; one that has run out is gone at the next look.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace mv::server {

struct Session {
    std::string csrf;  // the token every form of the session carries
    std::chrono::steady_clock::time_point expires;
};

class Sessions {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kLife = std::chrono::hours(8);

    // A new session's id; `csrf` gets its form token.
    std::string Create(std::string& csrf, Clock::time_point now = Clock::now());
    // The session of `id` while it lasts.
    std::optional<Session> Find(const std::string& id, Clock::time_point now = Clock::now());
    void Remove(const std::string& id);
    std::size_t Count();

  private:
    std::mutex lock_;
    std::map<std::string, Session> sessions_;
};

}  // namespace mv::server
