// The HTTP client on Windows: WinHTTP, with the system's certificate checks. The extra
// trusted CA file is a setting of the Linux client only.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <vector>

#include "base/win/handles.h"
#include "base/win/strings.h"
#include "platform/http/client_rules.h"
#include "platform/http/http.h"

namespace mv::http {

namespace {

// WinHTTP reports a handle it could not create as null, not as INVALID_HANDLE_VALUE, so null
// stands for "no handle" here.
struct InternetTraits {
    using Type = HINTERNET;
    static HINTERNET None() { return nullptr; }
    static bool IsValid(HINTERNET handle) { return handle != nullptr; }
    static void Close(HINTERNET handle) { WinHttpCloseHandle(handle); }
};
using ScopedInternet = base::win::ScopedObject<InternetTraits>;
using base::win::Utf8ToWide;
using base::win::WideToUtf8;

// WinHTTP's errors have their texts in winhttp.dll; the code is kept beside the text.
std::string ErrorText(DWORD code) {
    // GetModuleHandleW adds no reference to the library, so there is nothing to release
    // afterwards.
    return base::win::SystemMessage(code, GetModuleHandleW(L"winhttp.dll")) + " (" +
           std::to_string(code) + ")";
}

// The errors of the secure channel and of the server's certificate: each means the
// connection was refused for TLS reasons. Windows reports a refused certificate as a
// secure failure; other implementations (Wine) as a secure-channel error.
constexpr DWORD kTlsErrors[] = {
    ERROR_WINHTTP_SECURE_FAILURE,          ERROR_WINHTTP_SECURE_CHANNEL_ERROR,
    ERROR_WINHTTP_SECURE_INVALID_CA,       ERROR_WINHTTP_SECURE_INVALID_CERT,
    ERROR_WINHTTP_SECURE_CERT_CN_INVALID,  ERROR_WINHTTP_SECURE_CERT_DATE_INVALID,
    ERROR_WINHTTP_SECURE_CERT_REVOKED,     ERROR_WINHTTP_SECURE_CERT_REV_FAILED,
    ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE,
};

// Turns a WinHTTP error code into the exception callers tell apart: a fixed text for a time-out,
// TlsError for the codes listed above, HttpError for the rest.
[[noreturn]] void Fail(DWORD code) {
    if (code == ERROR_WINHTTP_TIMEOUT)
        throw HttpError("Read timed out.");
    if (std::find(std::begin(kTlsErrors), std::end(kTlsErrors), code) != std::end(kTlsErrors))
        throw TlsError(ErrorText(code));
    throw HttpError(ErrorText(code));
}

// Wrap the API call itself in Check. The error code belongs to the thread's last call, and another
// call in between could overwrite it.
void Check(BOOL ok) {
    if (!ok)
        Fail(GetLastError());
}

// A direct session never uses a proxy; the others use the system's WinHTTP setting.
ScopedInternet OpenSession(bool direct) {
    // The agent name is left empty because clients with different names can share a session;
    // OpenRequest adds the User-Agent header to each request.
    ScopedInternet session(
        WinHttpOpen(L"", direct ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session.IsValid())
        Fail(GetLastError());
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    // A refusal of this first attempt is not an error yet; Check throws only if TLS 1.2 alone is
    // refused too.
    if (!WinHttpSetOption(session.Get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                          sizeof protocols)) {
        // Systems without TLS 1.3 in WinHTTP refuse the combined flag.
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        Check(WinHttpSetOption(session.Get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                               sizeof protocols));
    }
    return session;
}

// The run's cookie store: WinHTTP keeps cookies per session, and whether a proxy is used
// is a session's setting (a request's own proxy option is not honoured everywhere), so
// direct clients share a session of their own.
std::mutex sharedLock;
// The caller must hold sharedLock, since the slot is tested and filled here without locking. Slot
// 1 is the direct session, slot 0 the one with the system's proxy setting. When OpenSession
// throws, the slot stays empty and the next call tries again.
ScopedInternet& SharedSession(bool direct) {
    static ScopedInternet sessions[2];
    ScopedInternet& session = sessions[direct ? 1 : 0];
    if (!session.IsValid())
        session = OpenSession(direct);
    return session;
}

// The parts of a URL in the form the WinHTTP calls need, made anew by Crack for each hop of a
// redirect chain.
struct Target {
    bool secure = false;
    std::wstring host, path;
    INTERNET_PORT port = 0;
    std::string origin;  // "http://host:port", for relative redirect targets
};

// Splits a URL and throws through Check when WinHTTP cannot parse it. The path takes the query
// with it: "/a" and "?b=1" become "/a?b=1".
Target Crack(const std::string& url) {
    const std::wstring wide = Utf8ToWide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer asks WinHTTP to point into the given string instead of
    // copying. The pointers therefore lead into `wide`, which has to live until the parts are
    // assigned below.
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength =
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    Check(WinHttpCrackUrl(wide.c_str(), 0, 0, &parts));
    Target target;
    target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.path.empty())
        target.path = L"/";
    target.port = parts.nPort;
    target.origin = std::string(target.secure ? "https://" : "http://") + WideToUtf8(target.host) +
                    ":" + std::to_string(parts.nPort);
    return target;
}

// Reads one header of the answer in two calls, the first for its size. A header that is absent
// gives another error than ERROR_INSUFFICIENT_BUFFER and so an empty string, which ReadAnswer
// takes as "not sent".
std::wstring QueryText(HINTERNET request, DWORD what) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
        return {};
    // Sizes are in bytes, and the first one includes the terminator. For "200" it is 8, so 4
    // characters are reserved; the second call sets it to 6, and the resize below leaves 3.
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
        return {};
    text.resize(size / sizeof(wchar_t));
    return text;
}

// What a request sends after its header: nothing, bytes, or a multipart form whose
// files are read in pieces while they are written.
struct Payload {
    const wchar_t* method = L"GET";
    std::wstring contentType;  // empty: no Content-Type
    std::string bytes;         // sent first
    struct File {
        std::filesystem::path path;
        // Measured when the form is built. Length counts on it and WriteFile sends exactly this
        // many bytes.
        std::uint64_t size = 0;
        std::string after;  // the bytes that follow the file
    };
    std::vector<File> files;

    // Must add up exactly what Send writes, as the sum is announced before the body. With 200
    // bytes of text, a file of 1000 and 50 bytes after it, the result is 1250.
    std::uint64_t Length() const {
        std::uint64_t n = bytes.size();
        for (const auto& file : files)
            n += file.size + file.after.size();
        return n;
    }
};

// Other 3xx codes, such as 304, are not followed; Perform treats them as the final answer.
bool IsFollowedStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Repeats the call until everything is handed over, since one call may take less than it was
// offered. A size of 0 writes nothing.
void WriteAll(HINTERNET request, const char* data, std::size_t size) {
    while (size > 0) {
        DWORD written = 0;
        // The API counts in 32 bits. Pieces of at most 1 GiB keep the cast from cutting off a
        // larger size: 3 GiB goes out in three pieces or more.
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        Check(WinHttpWriteData(request, data, piece, &written));
        // Success with nothing written would keep this loop running forever, so it is reported as
        // a broken connection.
        if (written == 0)
            Fail(ERROR_WINHTTP_CONNECTION_ERROR);
        data += written;
        size -= written;
    }
}

// Streams the file; exactly the size measured before the header went out, since the
// header announced it.
void WriteFile(HINTERNET request, const Payload::File& file) {
    // A file of 150000 bytes goes out as 65536, 65536 and 18928 bytes. Bytes added to the file
    // after it was measured are not sent.
    std::ifstream in(file.path, std::ios::binary);
    if (!in)
        throw FileError("Cannot open file \"" + file.path.string() + "\" for reading.");
    std::vector<char> buffer(64 * 1024);
    std::uint64_t left = file.size;
    while (left > 0) {
        const auto want =
            static_cast<std::streamsize>(std::min<std::uint64_t>(left, buffer.size()));
        // read fails when fewer than `want` bytes are left, that is, when the file has shrunk. The
        // announced length can then no longer be met, so the request is given up.
        if (!in.read(buffer.data(), want))
            throw FileError("The file \"" + file.path.string() + "\" changed while it was sent.");
        WriteAll(request, buffer.data(), static_cast<std::size_t>(want));
        left -= static_cast<std::uint64_t>(want);
    }
}

// The receiver splits the form at this string. The parts are not searched for it; 24 random hex
// digits, 96 bits, make a chance match in a file improbable.
std::string Boundary() {
    std::random_device random;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "------------------------";
    for (int i = 0; i < 24; ++i)
        out += kHex[random() & 0x0F];
    return out;
}

// Quotes a header parameter the way browsers do: a quote and line breaks escaped.
std::string Quoted(std::string_view text) {
    // A raw quote would end the parameter and a raw line break the header line. The name a"b
    // becomes "a%22b", with the outer quotes included.
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out + "\"";
}

// Builds the lines from the boundary to the empty line that ends a part's header; the content must
// follow directly.
std::string PartHeader(const std::string& boundary, const FormPart& part) {
    std::string head =
        "--" + boundary + "\r\nContent-Disposition: form-data; name=" + Quoted(part.name);
    if (!part.fileName.empty())
        head += "; filename=" + Quoted(part.fileName);
    head += "\r\n";
    // A type given by the caller wins. Without one, a part with a file name is sent as
    // application/octet-stream, and a plain field gets no Content-Type line.
    const std::string type = !part.contentType.empty() ? part.contentType
                             : part.fileName.empty()   ? std::string()
                                                       : "application/octet-stream";
    if (!type.empty())
        head += "Content-Type: " + type + "\r\n";
    return head + "Content-Transfer-Encoding: binary\r\n\r\n";
}

// Lays the form out as text runs with files between them. `pending` is the run being written:
// first payload.bytes, then the `after` of the latest file. For field a, file f, field b, `bytes`
// holds a and the header of f, while f's `after` holds the line break, b and the closing boundary.
Payload MultipartPayload(const std::vector<FormPart>& parts) {
    const std::string boundary = Boundary();
    Payload payload;
    payload.method = L"POST";
    payload.contentType = L"multipart/form-data; boundary=" + Utf8ToWide(boundary);
    // Each part adds at most one entry, so this capacity suffices and push_back never moves the
    // entries.
    payload.files.reserve(parts.size());  // `pending` may point into it
    std::string* pending = &payload.bytes;
    for (const auto& part : parts) {
        *pending += PartHeader(boundary, part);
        if (part.file.empty()) {
            *pending += part.data + "\r\n";
            continue;
        }
        // Files are tested while the form is built, so one that cannot be read throws before a
        // connection is made. The size may be readable where the content is not, hence the trial
        // opening.
        std::error_code error;
        const auto size = std::filesystem::file_size(part.file, error);
        std::ifstream probe(part.file, std::ios::binary);
        if (error || !probe)
            throw FileError("Cannot open file \"" + part.file.string() + "\" for reading.");
        payload.files.push_back({part.file, size, "\r\n"});
        pending = &payload.files.back().after;
    }
    *pending += "--" + boundary + "--\r\n";
    return payload;
}

// Keeps the results of its latest request in plain members, which the next request overwrites. One
// client therefore handles one request at a time.
class WinHttpClient final : public IClient {
  public:
    explicit WinHttpClient(const ClientOptions& options) : options_(options) {}

    void Get(const std::string& url, const std::vector<int>& tolerated,
             const Events& events) override {
        // A GET is bound by ReadTimeout, the two posts by StallTimeout. Both are read at the call,
        // so a changed setting applies from the next request on.
        Perform(url, Payload{}, tolerated, events, ReadTimeout());
    }
    void PostForm(const std::string& url, const FormFields& fields,
                  const std::vector<int>& tolerated, const Events& events) override {
        Payload payload;
        payload.method = L"POST";
        payload.contentType = L"application/x-www-form-urlencoded";
        payload.bytes = FormUrlEncode(fields);
        Perform(url, payload, tolerated, events, StallTimeout());
    }
    void PostMultipart(const std::string& url, const std::vector<FormPart>& parts,
                       const std::vector<int>& tolerated, const Events& events) override {
        Perform(url, MultipartPayload(parts), tolerated, events, StallTimeout());
    }
    // -1 until an answer's status has been read. It keeps its value when Perform throws
    // ProtocolError, so the caller can still ask for it.
    int ResponseCode() const override { return status_; }
    std::string StatusLine() const override { return statusLine_; }
    std::string Location() const override { return location_; }

  private:
    // `url` and `payload` come by value because following a redirect replaces them.
    void Perform(std::string url, Payload payload, const std::vector<int>& tolerated,
                 const Events& events, std::chrono::milliseconds timeout);
    ScopedInternet OpenRequest(HINTERNET session, const Target& target, const Payload& payload,
                               std::chrono::milliseconds timeout, ScopedInternet& connect);
    void Send(HINTERNET request, const Payload& payload);
    void ReadAnswer(HINTERNET request, const Target& target);
    void ReadBody(HINTERNET request, const Events& events);

    ClientOptions options_;
    int status_ = -1;
    std::string statusLine_, location_;
    std::int64_t announced_ = -1;  // -1: no length announced
};

// Prepares a request without sending it. The connection handle goes into the caller's `connect`,
// so that it stays open as long as the request made from it.
ScopedInternet WinHttpClient::OpenRequest(HINTERNET session, const Target& target,
                                          const Payload& payload, std::chrono::milliseconds timeout,
                                          ScopedInternet& connect) {
    connect = ScopedInternet(WinHttpConnect(session, target.host.c_str(), target.port, 0));
    if (!connect.IsValid())
        Fail(GetLastError());
    ScopedInternet request(WinHttpOpenRequest(
        connect.Get(), payload.method, target.path.c_str(), nullptr, WINHTTP_NO_REFERER,
        WINHTTP_DEFAULT_ACCEPT_TYPES, target.secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request.IsValid())
        Fail(GetLastError());
    // Redirects are followed here, not by WinHTTP, so a repeated POST sends its body again.
    DWORD disabled =
        WINHTTP_DISABLE_REDIRECTS | (options_.sharedCookies ? 0 : WINHTTP_DISABLE_COOKIES);
    // With cookies disabled, WinHTTP neither adds stored cookies to the request nor stores those
    // of the answer.
    Check(WinHttpSetOption(request.Get(), WINHTTP_OPTION_DISABLE_FEATURE, &disabled,
                           sizeof disabled));
    // Each is the limit of one send or receive, so it bounds a stall, not a slow transfer.
    const int limit = static_cast<int>(timeout.count());
    // The values are for name resolution, connecting, sending and receiving, in that order; 0 sets
    // no limit on name resolution.
    Check(WinHttpSetTimeouts(request.Get(), 0, static_cast<int>(ConnectTimeout().count()), limit,
                             limit));
    // Waiting for the answer's header has a time-out of its own (90 s by default).
    DWORD header = static_cast<DWORD>(limit);
    // Without this, a longer limit, say 120 s, would have no effect on the wait for the header.
    Check(WinHttpSetOption(request.Get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &header,
                           sizeof header));
    std::wstring headers = L"User-Agent: " + Utf8ToWide(options_.userAgent);
    Check(WinHttpAddRequestHeaders(request.Get(), headers.c_str(), static_cast<DWORD>(-1),
                                   WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE));
    // Empty for a GET, including one that a redirect made out of a POST.
    if (!payload.contentType.empty()) {
        headers = L"Content-Type: " + payload.contentType;
        Check(WinHttpAddRequestHeaders(request.Get(), headers.c_str(), static_cast<DWORD>(-1),
                                       WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE));
    }
    return request;
}

// Sends header, text and files in the order Length counts them, then waits for the answer's
// header. ReadAnswer may query the request only after that.
void WinHttpClient::Send(HINTERNET request, const Payload& payload) {
    const std::uint64_t length = payload.Length();
    // The total is passed as a 32-bit number; one byte above this limit would be announced as 0.
    if (length > 0xFFFFFFFFu)
        throw HttpError("The request body is larger than 4 GiB.");
    // Only the length of the body is given here; the body itself follows in the writes below.
    Check(WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                             static_cast<DWORD>(length), 0));
    WriteAll(request, payload.bytes.data(), payload.bytes.size());
    for (const auto& file : payload.files) {
        WriteFile(request, file);
        WriteAll(request, file.after.data(), file.after.size());
    }
    Check(WinHttpReceiveResponse(request, nullptr));
}

// Fills the members that describe the answer; headers the server left out become -1 or empty text.
void WinHttpClient::ReadAnswer(HINTERNET request, const Target& target) {
    const std::string code = WideToUtf8(QueryText(request, WINHTTP_QUERY_STATUS_CODE));
    status_ = code.empty() ? -1 : std::atoi(code.c_str());
    // WinHTTP delivers the status line in pieces; this joins them again, as in "HTTP/1.1 404 Not
    // Found".
    statusLine_ = WideToUtf8(QueryText(request, WINHTTP_QUERY_VERSION)) + " " + code + " " +
                  WideToUtf8(QueryText(request, WINHTTP_QUERY_STATUS_TEXT));
    location_ = WideToUtf8(QueryText(request, WINHTTP_QUERY_LOCATION));
    if (!location_.empty() && location_.front() == '/')
        location_ = target.origin + location_;
    // An answer sent in chunks has no Content-Length, which leaves -1.
    const std::string length = WideToUtf8(QueryText(request, WINHTTP_QUERY_CONTENT_LENGTH));
    announced_ = length.empty() ? -1 : std::atoll(length.c_str());
}

// Reads the body to its end whatever the status, but hands its bytes to events.body only for a 2xx
// answer; events.work reports progress in both cases.
void WinHttpClient::ReadBody(HINTERNET request, const Events& events) {
    const bool keep = status_ >= 200 && status_ < 300 && events.body;
    std::int64_t received = 0;
    char buffer[16384];
    for (;;) {
        DWORD n = 0;
        Check(WinHttpReadData(request, buffer, sizeof buffer, &n));
        // Zero bytes mark the end of the body. Only now is the total known and can be compared
        // with the announced length.
        if (n == 0) {
            if (status_ >= 200 && status_ < 300)
                rules::CheckComplete(received, announced_);
            return;
        }
        received += n;
        // The limit is tested on the running total before the piece is passed on. This matters
        // even after CheckAnnounced, as the server may have announced no length.
        rules::CheckReceived(received, options_.maxBodyBytes);
        if (keep)
            events.body(std::string_view(buffer, n));
        if (events.work)
            events.work(received);
    }
}

// Runs one request with its redirects: each round cracks and checks the URL, sends the request and
// reads the answer's header. The loop ends at the first answer that is not to be followed; then
// the body is read, and last the status decides between return and ProtocolError.
void WinHttpClient::Perform(std::string url, Payload payload, const std::vector<int>& tolerated,
                            const Events& events, std::chrono::milliseconds timeout) {
    status_ = -1;
    statusLine_.clear();
    location_.clear();
    // Taken only for shared cookies and then held until Perform ends, callbacks included. Requests
    // with shared cookies so run one after another, and a callback must not start another one or
    // call ClearCookies on this thread.
    std::unique_lock<std::mutex> shared(sharedLock, std::defer_lock);
    ScopedInternet own;
    HINTERNET session = nullptr;
    // Declared after the session and the lock, so they are destroyed first: request, connection,
    // own session, and finally the lock.
    ScopedInternet connect, request;
    for (int followed = 0;; ++followed) {
        const Target target = Crack(url);
        // Tested in each round, so a redirect from http to https is refused as well when the
        // client has no TLS.
        if (target.secure && !options_.tls)
            throw HttpError("This client has no TLS layer for " + url);
        rules::CheckTestHost(url);
        // The session is chosen in the first round and kept. Later rounds must not lock again, and
        // cookies set by a redirecting answer stay available to the next request.
        if (session == nullptr && options_.sharedCookies) {
            shared.lock();
            session = SharedSession(options_.direct).Get();
        } else if (session == nullptr) {
            own = OpenSession(options_.direct);
            session = own.Get();
        }
        // Closes the old request before OpenRequest replaces the connection it was made from.
        request.Close();
        request = OpenRequest(session, target, payload, timeout, connect);
        Send(request.Get(), payload);
        ReadAnswer(request.Get(), target);
        // Reported for redirects that are not followed too, for example when maxRedirects is 0.
        if (status_ >= 300 && status_ < 400 && !location_.empty() && events.redirect)
            events.redirect(location_);
        if (options_.maxRedirects == 0 || !IsFollowedStatus(status_) || location_.empty())
            break;
        // `followed` counts the redirects already taken. With a maximum of 3, the redirects in
        // rounds 0 to 2 are followed and one in round 3 throws, after four requests.
        if (followed == options_.maxRedirects)
            throw HttpError("Maximum (" + std::to_string(followed) + ") redirects followed");
        rules::CheckRedirect(url, location_);
        // 307 and 308 demand the same method and body again. After 301, 302 and 303 the empty
        // payload makes the next request a GET.
        if (status_ != 307 && status_ != 308)
            payload = Payload{};
        url = location_;
    }
    // Stands before workBegin, so a refusal here leaves no work open that would need a workEnd.
    rules::CheckAnnounced(announced_, options_.maxBodyBytes);
    // An unknown length, -1, is reported as 0.
    if (events.workBegin)
        events.workBegin(std::max<std::int64_t>(announced_, 0));
    // Pairs workBegin with workEnd also when reading fails or a callback throws; the exception
    // then goes on to the caller.
    try {
        ReadBody(request.Get(), events);
    } catch (...) {
        if (events.workEnd)
            events.workEnd();
        throw;
    }
    if (events.workEnd)
        events.workEnd();
    // Judged after the body was read. With 404 in `tolerated`, a 404 returns normally and the
    // caller learns of it from ResponseCode; a redirect that was not followed fails unless it is
    // listed.
    const bool ok = (status_ >= 200 && status_ < 300) ||
                    std::find(tolerated.begin(), tolerated.end(), status_) != tolerated.end();
    if (!ok)
        throw ProtocolError(status_, statusLine_);
}

}  // namespace

// The client keeps its own copy of the options, so the caller's may go away.
std::unique_ptr<IClient> NewClient(const ClientOptions& options) {
    return std::make_unique<WinHttpClient>(options);
}

// Cookies live in the two shared sessions and vanish with them; SharedSession opens new ones when
// needed. The lock makes this wait for a running request with shared cookies, whose session must
// stay open.
void ClearCookies() {
    std::lock_guard guard(sharedLock);
    SharedSession(false).Close();
    SharedSession(true).Close();
}

}  // namespace mv::http
