/*
 * Formats log entries as single lines, keeps them in a view shared by the whole program and
 * mirrors that view to a file. LogToFile filters by level, adds the line to the view and, when a
 * file is named, lets the view bring that file up to date. The view remembers how many lines and
 * bytes it last wrote, so it can usually append instead of rewriting. Guarded runs a callback and
 * turns its exceptions into error lines.
 */
#include "core/log.h"

#include <cstdio>

#include "core/files.h"
#include "platform/errors.h"
#include "platform/platform.h"
#include "ui/dialogs.h"

namespace mv {

namespace {

// Not owned here: whoever calls SetLogView keeps the view alive while it is set. While it is null,
// LogToFile drops its lines.
TLogView* g_view = nullptr;

const char* TagOf(std::int32_t level) {
    switch (level) {
        case logInit:
            return "INIT";
        case logError:
            return "ERROR";
        case logWarning:
            return "WARNING";
        case logInfo:
            return "INFO";
        case logDetails:
            return "DETAILS";
        case logDebug:
            return "DEBUG";
        default:
            // BuildLine then leaves the level field out of the line altogether.
            return nullptr;
    }
}

// Replaces every occurrence, scanning left to right without overlap.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    // from must not be empty, or pos would never advance.
    for (std::size_t hit; (hit = text.find(from, pos)) != std::string::npos;
         pos = hit + from.size()) {
        out.append(text, pos, hit - pos).append(to);
    }
    out.append(text, pos);
    return out;
}

std::string BuildLine(std::int32_t level, std::string_view label, std::string_view text) {
    auto& machine = platform::Current();
    const platform::LocalTime now = machine.clock->Now();
    const char sep = machine.locale->TimeSeparator();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d;%02d%c%02d%c%02d", now.year, now.month,
                  now.day, now.hour, sep, now.minute, sep, now.second);
    std::string line = stamp;
    if (const char* tag = TagOf(level))
        line.append(";").append(tag);
    line.append(";").append(label).append(";").append(text);
    // One entry must stay one line in the file, so line breaks become spaces. A CR LF pair leaves
    // two, which the passes below merge. Two passes reduce a run of up to four spaces to one:
    // four, two, one.
    for (char& c : line) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    line = ReplaceAll(std::move(line), "  ", " ");
    return ReplaceAll(std::move(line), "  ", " ");
}

}  // namespace

std::string TLogView::Text() const {
    std::string text;
    for (const auto& line : lines_)
        text.append(line).append("\r\n");
    return text;
}

// Leaves synced_ alone: the lines already in the file are still the first ones of the view, so the
// next sync can append.
void TLogView::Add(std::string line) {
    lines_.push_back(std::move(line));
    if (onAdd)
        onAdd(lines_.back());
}

void TLogView::Clear() {
    lines_.clear();
    // The file no longer matches the start of the view, so the next sync has to rewrite it.
    synced_ = false;
    if (onClear)
        onClear();
}

std::string TLogView::Encoded(std::size_t from) const {
    auto* locale = platform::Current().locale;
    const unsigned codePage = locale->AnsiCodePage();
    std::string bytes;
    for (std::size_t i = from; i < lines_.size(); ++i) {
        bytes.append(locale->FromUtf8(codePage, lines_[i])).append("\r\n");
    }
    return bytes;
}

void TLogView::SaveToFile(std::string_view fileName) {
    // Stays false until the write and the counters are done, so an exception in between makes the
    // next sync write everything again.
    synced_ = false;
    const std::string bytes = Encoded(0);
    WriteFileBytes(fileName, bytes);
    syncedFile_ = fileName;
    syncedLines_ = lines_.size();
    syncedBytes_ = bytes.size();
    synced_ = true;
}

void TLogView::SyncToFile(std::string_view fileName) {
    // Append only when the file still holds exactly what was last written to it;
    // anything else (another file, a failed write, a file changed behind our back)
    // gets the whole view.
    if (!synced_ || syncedFile_ != fileName || syncedLines_ > lines_.size() ||
        FileSizeOf(fileName) != syncedBytes_) {
        SaveToFile(fileName);
        return;
    }
    synced_ = false;
    // With 3 lines synced and 5 in the view, this encodes the last two. syncedBytes_ counts
    // encoded bytes because it is compared with the file's size.
    const std::string bytes = Encoded(syncedLines_);
    AppendFileBytes(fileName, bytes);
    syncedLines_ = lines_.size();
    syncedBytes_ += bytes.size();
    synced_ = true;
}

TLogView* LogView() {
    return g_view;
}
void SetLogView(TLogView* view) {
    g_view = view;
}

std::string FailureText(const std::exception& e) {
    return std::string(ClassNameOf(e)) + "; " + e.what();
}

// Returns false when body threw. The empty file name keeps the failure line in the view, with no
// file access and no dialog, and level decides whether it is recorded at all.
bool Guarded(std::string_view probe, std::int32_t level, const std::function<void()>& body) {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        LogToFile("", logError, level, probe, FailureText(e));
    } catch (...) {
        LogToFile("", logError, level, probe, "Exception; unknown failure");
    }
    return false;
}

// Returns the level the caller should go on with: 0 without a view, logInfo once an error line has
// reached the file, otherwise LogMode unchanged.
std::int32_t LogToFile(std::string_view LogFile, std::int32_t ErrorType, std::int32_t LogMode,
                       std::string_view LogLabel, std::string_view ErrorText) {
    TLogView* view = g_view;
    if (view == nullptr)
        return 0;
    if (LogMode < ErrorType)
        return LogMode;
    // Added before the file is touched, so a line whose write fails is still in the view and goes
    // out with the next successful sync.
    view->Add(BuildLine(ErrorType, LogLabel, ErrorText));
    if (LogFile.empty())
        return LogMode;

    const std::string folder = ExtractFilePath(LogFile);
    if (!DirectoryExists(folder)) {
        ui::Dialogs().MessageDlg(
            "Locatie voor wegschrijven logbestand bestaat niet!\rControleer of " + folder +
                " bestaat of pas de configuratie aan.",
            ui::DlgType::Error, ui::DlgButtons::OK);
        return LogMode;
    }
    try {
        view->SyncToFile(LogFile);
    } catch (const std::exception& e) {
        ui::Dialogs().MessageDlg(std::string("Er is een fout ontstaan in het log bestand.\r[") +
                                     ClassNameOf(e) + "] " + e.what(),
                                 ui::DlgType::Error, ui::DlgButtons::OK);
        return LogMode;
    }
    return ErrorType == logError ? logInfo : LogMode;
}

}  // namespace mv
