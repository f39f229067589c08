/*
 * Chooses the files of a report and posts them in one multipart request. SendLogfile has
 * ReportFiles pick them through a ReportForm, which keeps the running size, and passes the paths
 * to SendReportFiles, where each becomes a form part for PostParts. The address and body files are
 * picked up only if they exist by then, so CreateAddressFile and SaveBodyFile have to run first.
 * Logging goes through LogToFile, whose return value is stored as the new LocalConfig.LogLevel.
 */
#include "core/report.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

#include "core/files.h"
#include "core/log.h"
#include "core/registry.h"
#include "core/report_code.h"
#include "core/text.h"
#include "core/transfer.h"
#include "core/utils.h"
#include "platform/errors.h"
#include "platform/http/http.h"
#include "platform/platform.h"

namespace mv {

namespace {

// These lines name the failure's class and message without a space between.
std::string ClassAndMessage(const std::exception& e) {
    return std::string(ClassNameOf(e)) + ";" + e.what();
}

// A server's reply as one log line: at most kMaxLoggedReply bytes, cut where a character
// begins, so an error page cannot flood the log.
constexpr std::size_t kMaxLoggedReply = 1000;

std::string ReplyForLog(std::string_view reply) {
    if (reply.size() <= kMaxLoggedReply)
        return std::string(reply);
    // reply[end] is the first byte left out. If it continues a UTF-8 character, end moves back to
    // that character's first byte: a three-byte character at 999 to 1001 moves it from 1000 to
    // 999, and the character is dropped whole.
    std::size_t end = kMaxLoggedReply;
    while (end > 0 && (static_cast<unsigned char>(reply[end]) & 0xC0) == 0x80)
        --end;
    return std::string(reply.substr(0, end)) + "...";
}

std::string ToAnsi(std::string_view utf8) {
    auto& locale = *platform::Current().locale;
    return locale.FromUtf8(locale.AnsiCodePage(), utf8);
}

std::string MinuteStamp() {
    const auto t = platform::Current().clock->Now();
    // With a four-digit year the stamp takes 13 characters and the terminator; snprintf cuts
    // anything that would not fit.
    char text[24];
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d", t.year, t.month, t.day, t.hour,
                  t.minute);
    return text;
}

http::FormPart PartOf(std::string_view name) {
    // The parts share one field name and are told apart by the bare file name, which keeps the
    // local folder out of the name sent.
    return {"files[]", ExtractFileName(name), ReportContentType(name), "", NativePath(name)};
}

// Posts the parts to the submitter, with the upload's log lines. True for a 2xx answer.
bool PostParts(TLConfig& LocalConfig, const std::vector<http::FormPart>& parts) {
    const auto log = [&](std::int32_t type, std::string_view label, const std::string& text) {
        LocalConfig.LogLevel =
            LogToFile(LocalConfig.LogFile, type, LocalConfig.LogLevel, label, text);
    };
    bool Result = true;
    std::string reply;
    // Declared outside the try block so that the status can still be read after the request threw.
    // It stays null when the client could not be created, and the status is then logged as "-1 -
    // ".
    std::unique_ptr<http::IClient> client;
    try {
        http::ClientOptions options;
        options.userAgent = UserAgent(kUserAgentName, 4);
        options.sharedCookies = false;  // nothing is kept between uploads
        // Lower-cased first, so that an address typed with "HTTPS:" counts too.
        options.tls = Lower(LocalConfig.UpdateHost).find("https:") != std::string::npos;
        options.maxRedirects = kMaxUploadRedirects;
        client = http::NewClient(options);
        http::Events events;
        // The answer may come in several pieces, so each is appended. The callback holds a
        // reference to reply, which must therefore live until the request is over.
        events.body = [&reply](std::string_view data) { reply.append(data); };
        client->PostMultipart(EncodeUrl(LocalConfig.UpdateHost + LocalConfig.LogfileSenderURL),
                              parts, {}, events);
    } catch (const std::exception& e) {
        log(logError, "LogfileUpload03", ClassAndMessage(e));
        // Only an exception makes the result false. The text of the reply decides whether it is
        // logged, not whether the upload succeeded.
        Result = false;
    }
    const std::string status =
        client ? std::to_string(client->ResponseCode()) + " - " + client->StatusLine() : "-1 - ";
    log(logInfo, "LogfileUpload01", status);
    // The submitter answers "null" when all is well; anything else is its own word on the
    // report, which support wants to read.
    if (reply != "null")
        log(logDebug, "LogfileUpload02", ReplyForLog(reply));
    return Result;
}

// The form of one upload and the size its checked files add up to.
class ReportForm {
  public:
    explicit ReportForm(TLConfig& config) : config_(config) {}

    // Files that go without a size check when they exist.
    void AddIfExists(std::string_view name) {
        // A missing file is passed over without a log line, and the size of one that exists does
        // not count towards the limit.
        if (FileExists(name))
            Add(name);
    }

    // AddAttachments: a named, existing file that keeps the sum below the limit.
    void AddAttachments(std::string_view name) {
        // An empty name means there is no such file to send and is not an error, unlike a name
        // whose file is missing.
        if (name.empty())
            return;
        if (!FileExists(name)) {
            Error("AddAttachments02", std::string(name) + " not found");
            return;
        }
        std::int32_t size = 0;
        // Without a size the running sum could not be kept, so the file stays out.
        if (!GetFileSize(name, size))
            return;
        // A sum that just reaches the limit is refused too: after 6 MiB, a file of 4 MiB stays
        // out, but a later one of 3 MiB still goes, since a refused file adds nothing to the sum.
        // The sum has 64 bits, so adding a 32-bit size cannot overflow it.
        if (attachSize_ + size >= kMaxAttachSize) {
            Error("AddAttachments01", std::string(name) + " not added, message to big");
            return;
        }
        Add(name);
        attachSize_ += size;
    }

    const std::vector<std::string>& Files() const { return files_; }

  private:
    void Add(std::string_view name) { files_.emplace_back(name); }
    void Error(std::string_view label, const std::string& text) {
        config_.LogLevel = LogToFile(config_.LogFile, logError, config_.LogLevel, label, text);
    }

    TLConfig& config_;
    std::int64_t attachSize_ = 0;
    std::vector<std::string> files_;
};

}  // namespace

bool CreateAddressFile(TLConfig& LocalConfig, std::string_view EMailAddress) {
    try {
        // Calls within the same minute get the same path. The path is stored even if the write
        // then fails; ReportFiles checks that the file exists before it takes it.
        LocalConfig.AddressFile = ExtractFilePath(platform::Current().system->ProgramPath()) +
                                  "log\\" + MinuteStamp() + ".address";
        WriteFileBytes(LocalConfig.AddressFile, ToAnsi(EMailAddress));
        return true;
    } catch (const std::exception& e) {
        LocalConfig.LogLevel = LogToFile(LocalConfig.LogFile, logError, LocalConfig.LogLevel,
                                         "CreateAddressFile", ClassAndMessage(e));
        return false;
    }
}

void SaveBodyFile(const TLConfig& LocalConfig, const std::vector<std::string>& Lines) {
    std::string text;
    // The last line gets its CR LF too, and an empty list gives an empty text. Failures are left
    // to the caller here, unlike in CreateAddressFile.
    for (const auto& line : Lines)
        text += line + "\r\n";
    WriteFileBytes(LocalConfig.BodyFile, ToAnsi(text));
}

std::string ReportContentType(std::string_view fileName) {
    static const std::pair<std::string_view, std::string_view> kTypes[] = {
        {".log", "text/plain"},     {".txt", "text/plain"},        {".body", "text/plain"},
        {".address", "text/plain"}, {".json", "application/json"}, {".zip", "application/zip"},
        {".html", "text/html"},     {".htm", "text/html"},         {".xml", "text/xml"},
        {".csv", "text/csv"},
    };
    // Lower-cased because the table is compared exactly: ".JSON" finds ".json". An extension not
    // listed, or none at all, gives the general binary type.
    const std::string ext = Lower(ExtractFileExt(fileName));
    const auto* found = std::find_if(std::begin(kTypes), std::end(kTypes),
                                     [&](const auto& entry) { return entry.first == ext; });
    return std::string(found != std::end(kTypes) ? found->second : "application/octet-stream");
}

std::vector<std::string> ReportFiles(TLConfig& LocalConfig,
                                     const TDiagnoseResults& DiagnoseResults) {
    // The order of these calls is the order of sending and also decides who gets the space: an
    // earlier attachment can crowd out a later one.
    ReportForm form(LocalConfig);
    form.AddIfExists(LocalConfig.AddressFile);
    form.AddIfExists(LocalConfig.BodyFile);
    form.AddAttachments(LocalConfig.DiagnoseFile);
    form.AddAttachments(LocalConfig.EventsFile);
    form.AddAttachments(DiagnoseResults.WifiLogfile);
    // With no value stored, the name is empty and nothing is added. A value that isn't text
    // throws, which ends the whole list; SendLogfile turns that into a failed upload.
    form.AddAttachments(
        ReadRegistryKey(RegRoot::CurrentUser, LocalConfig.RegistryKey, "FailedLog"));
    form.AddAttachments(LocalConfig.SchoolyearLogZip);
    if (LocalConfig.IsSparesUpdater)
        form.AddAttachments(LocalConfig.DSRegStatsResults);
    // Added without a size check, so that large attachments before it cannot push the log out.
    form.AddIfExists(LocalConfig.LogFile);
    return form.Files();
}

bool SendLogfile(TLConfig& LocalConfig, const TRConfig& /*RemoteConfig*/,
                 const TDiagnoseResults& DiagnoseResults) {
    std::vector<std::string> files;
    try {
        files = ReportFiles(LocalConfig, DiagnoseResults);
    } catch (const std::exception& e) {
        // The labels are those of PostParts, so a report that could not be put together looks in
        // the log like one that could not be posted. The status is "-1 - " because no request was
        // made.
        LocalConfig.LogLevel = LogToFile(LocalConfig.LogFile, logError, LocalConfig.LogLevel,
                                         "LogfileUpload03", ClassAndMessage(e));
        LocalConfig.LogLevel = LogToFile(LocalConfig.LogFile, logInfo, LocalConfig.LogLevel,
                                         "LogfileUpload01", "-1 - ");
        return false;
    }
    return SendReportFiles(LocalConfig, files);
}

bool SendReportFiles(TLConfig& LocalConfig, const std::vector<std::string>& files) {
    std::vector<http::FormPart> parts;
    // Parts keep the order of the list. An empty list is not refused: the request is then made
    // without parts.
    for (const std::string& file : files)
        parts.push_back(PartOf(file));
    return PostParts(LocalConfig, parts);
}

std::string NewReportCode() {
    std::array<std::uint8_t, kReportCodeBytes> bits{};
    platform::Current().system->RandomBytes(bits);
    return FormatReportCode(bits);
}

}  // namespace mv
