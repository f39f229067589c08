// The HTTP client every transfer of the program uses: one request at a time (a GET, a
// form POST or a multipart upload), redirects reported and followed only when the
// client is made to, progress events as the body arrives, TLS always verified. libcurl
// answers on Linux, WinHTTP on Windows.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors.h"

namespace mv::http {

// No answer: refused, unreachable, timed out or cut off.
class HttpError : public Error {
  public:
    using Error::Error;
    const char* className() const noexcept override { return "HttpError"; }
};

// The TLS handshake failed, the certificate included.
class TlsError : public Error {
  public:
    using Error::Error;
    const char* className() const noexcept override { return "TlsError"; }
};

// An answer whose status is neither 2xx nor tolerated; the message is the status line.
class ProtocolError : public Error {
  public:
    ProtocolError(int status, const std::string& statusLine) : Error(statusLine), status_(status) {}
    const char* className() const noexcept override { return "ProtocolError"; }
    int Status() const noexcept { return status_; }

  private:
    int status_;
};

// What a client is made with. One client serves one request.
struct ClientOptions {
    std::string userAgent;
    // Use the one cookie store of the program run; without it no cookies are kept.
    bool sharedCookies = false;
    // Give the client a TLS layer; without it an https address fails.
    bool tls = false;
    // Redirects the client follows itself, after reporting each; beyond them the
    // request fails with HttpError. 0: none is followed, the redirect is the answer.
    // 301, 302 and 303 are followed with a GET, 307 and 308 repeat the request and its
    // body. A redirect from https to http is never followed: the request fails with
    // HttpError, nothing is sent in clear text.
    int maxRedirects = 0;
    // The most body bytes an answer may bring. An answer that announces more fails before
    // its body is read, one that brings more fails once it has; both with HttpError.
    // 0: no limit.
    std::int64_t maxBodyBytes = 0;
    // Straight to the server, even when the system names a proxy: for services on the
    // laptop itself, which a proxy elsewhere cannot reach.
    bool direct = false;
};

// Ordered name/value pairs of an HTML form.
using FormFields = std::vector<std::pair<std::string, std::string>>;

// One part of a multipart/form-data body: bytes in memory, or a file that is read from
// disk while the request is sent (never loaded whole).
struct FormPart {
    std::string name;            // the form field's name
    std::string fileName;        // sent as the part's file name; empty for none
    std::string contentType;     // empty: application/octet-stream with a file name, else none
    std::string data;            // the bytes when `file` is empty
    std::filesystem::path file;  // a native path, opened when the request is sent
};

// "application/x-www-form-urlencoded": name=value pairs joined by '&', spaces as '+',
// every byte but ASCII letters, digits and "*-._" as %XX (of the UTF-8).
std::string FormUrlEncode(const FormFields& fields);

// The events of one request, all on the caller's thread. Each may be empty.
struct Events {
    // Announced body length, 0 when the answer announces none.
    std::function<void(std::int64_t)> workBegin;
    // Body bytes received so far.
    std::function<void(std::int64_t)> work;
    std::function<void()> workEnd;
    // A redirect answer arrived; its absolute target. The client never follows it.
    std::function<void(const std::string&)> redirect;
    // Body bytes of a 2xx answer; bodies of tolerated other answers are dropped.
    std::function<void(std::string_view)> body;
};

class IClient {
  public:
    virtual ~IClient() = default;
    // GET `url`. Throws HttpError, TlsError, or ProtocolError for a status that is
    // not 2xx and not in `tolerated`. An answer whose body ends before its announced
    // Content-Length fails with HttpError.
    virtual void Get(const std::string& url, const std::vector<int>& tolerated,
                     const Events& events) = 0;
    // POST the fields form-encoded; answers and failures as for Get.
    virtual void PostForm(const std::string& url, const FormFields& fields,
                          const std::vector<int>& tolerated, const Events& events) = 0;
    // POST the parts as "multipart/form-data", each with Content-Transfer-Encoding
    // binary, files streamed from disk. A file part that cannot be opened throws
    // FileError before anything is sent. Answers and failures as for Get.
    virtual void PostMultipart(const std::string& url, const std::vector<FormPart>& parts,
                               const std::vector<int>& tolerated, const Events& events) = 0;
    // The answer of the last request, also after it threw: -1 and empty without one.
    virtual int ResponseCode() const = 0;
    virtual std::string StatusLine() const = 0;  // "HTTP/1.1 200 OK"
    // The Location header made absolute against the requested URL; empty if none.
    virtual std::string Location() const = 0;
};

std::unique_ptr<IClient> NewClient(const ClientOptions& options);

// Layer settings. The defaults are the program's; tests and the local demo shorten the
// time-outs or trust an extra CA. Certificate and host-name checks are never turned off.
inline constexpr std::chrono::milliseconds kDefaultReadTimeout{30000};
inline constexpr std::chrono::milliseconds kDefaultConnectTimeout{5000};
// A POST is given up when no byte moves either way for this long (also while the
// answer is awaited); a slow transfer that keeps moving has no limit. GETs use the
// read time-out.
inline constexpr std::chrono::milliseconds kDefaultStallTimeout{60000};
void SetReadTimeout(std::chrono::milliseconds timeout);
void SetConnectTimeout(std::chrono::milliseconds timeout);
void SetStallTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds ReadTimeout();
std::chrono::milliseconds ConnectTimeout();
std::chrono::milliseconds StallTimeout();
// A PEM file of CA certificates trusted besides the system's roots; empty for none.
void SetExtraCaFile(std::string path);
std::string ExtraCaFile();
// Forgets every cookie of the run's store.
void ClearCookies();

}  // namespace mv::http
