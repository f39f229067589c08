// The diagnostic log: one per run, held by the main window's log view and mirrored to
// the run's log file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mv {

inline constexpr std::int32_t logInit = 0;
inline constexpr std::int32_t logError = 1;
inline constexpr std::int32_t logWarning = 4;
inline constexpr std::int32_t logInfo = 7;
inline constexpr std::int32_t logDetails = 8;
inline constexpr std::int32_t logDebug = 9;

// The log view's text (the main window's memLog) and what of it is known to be in the
// log file already, so a growing log is appended instead of rewritten.
class TLogView {
  public:
    const std::vector<std::string>& Lines() const { return lines_; }
    std::string Text() const;  // lines joined with CR LF, each line ended
    void Add(std::string line);
    void Clear();
    // Told of every line added and of every clear, so a window can follow the log.
    std::function<void(const std::string& line)> onAdd;
    std::function<void()> onClear;
    // Saves the whole view over the file (create or overwrite). Throws FileError.
    void SaveToFile(std::string_view fileName);
    // Brings the file up to the view: appends the new lines when the file holds exactly
    // what was written before, otherwise saves the whole view. Throws FileError.
    void SyncToFile(std::string_view fileName);

  private:
    std::string Encoded(std::size_t from) const;

    std::vector<std::string> lines_;
    std::string syncedFile_;  // file that holds lines_[0, syncedLines_)
    std::size_t syncedLines_ = 0;
    std::uint64_t syncedBytes_ = 0;  // its size after the last write
    bool synced_ = false;
};

// The view of the running main window; nullptr when there is none (the call is then
// a no-op), as for the programs without a window.
TLogView* LogView();
void SetLogView(TLogView* view);

// Installs `view` for its lifetime, then puts back the view it found (unless another
// took its place meanwhile).
class ScopedLogView {
  public:
    explicit ScopedLogView(TLogView& view) : view_(view), previous_(LogView()) {
        SetLogView(&view_);
    }
    ~ScopedLogView() {
        if (LogView() == &view_)
            SetLogView(previous_);
    }
    ScopedLogView(const ScopedLogView&) = delete;
    ScopedLogView& operator=(const ScopedLogView&) = delete;

  private:
    TLogView& view_;
    TLogView* previous_;
};

// Records one line and returns the new log level (see the log's rules: the level
// filter, the view, the file, the raise to INFO after an ERROR line reached the file).
std::int32_t LogToFile(std::string_view LogFile, std::int32_t ErrorType, std::int32_t LogMode,
                       std::string_view LogLabel, std::string_view ErrorText);

// The log line a caught failure gives: "<class>; <message>".
std::string FailureText(const std::exception& e);

// Runs a probe's body: probes never raise to their callers. A failure is logged as an
// ERROR line under the probe's name with its FailureText, into the log view only, with
// `level` as the filter level; the probe then keeps what it had. False when it failed.
bool Guarded(std::string_view probe, std::int32_t level, const std::function<void()>& body);

}  // namespace mv
