// The optional notice of each new report to a web address (a school's ticket system, a
// chat channel): a JSON POST sent from a thread of its own, so that an address that is
// slow or dead never holds up an upload. Each notice is tried a few times, each try with
// a time-out; what became of it is logged. A stop ends the sending at once and hands back
// the notices not delivered, for the server to keep until its next start.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mv::server {

class Webhook {
  public:
    static constexpr std::size_t kMaxWaiting = 100;
    static constexpr int kTries = 3;

    // A notice: its name in the log ("report 12") and the JSON sent.
    using Notice = std::pair<std::string, std::string>;

    // `url` empty: off. `log` gets one line per notice.
    Webhook(std::string url, std::chrono::milliseconds timeout,
            std::function<void(const std::string&)> log);
    ~Webhook();  // Stop; what was not sent is dropped
    Webhook(const Webhook&) = delete;
    Webhook& operator=(const Webhook&) = delete;

    bool On() const { return !url_.empty(); }
    // Queues a notice; never waits. `what` names it in the log ("report 12").
    void Notify(std::string what, std::string json);
    // Ends the sending within about a second, the try under way cut off, and returns
    // every notice not delivered, in order (that one included). Notices queued after a
    // stop wait for the next call.
    std::vector<Notice> Stop();

  private:
    void Loop();
    // Every try of one notice; false when a stop came before it was delivered.
    bool Send(const Notice& notice);
    // The status of the answer, or 0 with `error` set.
    long Post(const std::string& json, std::string& error);

    std::string url_;
    std::chrono::milliseconds timeout_;
    std::function<void(const std::string&)> log_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Notice> waiting_;
    std::atomic<bool> ending_ = false;
    std::thread thread_;
};

}  // namespace mv::server
