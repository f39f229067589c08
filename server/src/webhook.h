// The optional notice of each new report to a web address (a school's ticket system, a
// chat channel): a JSON POST sent from a thread of its own, so that an address that is
// slow or dead never holds up an upload. Each notice is tried a few times, each try with
// a time-out; what became of it is logged.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace mv::server {

class Webhook {
  public:
    static constexpr std::size_t kMaxWaiting = 100;
    static constexpr int kTries = 3;

    // `url` empty: off. `log` gets one line per notice.
    Webhook(std::string url, std::chrono::milliseconds timeout,
            std::function<void(const std::string&)> log);
    ~Webhook();  // sends what waits (each within its tries), then ends
    Webhook(const Webhook&) = delete;
    Webhook& operator=(const Webhook&) = delete;

    bool On() const { return !url_.empty(); }
    // Queues a notice; never waits. `what` names it in the log ("report 12").
    void Notify(std::string what, std::string json);

  private:
    void Loop();
    // The status of the answer, or 0 with `error` set.
    long Post(const std::string& json, std::string& error);

    std::string url_;
    std::chrono::milliseconds timeout_;
    std::function<void(const std::string&)> log_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::pair<std::string, std::string>> waiting_;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace mv::server
