// Reports that could not be sent wait in the outbox: sent at start, by a timer while the
// window is open, and by "/sendqueued" without a window.
#include <algorithm>
#include <chrono>
#include <iostream>

#include "app/main_window.h"
#include "core/outbox.h"
#include "core/text.h"
#include "platform/http/http.h"
#include "ui/scoped_flag.h"

namespace mv::app {

namespace {

using namespace std::chrono_literals;

// How long queued reports may hold the start when the network is dead; a report whose
// upload began is still finished, within the shorter stall time-out below.
constexpr auto kStartBudget = 20s;
constexpr auto kStartStallTimeout = 15s;
constexpr int kOutboxInterval = 5 * 60 * 1000;
constexpr int kOutboxLongestInterval = 60 * 60 * 1000;

constexpr std::string_view kSendQueuedSwitch = "/sendqueued";

// The HTTP stall time-out while it lives.
class ScopedStallTimeout {
  public:
    explicit ScopedStallTimeout(std::chrono::milliseconds timeout)
        : previous_(http::StallTimeout()) {
        http::SetStallTimeout(std::min(timeout, previous_));
    }
    ~ScopedStallTimeout() { http::SetStallTimeout(previous_); }
    ScopedStallTimeout(const ScopedStallTimeout&) = delete;
    ScopedStallTimeout& operator=(const ScopedStallTimeout&) = delete;

  private:
    std::chrono::milliseconds previous_;
};

bool HasWholeEntries() {
    const auto entries = ReadOutbox();
    return std::any_of(entries.begin(), entries.end(),
                       [](const OutboxEntry& e) { return e.damage.empty(); });
}

}  // namespace

bool IsSendQueuedCommand(const std::vector<std::string>& commandLine) {
    return std::any_of(commandLine.begin(), commandLine.end(),
                       [](const std::string& a) { return Lower(a) == kSendQueuedSwitch; });
}

int SendQueuedReportsOnly(const std::vector<std::string>& commandLine) {
    // A logon task runs this every time: with nothing to send it leaves no log behind.
    if (ReadOutbox().empty()) {
        std::cout << "sendqueued: 0 sent, 0 waiting\n";
        return 0;
    }
    // The log of this run, as the window keeps it, without a window to show it.
    TLogView view;
    const ScopedLogView installed(view);
    TLConfig config = GetLocalConfig();
    bool forceUpdate = false;
    ApplySwitches(commandLine, config, forceUpdate);
    config.LogLevel = LogToFile(config.LogFile, logInfo, config.LogLevel, "SendQueued",
                                "Sending the reports of the outbox");
    const OutboxSendResult result = SendQueuedReports(config);
    config.LogLevel = LogToFile(
        config.LogFile, logInfo, config.LogLevel, "SendQueued",
        std::to_string(result.sent) + " sent, " + std::to_string(result.left) + " waiting");
    std::cout << "sendqueued: " << result.sent << " sent, " << result.left << " waiting\n";
    return result.left == 0 ? 0 : 1;
}

void TfrmMain::SendQueuedAtStart() {
    if (ReadOutbox().empty())
        return;
    const ScopedStallTimeout stall(kStartStallTimeout);
    const OutboxSendResult result =
        SendQueuedReports(LocalConfig, std::chrono::steady_clock::now() + kStartBudget);
    if (result.left > 0)
        StartOutboxTimer(result.failed);
}

void TfrmMain::StartOutboxTimer(bool afterFailure) {
    const int interval = form.Get("TimerOutbox").interval;
    form.SetInterval("TimerOutbox", afterFailure ? std::min(interval * 2, kOutboxLongestInterval)
                                                 : kOutboxInterval);
    form.SetTimer("TimerOutbox", true);
}

void TfrmMain::TimerOutboxTimer() {
    // One attempt at a time; a Send in progress goes first.
    if (sendingReport_)
        return;
    const ui::ScopedFlag busy(sendingReport_);
    form.SetTimer("TimerOutbox", false);
    const OutboxSendResult result = SendQueuedReports(LocalConfig);
    // The report of this window reached the server: a new Send is a new report.
    if (!DiagnoseResults.ReportCode.empty()) {
        const auto entries = ReadOutbox();
        if (std::none_of(entries.begin(), entries.end(), [&](const OutboxEntry& e) {
                return e.code == DiagnoseResults.ReportCode;
            }))
            DiagnoseResults.ReportCode.clear();
    }
    if (result.left > 0 || (result.failed && HasWholeEntries()))
        StartOutboxTimer(result.failed);
}

}  // namespace mv::app
