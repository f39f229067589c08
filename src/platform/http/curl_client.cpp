// The HTTP client on Linux: libcurl with OpenSSL.
#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>

#include "core/text.h"
#include "platform/http/client_rules.h"
#include "platform/http/http.h"

namespace mv::http {

namespace {

// The deleters here let unique_ptr own libcurl and OpenSSL objects, so a throw halfway through
// Prepare or a setup callback still releases them.
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct ShareDeleter {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
using Share = std::unique_ptr<CURLSH, ShareDeleter>;

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

// The static is initialised once, on the first call. A failure is remembered too, so later calls
// throw again instead of retrying. Perform and ClearCookies call this before they touch any other
// curl function.
void GlobalInit() {
    static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!done)
        throw HttpError("The HTTP library could not be initialised.");
}

// The run's one cookie store.
Share& CookieShare() {
    // Built on first use and kept until the process ends, so cookies outlive the single easy
    // handle that received them. Callers run GlobalInit first.
    static Share share = [] {
        Share made(curl_share_init());
        curl_share_setopt(made.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        return made;
    }();
    return share;
}

// Adds the extra CA file to the trust store curl built from the system's roots.
CURLcode AddExtraCa(CURL*, void* sslCtx, void* caFile) {
    // Runs inside curl_easy_perform, while curl sets up TLS. The pointer is the client's extraCa_
    // member, which therefore must not change during the transfer.
    const auto* path = static_cast<const std::string*>(caFile);
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_file(path->c_str(), "r"));
    if (!bio)
        return CURLE_SSL_CACERT_BADFILE;
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
    int added = 0;
    // One file may hold several certificates: each read takes the next PEM block, and null ends
    // the loop. The store takes its own reference to a certificate it adds, so ours is freed every
    // time round.
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        added += X509_STORE_add_cert(store, cert) == 1;
        X509_free(cert);
    }
    // A file that yields no certificate fails the handshake instead of being ignored. IsTlsFailure
    // lists this code, so the caller gets a TlsError.
    return added > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct MimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

// The redirects a client made to follow them follows (as curl does).
bool IsFollowedStatus(int status) {
    // A 300 or 304 is not in the list, so HeadersDone treats it as a final answer even when
    // redirects are followed.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A file part must be readable before anything is sent; curl would only fail midway.
void CheckReadable(const FormPart& part) {
    if (part.file.empty())
        return;
    // Only opens the file and closes it again on return; no content is read. In-memory parts have
    // already returned above.
    std::ifstream file(part.file, std::ios::binary);
    if (!file)
        throw FileError("Cannot open file \"" + part.file.string() + "\" for reading.");
}

// Every request runs through Perform: Prepare sets the common options, a setup callback adds the
// request body, curl_easy_perform calls back into OnHeader, OnBody and OnProgress, and Finish
// turns the result code into an exception. Curl holds pointers to this object and its members
// meanwhile, so it must not move or be destroyed during a transfer.
class CurlClient final : public IClient {
  public:
    explicit CurlClient(const ClientOptions& options) : options_(options) {}

    void Get(const std::string& url, const std::vector<int>& tolerated,
             const Events& events) override;
    void PostForm(const std::string& url, const FormFields& fields,
                  const std::vector<int>& tolerated, const Events& events) override;
    void PostMultipart(const std::string& url, const std::vector<FormPart>& parts,
                       const std::vector<int>& tolerated, const Events& events) override;
    int ResponseCode() const override { return status_; }
    std::string StatusLine() const override { return statusLine_; }
    std::string Location() const override { return location_; }

  private:
    // How long a transfer may move no byte, and what its failure says then.
    struct IdleLimit {
        std::chrono::milliseconds limit;
        std::string message;
    };
    using Setup = std::function<void(CURL*)>;

    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    static int OnProgress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow);

    void Header(std::string_view line);
    void HeadersDone();
    void Body(std::string_view data);
    bool TimedOut(curl_off_t transferred);
    Easy Prepare(const std::string& url);
    void Perform(const std::string& url, const std::vector<int>& tolerated, const Events& events,
                 IdleLimit idle, const Setup& setup);
    void Finish(CURLcode code);
    static IdleLimit Stall();

    ClientOptions options_;
    std::string url_;
    // Borrowed from the Easy inside Perform, so that HeadersDone can ask curl for the current URL.
    CURL* easy_ = nullptr;
    // Points at the caller's Events, which must live until the request returns; the callbacks read
    // it without a null check.
    const Events* events_ = nullptr;
    // An exception raised in a callback, kept here until Finish can rethrow it outside curl's C
    // code.
    std::exception_ptr failure_;
    // Members rather than locals because curl stores only their addresses: extraCa_ is read during
    // the TLS setup, errorText_ is written when a transfer fails.
    std::string extraCa_;
    char errorText_[CURL_ERROR_SIZE] = {};

    int status_ = -1;
    std::string statusLine_, location_;
    std::int64_t announced_ = -1, received_ = 0;  // -1: no length announced
    // working_ is true from the header of the answer whose body counts until the transfer ends;
    // Body drops whatever arrives while it is false.
    bool working_ = false, timedOut_ = false;
    curl_off_t lastTransferred_ = 0;
    std::chrono::steady_clock::time_point lastActivity_;
    IdleLimit idle_;
};

// An exception must not unwind through curl's C frames, so it is stored. Returning 0 for a
// non-empty line makes curl abort, and Finish then rethrows the original with its type intact.
size_t CurlClient::OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* client = static_cast<CurlClient*>(self);
    try {
        client->Header(std::string_view(data, size * count));
        return size * count;
    } catch (...) {
        client->failure_ = std::current_exception();
        return 0;
    }
}

size_t CurlClient::OnBody(char* data, size_t size, size_t count, void* self) {
    auto* client = static_cast<CurlClient*>(self);
    try {
        client->Body(std::string_view(data, size * count));
        return size * count;
    } catch (...) {
        client->failure_ = std::current_exception();
        return 0;
    }
}

int CurlClient::OnProgress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    // Upload and download are added up, so movement either way keeps the transfer alive. A
    // non-zero result tells curl to abort.
    return static_cast<CurlClient*>(self)->TimedOut(dlnow + ulnow) ? 1 : 0;
}

// Curl has no read time-out of its own: the transfer is given up when no byte moved
// for the whole time-out.
bool CurlClient::TimedOut(curl_off_t transferred) {
    const auto now = std::chrono::steady_clock::now();
    // Compares with != rather than >, because curl's counters can start again from a lower value
    // when it follows a redirect.
    if (transferred != lastTransferred_) {
        lastTransferred_ = transferred;
        lastActivity_ = now;
    }
    // With a limit of 30000 ms and the last byte at second 10, the first progress call after
    // second 40 gives up. The flag lets Finish tell this abort from other failures.
    timedOut_ = now - lastActivity_ > idle_.limit;
    return timedOut_;
}

void CurlClient::Header(std::string_view line) {
    // A header line counts as activity by itself, whatever the byte counts given to TimedOut show.
    lastActivity_ = std::chrono::steady_clock::now();
    if (StartsText(line, "HTTP/")) {
        statusLine_ = Trim(line);
        const auto space = statusLine_.find(' ');
        // For "HTTP/1.1 200 OK" the space is at index 8 and atoi reads 200 from index 9, stopping
        // at the next space. A line without a space gives -1.
        status_ = space == std::string::npos ? -1 : std::atoi(statusLine_.c_str() + space + 1);
        // One request can bring several header blocks, such as an interim answer or a redirect
        // before the final one. Each status line clears the previous block's values so they cannot
        // leak into the next.
        location_.clear();
        announced_ = -1;
    } else if (StartsText(line, "Location:")) {
        location_ = Trim(line.substr(9));
    } else if (StartsText(line, "Content-Length:")) {
        // The copy supplies the terminating zero that atoll needs and a string_view lacks. Without
        // this header, as in a chunked answer, announced_ stays -1 and the length checks are
        // skipped.
        announced_ = std::atoll(std::string(line.substr(15)).c_str());
    } else if (Trim(line).empty()) {
        HeadersDone();
    }
}

// A Location relative to the requested URL, made absolute so it can be requested.
std::string Resolved(const std::string& base, const std::string& location) {
    CURLU* url = curl_url();
    std::string out = location;
    char* full = nullptr;
    if (url != nullptr && curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_URL, &full, 0) == CURLUE_OK) {
        out = full;
    }
    curl_free(full);
    curl_url_cleanup(url);
    return out;
}

// The end of one answer's header; interim 1xx answers bring no body, nor do redirects
// that curl follows.
void CurlClient::HeadersDone() {
    if (status_ < 200)
        return;
    if (!location_.empty()) {
        char* current = nullptr;
        // After a followed redirect the effective URL is that of the current hop, while url_ is
        // still the first one. Curl owns the returned string, so it is not freed.
        curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &current);
        location_ = Resolved(current != nullptr ? current : url_, location_);
    }
    // Reported before the follow decision, so the caller hears of a redirect even if CheckRedirect
    // then refuses it.
    if (status_ >= 300 && status_ < 400 && !location_.empty() && events_->redirect)
        events_->redirect(location_);
    if (options_.maxRedirects > 0 && IsFollowedStatus(status_) && !location_.empty()) {
        char* current = nullptr;
        curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &current);
        // A throw here stops the transfer through OnHeader before curl requests the new address.
        // Otherwise the return leaves working_ false, so the redirect's own body is neither
        // counted nor delivered.
        rules::CheckRedirect(current != nullptr ? current : url_, location_);
        return;
    }
    rules::CheckAnnounced(announced_, options_.maxBodyBytes);
    working_ = true;
    received_ = 0;
    // Turns -1, no announced length, into the 0 that the event promises.
    if (events_->workBegin)
        events_->workBegin(std::max<std::int64_t>(announced_, 0));
}

void CurlClient::Body(std::string_view data) {
    if (!working_)
        return;
    // No content decoding is requested from curl, so these are the bytes as sent and can be
    // compared with Content-Length. Error bodies count towards the limit too, though only 2xx
    // bodies are delivered.
    received_ += static_cast<std::int64_t>(data.size());
    rules::CheckReceived(received_, options_.maxBodyBytes);
    if (status_ >= 200 && status_ < 300 && events_->body)
        events_->body(data);
    if (events_->work)
        events_->work(received_);
}

Easy CurlClient::Prepare(const std::string& url) {
    Easy easy(curl_easy_init());
    if (!easy)
        throw HttpError("The HTTP client could not be created.");
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // The default method; the POST setups run after Prepare and override it.
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // With maxRedirects 0 curl follows nothing, matching the test in HeadersDone that then treats
    // a redirect as the final answer.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options_.maxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(options_.maxRedirects));
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, options_.tls ? "http,https" : "http");
    // Checked when the redirect arrives as well; this keeps curl itself to the rule.
    const char* redirectTo = StartsText(url, "https:") ? "https"
                             : options_.tls            ? "http,https"
                                                       : "http";
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, redirectTo);
    curl_easy_setopt(h, CURLOPT_USERAGENT, options_.userAgent.c_str());
    if (options_.direct)
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText_);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ConnectTimeout().count()));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &CurlClient::OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CurlClient::OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &CurlClient::OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    // The lowest TLS version accepted; newer ones may still be negotiated.
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    extraCa_ = ExtraCaFile();
    if (!extraCa_.empty()) {
        // A trust store altered for this client must not be kept for others.
        curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &AddExtraCa);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &extraCa_);
    }
    if (options_.sharedCookies) {
        // Attaches the handle to the run's store, so cookies set by this answer are seen by later
        // clients with sharedCookies.
        curl_easy_setopt(h, CURLOPT_SHARE, CookieShare().get());
        curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
    }
    return easy;
}

// Separates TlsError from HttpError. Neither derives from the other, so a handler for HttpError
// does not catch these.
bool IsTlsFailure(CURLcode code) {
    switch (code) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
            return true;
        default:
            return false;
    }
}

void CurlClient::Finish(CURLcode code) {
    // The order matters: after a callback failure or an idle abort, curl's own code says only that
    // a callback stopped it. The stored exception and the time-out message are more precise, so
    // they come first.
    if (failure_)
        std::rethrow_exception(failure_);
    if (code == CURLE_OK)
        return;
    if (timedOut_)
        throw HttpError(idle_.message);
    // Throws with both byte counts when they differ; if they agree, the general error below is
    // used.
    if (code == CURLE_PARTIAL_FILE)
        rules::CheckComplete(received_, announced_);
    const std::string text = errorText_[0] ? errorText_ : curl_easy_strerror(code);
    if (IsTlsFailure(code))
        throw TlsError(text);
    throw HttpError(text);
}

void CurlClient::Perform(const std::string& url, const std::vector<int>& tolerated,
                         const Events& events, IdleLimit idle, const Setup& setup) {
    GlobalInit();
    // Cleared before the checks below can throw, so a refused request reports -1 and empty texts
    // rather than the previous answer.
    status_ = -1;
    statusLine_.clear();
    location_.clear();
    announced_ = -1;
    received_ = 0;
    failure_ = nullptr;
    timedOut_ = false;
    errorText_[0] = 0;
    if (StartsText(url, "https:") && !options_.tls)
        throw HttpError("This client has no TLS layer for " + url);
    rules::CheckTestHost(url);
    events_ = &events;
    url_ = url;
    idle_ = std::move(idle);
    lastTransferred_ = 0;
    // The idle clock starts before connecting, so waiting for the connection and the first header
    // counts as well.
    lastActivity_ = std::chrono::steady_clock::now();
    Easy easy = Prepare(url);
    easy_ = easy.get();
    // May throw directly, since no curl frame is on the stack yet. Whatever it hands to curl by
    // pointer must live until Perform returns.
    setup(easy.get());
    const CURLcode code = curl_easy_perform(easy.get());
    easy_ = nullptr;
    // Comes before Finish, which may throw, so a started workBegin gets its workEnd on failed
    // transfers too.
    if (working_) {
        working_ = false;
        if (events.workEnd)
            events.workEnd();
    }
    Finish(code);
    // Limited to 2xx because other answers can announce a length without a body, as a 304 may.
    if (status_ >= 200 && status_ < 300)
        rules::CheckComplete(received_, announced_);
    const bool ok = (status_ >= 200 && status_ < 300) ||
                    std::find(tolerated.begin(), tolerated.end(), status_) != tolerated.end();
    if (!ok)
        throw ProtocolError(status_, statusLine_);
}

CurlClient::IdleLimit CurlClient::Stall() {
    const auto limit = StallTimeout();
    return {limit,
            "The transfer stalled: nothing moved for " + std::to_string(limit.count()) + " ms."};
}

void CurlClient::Get(const std::string& url, const std::vector<int>& tolerated,
                     const Events& events) {
    Perform(url, tolerated, events, {ReadTimeout(), "Read timed out."}, [](CURL*) {});
}

void CurlClient::PostForm(const std::string& url, const FormFields& fields,
                          const std::vector<int>& tolerated, const Events& events) {
    const std::string body = FormUrlEncode(fields);
    // Without this curl waits for a "100 Continue" the servers never send.
    Slist headers(curl_slist_append(nullptr, "Expect:"));
    Perform(url, tolerated, events, Stall(), [&](CURL* h) {
        // Curl does not copy the body or the header list, so both are locals that outlive the
        // Perform call. The explicit size means curl need not search for a terminating zero.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    });
}

void CurlClient::PostMultipart(const std::string& url, const std::vector<FormPart>& parts,
                               const std::vector<int>& tolerated, const Events& events) {
    // All parts are checked before Perform starts, so one unreadable file stops the request before
    // any connection is made.
    for (const auto& part : parts)
        CheckReadable(part);
    Slist headers(curl_slist_append(nullptr, "Expect:"));
    Mime mime;  // outlives the easy handle that sends it
    Perform(url, tolerated, events, Stall(), [&](CURL* h) {
        mime.reset(curl_mime_init(h));
        if (!mime)
            throw HttpError("The multipart form could not be created.");
        for (const auto& part : parts) {
            curl_mimepart* piece = curl_mime_addpart(mime.get());
            curl_mime_name(piece, part.name.c_str());
            if (!part.file.empty()) {
                // Records the path and leaves the content to be read during sending. It can still
                // fail here if the file went away after CheckReadable.
                if (curl_mime_filedata(piece, part.file.c_str()) != CURLE_OK)
                    throw FileError("Cannot open file \"" + part.file.string() + "\" for reading.");
            } else {
                // Copies the bytes; the explicit size keeps embedded zeros.
                curl_mime_data(piece, part.data.data(), part.data.size());
            }
            // Replaces the name curl takes from the path.
            curl_mime_filename(piece, part.fileName.empty() ? nullptr : part.fileName.c_str());
            // A part named "a.bin" without a type becomes application/octet-stream; a plain field
            // with neither gets no type of its own.
            const std::string type = !part.contentType.empty() ? part.contentType
                                     : part.fileName.empty()   ? std::string()
                                                               : "application/octet-stream";
            if (!type.empty())
                curl_mime_type(piece, type.c_str());
            // The header as a plain part header: with curl_mime_encoder libcurl sends an
            // encoded part in pieces of a few hundred bytes, many times slower.
            curl_mime_headers(piece,
                              curl_slist_append(nullptr, "Content-Transfer-Encoding: binary"), 1);
        }
        curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    });
}

}  // namespace

// The client copies the options, so the caller's object need not outlive this call.
std::unique_ptr<IClient> NewClient(const ClientOptions& options) {
    return std::make_unique<CurlClient>(options);
}

void ClearCookies() {
    GlobalInit();
    Easy easy(curl_easy_init());
    if (!easy)
        return;
    // The share must be attached before the "ALL" command, which otherwise would clear only this
    // handle's own cookies. The command takes effect at once, without a transfer. If no handle
    // could be created, the store is left as it was.
    curl_easy_setopt(easy.get(), CURLOPT_SHARE, CookieShare().get());
    curl_easy_setopt(easy.get(), CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, "ALL");
}

}  // namespace mv::http
