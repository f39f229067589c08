/*
 * Downloads over HTTP into a stream or a file, and reads the current time from a web service.
 * DownloadToStream and FetchFile both enter DownloadAt, which makes one request, follows a 302 by
 * calling itself and turns exceptions into false plus a failure text. The HTTP client feeds
 * DownloadEvents, which drives the progress window and writes the body to the destination.
 * FetchFile adds the file's creation, a check of the final write and its removal on failure;
 * GetRemoteTime adds retries around DownloadToStream.
 */
#include "core/transfer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utils.h"
#include "core/windows.h"
#include "platform/errors.h"
#include "platform/http/http.h"
#include "platform/platform.h"
#include "ui/progress.h"
#include "ui/pump.h"

namespace mv {

namespace {

constexpr std::string_view kLabel = "DOWNLOAD";
// The time service answers a few hundred bytes.
constexpr std::int64_t kMaxTimeAnswerBytes = 64 * 1024;

// The progress of one transfer: the window is shown when the body begins and released
// when it ends.
class Progress {
  public:
    // An announced size of 0 still shows the window, but the gauge then stays at 0 because Work
    // returns early.
    void WorkBegin(std::int64_t announced) {
        bytesToTransfer_ = announced;
        window_ = ui::NewProgressWindow();
        if (!window_)
            return;
        window_->SetCaption("Downloading.....");
        window_->SetGauge(0);
        window_->Show();
    }
    void Work(std::int64_t count) {
        // Without a total there is no percentage, and ProgressPercent would divide by zero.
        if (bytesToTransfer_ == 0)
            return;
        progress_ = ProgressPercent(count, bytesToTransfer_);
        if (window_)
            window_->SetGauge(progress_);
        ui::ProcessPendingMessages();
    }
    void WorkEnd() {
        bytesToTransfer_ = 0;
        progress_ = 100;
        if (window_)
            window_->Hide();
        window_.reset();
    }
    // Hides a window left open when the transfer ends in an exception before WorkEnd; after
    // WorkEnd the pointer is empty.
    ~Progress() {
        if (window_)
            window_->Hide();
    }

  private:
    std::int64_t bytesToTransfer_ = 0;
    int progress_ = 0;
    std::unique_ptr<ui::IProgressWindow> window_;
};

// Size of the whole stream, its write position kept.
std::int64_t StreamSize(std::ostream& stream) {
    stream.flush();
    const auto pos = stream.tellp();
    stream.seekp(0, std::ios::end);
    const auto size = stream.tellp();
    stream.seekp(pos);
    return size < 0 ? 0 : static_cast<std::int64_t>(size);
}

// The callbacks hold references, so progress and dest must live until the client's Get has
// returned.
http::Events DownloadEvents(Progress& progress, std::ostream& dest) {
    http::Events events;
    events.workBegin = [&progress](std::int64_t n) { progress.WorkBegin(n); };
    events.work = [&progress](std::int64_t n) { progress.Work(n); };
    events.workEnd = [&progress] { progress.WorkEnd(); };
    events.redirect = [](const std::string& dest) {
        LogToFile("", logInfo, logDebug, kLabel, "Redirect request to: " + dest);
    };
    events.body = [&dest](std::string_view data) {
        // An ignored write error would let a cut-off download pass as complete. Bytes still
        // waiting in a file's buffer escape this test; FetchFile checks those after closing.
        if (!dest.write(data.data(), static_cast<std::streamsize>(data.size())))
            throw FileError("The download could not be written.");
    };
    return events;
}

// Makes one request; redirects is the number already followed. False comes with a reason in
// failure. Result starts true and only a 200 or 302 answer or an exception changes it, so with a
// tolerated reply true does not prove that a body arrived.
bool DownloadAt(std::string_view AUrl, std::ostream& ADest, std::int32_t LogLevel,
                const std::vector<std::int16_t>& AIgnoreReplies, std::int64_t maxBytes,
                int redirects, std::string& failure) {
    bool Result = true;
    const std::string myUrl = EncodeUrl(AUrl);
    LogLevel = LogToFile("", logDebug, LogLevel, kLabel, "DownloadToStream: " + myUrl);
    try {
        http::ClientOptions options;
        options.sharedCookies = true;
        options.tls = Upper(AUrl).find("HTTPS:") != std::string::npos;
        options.userAgent = UserAgent(kUserAgentName, 3);
        options.maxBodyBytes = maxBytes;
        auto client = http::NewClient(options);
        Progress progress;
        const std::vector<int> tolerated(AIgnoreReplies.begin(), AIgnoreReplies.end());
        client->Get(myUrl, tolerated, DownloadEvents(progress, ADest));
        const int status = client->ResponseCode();
        LogLevel = LogToFile("", logDebug, LogLevel, kLabel,
                             "Result: [" + std::to_string(status) + "] " + client->StatusLine());
        if (status == 200) {
            Result = StreamSize(ADest) > 0;
            if (!Result)
                failure = "the server sent an empty file";
        } else if (status == 302) {
            const std::string location = client->Location();
            LogLevel =
                LogToFile("", logDebug, LogLevel, kLabel,
                          "Download redirected to: [" + std::to_string(status) + "] " + location);
            client.reset();
            // With a limit of 2, the calls numbered 0 and 1 follow their redirect and call 2
            // stops, so a loop between addresses ends.
            if (redirects >= kMaxDownloadRedirects) {
                failure = "DownloadToStream: more than " + std::to_string(kMaxDownloadRedirects) +
                          " redirects, stopped before " + location;
                LogToFile("", logError, LogLevel, kLabel, failure);
                return false;
            }
            Result = DownloadAt(location, ADest, LogLevel, AIgnoreReplies, maxBytes, redirects + 1,
                                failure);
            if (!Result)
                LogToFile("", logDebug, LogLevel, kLabel, "Failed to download from " + location);
        }
    } catch (const std::exception& e) {
        failure = "DownloadToStream: " + FailureText(e);
        LogToFile("", logError, LogLevel, kLabel, failure);
        Result = false;
    }
    return Result;
}

std::string TwoDigits(int value) {
    char text[4];
    std::snprintf(text, sizeof text, "%02d", value % 100);
    return text;
}

}  // namespace

// Rounds a half to the even neighbour: 1 of 8 is 12.5 and gives 12, 3 of 8 is 37.5 and gives 38.
// The total must not be 0, and count * 100 must fit in 64 bits.
int ProgressPercent(std::int64_t count, std::int64_t total) {
    const std::int64_t scaled = count * 100;
    std::int64_t q = scaled / total;
    const std::int64_t twice = (scaled % total) * 2;
    if (twice > total || (twice == total && q % 2 != 0))
        ++q;
    return static_cast<int>(q);
}

std::string EncodeUrl(std::string_view url) {
    // '%' is not listed, so a URL that is already encoded keeps its escapes: "%20" stays "%20",
    // while a space becomes "%20".
    static constexpr std::string_view kUnsafe = "\"<>\\^`{|}";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(url.size());
    for (const char c : url) {
        // A plain char may be negative above 0x7F, which would spoil the range test and the index
        // into kHex; the UTF-8 bytes C3 A9 become "%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || kUnsafe.find(c) != std::string_view::npos) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

std::string UserAgent(std::string_view prefix, int versionFields) {
    const auto now = platform::Current().clock->Now();
    // For prefix "App", version 1.2.3 and computer PC1 at 09:05:07 this gives
    // "App;1.2.3;PC1;090507".
    return std::string(prefix) + ";" + GetApplicationVersion("", versionFields) + ";" +
           ComputerName() + ";" + TwoDigits(now.hour) + TwoDigits(now.minute) +
           TwoDigits(now.second);
}

bool DownloadToStream(std::string_view AUrl, std::ostream& ADest, std::int32_t LogLevel,
                      const std::vector<std::int16_t>& AIgnoreReplies, std::int64_t AMaxBytes) {
    std::string failure;
    return DownloadAt(AUrl, ADest, LogLevel, AIgnoreReplies, AMaxBytes, 0, failure);
}

DownloadOutcome FetchFile(std::string_view AUrl, std::string_view AFileName, std::int32_t LogLevel,
                          const std::vector<std::int16_t>& AIgnoreReplies, std::int64_t AMaxBytes) {
    const auto path = NativePath(AFileName);
    DownloadOutcome outcome;
    try {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        if (!file)
            throw FileError("Cannot create file \"" + std::string(AFileName) + "\".");
        outcome.done =
            DownloadAt(AUrl, file, LogLevel, AIgnoreReplies, AMaxBytes, 0, outcome.failure);
        // Closing flushes the buffer, so a full disk may show only now; the destructor would
        // swallow that error.
        file.close();
        if (outcome.done && file.fail())
            throw FileError("Cannot write file \"" + std::string(AFileName) + "\".");
    } catch (const std::exception& e) {
        outcome.failure = "DownloadFile: " + FailureText(e);
        LogToFile("", logError, LogLevel, kLabel, outcome.failure);
        outcome.done = false;
    }
    if (!outcome.done) {
        if (outcome.failure.empty())
            outcome.failure = "the download did not succeed";
        std::error_code ignored;
        // The file is closed by now, also after an exception; Windows would normally refuse to
        // delete it while open. The error_code form keeps a failed removal from throwing out of
        // FetchFile.
        std::filesystem::remove(path, ignored);
    }
    return outcome;
}

bool DownloadFile(std::string_view AUrl, std::string_view AFileName, std::int32_t LogLevel,
                  const std::vector<std::int16_t>& AIgnoreReplies, std::int64_t AMaxBytes) {
    return FetchFile(AUrl, AFileName, LogLevel, AIgnoreReplies, AMaxBytes).done;
}

// "yyyy-mm-ddThh:nn:ss.123456+02:00" becomes "yyyy-mm-dd hh:nn:ss +02:00": the fraction is skipped
// and the offset kept, at most 7 characters of it. Only the length is tested, not that the
// characters are digits.
std::optional<std::string> RemoteTimeText(std::string_view datetime) {
    constexpr std::size_t kDateAndTime = 19;  // "yyyy-mm-ddThh:nn:ss"
    if (datetime.size() < kDateAndTime)
        return std::nullopt;
    std::string text(datetime.substr(0, kDateAndTime));
    std::replace(text.begin(), text.end(), 'T', ' ');
    std::string_view offset = datetime.substr(kDateAndTime);
    if (offset.starts_with('.')) {
        offset.remove_prefix(1);
        while (!offset.empty() && offset.front() >= '0' && offset.front() <= '9')
            offset.remove_prefix(1);
    }
    if (!offset.empty())
        text += " " + std::string(offset.substr(0, 7));
    return text;
}

std::string GetRemoteTime(std::string_view TimeServerURL, std::int32_t LogLevel) {
    if (TimeServerURL.empty())
        return {};
    const auto logFailure = [&](const std::exception& e) {
        LogToFile("", logError, LogLevel, "GetRemoteTime",
                  "URL: " + std::string(TimeServerURL) + "; ERROR: " + FailureText(e));
    };
    // Each failed attempt is followed by 100 ms of sleep, the last included, so a dead server
    // costs 2 seconds on top of the downloads' own time.
    constexpr int kAttempts = 20;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        // Only the last attempt's download lines may reach the log.
        const std::int32_t tmpLogLevel = attempt < kAttempts ? 0 : LogLevel;
        try {
            // A new buffer for each attempt, or part of a failed answer would stand before the
            // next one.
            std::stringstream buffer;
            if (DownloadToStream(TimeServerURL, buffer, tmpLogLevel, {}, kMaxTimeAnswerBytes)) {
                // An answer without a date and time will not hold one 100 ms later either.
                if (auto text = RemoteTimeText(ParseJson(buffer.str(), "", "datetime")))
                    return *text;
                logFailure(ConvertError("The answer holds no date and time."));
                return {};
            }
        } catch (const std::exception& e) {
            // An exception, unlike an answer without a date, is retried, and it is logged with the
            // caller's level at every attempt.
            logFailure(e);
        }
        platform::Current().clock->Sleep(std::chrono::milliseconds(100));
    }
    return {};
}

}  // namespace mv
