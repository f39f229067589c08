// Brings the index of the reports up to date on a thread of its own: at start, the
// reports indexed under other rules (an upgrade, a changed expected time zone) or not at
// all (a data folder of an older server); then, every so often, reports stored without
// their index. Each batch is committed on its own, so a stop loses nothing and the next
// start goes on where it ended. The staff pages work meanwhile and say that counts may
// be incomplete.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "findings_index.h"
#include "store.h"

namespace mv::server {

class IndexBuilder {
  public:
    using LogLine = std::function<void(const std::string&)>;
    IndexBuilder(Store& store, IndexRules rules, LogLine log);
    ~IndexBuilder();
    IndexBuilder(const IndexBuilder&) = delete;
    IndexBuilder& operator=(const IndexBuilder&) = delete;

    // A pass at once, then one every `every`, until Stop.
    void Start(std::chrono::milliseconds every = std::chrono::seconds(30));
    // Ends the pass under way after its batch; waits for the thread.
    void Stop();
    // One pass on the caller's thread; returns how many reports it indexed.
    std::int64_t RunPass();
    // Reports the pass under way has still to index; 0 when the index is up to date.
    std::int64_t Pending() const { return pending_; }

  private:
    bool Stopping();
    void Index(const std::vector<std::int64_t>& ids);

    Store& store_;
    const IndexRules rules_;
    LogLine log_;
    std::atomic<std::int64_t> pending_{0};
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace mv::server
