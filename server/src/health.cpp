/*
 * A thread of its own pings the store when asked: an asker raises asked_, the loop sets answered_
 * to match, and both wait on changed_ under one lock.
 */
#include "health.h"

namespace mv::server {

// thread_ is declared last, so the loop finds the other members built.
HealthProbe::HealthProbe(Store& store) : store_(store), thread_([this] { Loop(); }) {}

HealthProbe::~HealthProbe() {
    {
        std::lock_guard guard(lock_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

std::optional<std::string> HealthProbe::Problem() {
    std::unique_lock guard(lock_);
    // Askers at the same moment share one look.
    const std::uint64_t wanted = answered_ == asked_ ? ++asked_ : asked_;
    changed_.notify_all();
    if (!changed_.wait_for(guard, kWait, [&] { return answered_ >= wanted; }))
        return "no answer within " + std::to_string(kWait.count()) + " s";
    return problem_;
}

void HealthProbe::Loop() {
    std::unique_lock guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return ending_ || answered_ < asked_; });
        if (ending_)
            return;
        const std::uint64_t now = asked_;
        // Pinging without the lock lets askers time out while the database hangs.
        guard.unlock();
        std::optional<std::string> problem;
        try {
            store_.Ping();
        } catch (const std::exception& e) {
            problem = e.what();
        }
        guard.lock();
        problem_ = std::move(problem);
        answered_ = now;
        changed_.notify_all();
    }
}

}  // namespace mv::server
