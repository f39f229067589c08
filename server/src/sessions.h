// Signed-in staff: in memory, so a restart signs everyone out; or, where servers share
// their store (PostgreSQL), in the store, so a session started on one server holds on
// every other. A session lasts a fixed time from its sign-in; one that has run out is
// gone at the next look.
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

class Store;

class Sessions {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kLife = std::chrono::hours(8);

    // `shared`: the store the sessions live in; none: in memory.
    explicit Sessions(Store* shared = nullptr);

    // A new session's id; `csrf` gets its form token.
    std::string Create(std::string& csrf, Clock::time_point now = Clock::now());
    // The session of `id` while it lasts.
    std::optional<Session> Find(const std::string& id, Clock::time_point now = Clock::now());
    void Remove(const std::string& id);
    std::size_t Count();

  private:
    // A moment of the steady clock on the wall clock, in milliseconds since 1970: what
    // servers sharing a store agree on. One offset for the object's life, so a moment
    // always converts the same.
    std::int64_t WallMs(Clock::time_point at) const;

    Store* shared_;
    std::int64_t wallOffsetMs_ = 0;
    std::mutex lock_;
    std::map<std::string, Session> sessions_;
};

}  // namespace mv::server
