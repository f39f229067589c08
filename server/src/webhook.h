// The optional notice of each new report to a web address (a school's ticket system, a
// chat channel), sent from a thread of its own, so that an address that is slow or dead
// never holds up an upload. The notices wait in the store's outbox, written with their
// reports: the thread claims the oldest, tries it a few times, each try with a time-out,
// and marks it delivered only after a 2xx answer (or given up after its tries); what
// became of it is logged. A stop cuts the try under way off and leaves its notice waiting
// in the store, to be sent after the next start (or by another server sharing the store
// once the claim has run out).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "store.h"

namespace mv::server {

class Webhook {
  public:
    static constexpr int kTries = 3;
    // How often the outbox is looked at when no report of this server wakes the thread:
    // for notices whose claim ran out, and after the store did not answer.
    static constexpr std::chrono::seconds kLookAgain{5};

    // `url` empty: off. `log` gets one line per notice.
    Webhook(std::string url, std::chrono::milliseconds timeout, Store& store,
            std::function<void(const std::string&)> log);
    ~Webhook();  // Stop
    Webhook(const Webhook&) = delete;
    Webhook& operator=(const Webhook&) = delete;

    bool On() const { return !url_.empty(); }
    // A new notice is in the outbox; never waits.
    void Wake();
    // Ends the sending within about a second, the try under way cut off and its notice
    // left waiting in the outbox.
    void Stop();

  private:
    enum class Outcome { Delivered, GivenUp, Stopped };
    void Loop();
    // Waits for a wake, a stop or the next look; false when stopping.
    bool Pause();
    Outcome Send(const Notice& notice);
    // The status of the answer, or 0 with `error` set.
    long Post(const std::string& json, std::string& error);
    // How long a claim holds: every try with its time-out and the waits between them.
    std::chrono::seconds Lease() const;

    std::string url_;
    std::chrono::milliseconds timeout_;
    Store& store_;
    std::function<void(const std::string&)> log_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool woken_ = false;
    std::atomic<bool> ending_ = false;
    std::thread thread_;
};

}  // namespace mv::server
