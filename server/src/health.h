// Whether the store answers, asked from a thread of its own: a database that hangs holds
// the asker (the /healthz request) up for a few seconds at most, never for ever.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "store.h"

namespace mv::server {

class HealthProbe {
  public:
    // How long an asker waits for the answer.
    static constexpr std::chrono::seconds kWait{3};

    explicit HealthProbe(Store& store);
    ~HealthProbe();
    HealthProbe(const HealthProbe&) = delete;
    HealthProbe& operator=(const HealthProbe&) = delete;

    // Nothing when the store answered now; else why not ("no answer within 3 s", or the
    // database's error).
    std::optional<std::string> Problem();

  private:
    void Loop();

    Store& store_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::uint64_t asked_ = 0, answered_ = 0;
    std::optional<std::string> problem_;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace mv::server
