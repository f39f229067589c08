#include "support_server.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "crypto.h"
#include "html.h"
#include "names.h"
#include "upload.h"

namespace mv::server {

namespace fs = std::filesystem;
using httplib::Request;
using httplib::Response;

namespace {

constexpr const char* kChannelPattern = "/(morvane|morvane_stage)/";
constexpr const char* kSessionCookie = "mv_staff";
constexpr const char* kSignInCookie = "mv_signin";
constexpr auto kSessionLife = std::chrono::hours(8);
constexpr int kPageSize = 100;
// The programs cap the diagnose document at 10 MiB; more is not shown as a table.
constexpr std::uintmax_t kMaxDiagnoseBytes = 16u << 20;
constexpr std::size_t kChunk = 64 * 1024;

const char* const kLoginFields[] = {"date", "time", "computername", "location", "user", "usertype"};

// What the log line of a request reports; one request at a time per connection thread.
struct RequestTrace {
    std::optional<std::chrono::steady_clock::time_point> start;
    std::uint64_t bodyBytes = 0;
    bool streamed = false;
};
thread_local RequestTrace tTrace;

void Refuse(Response& res, int status, const std::string& why) {
    res.status = status;
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(why + "\n", "text/plain; charset=utf-8");
}

std::optional<std::string> ReadSmallFile(const fs::path& path, std::uintmax_t limit) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size > limit)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return in ? std::optional(text.str()) : std::nullopt;
}

// Streams a file with its length; false when it is no file or cannot be opened.
bool ServeFile(Response& res, const fs::path& path, const std::string& type) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return false;
    const auto size = fs::file_size(path, ec);
    auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
    if (ec || !*in)
        return false;
    res.set_content_provider(static_cast<std::size_t>(size), type,
                             [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 std::vector<char> buffer(std::min(length, kChunk));
                                 in->seekg(static_cast<std::streamoff>(offset));
                                 in->read(buffer.data(),
                                          static_cast<std::streamsize>(buffer.size()));
                                 const auto got = static_cast<std::size_t>(in->gcount());
                                 return got > 0 && sink.write(buffer.data(), got);
                             });
    return true;
}

std::string CookieValue(const Request& req, std::string_view name) {
    const std::string header = req.get_header_value("Cookie");
    std::string_view rest = header;
    while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        std::string_view pair = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        while (!pair.empty() && pair.front() == ' ')
            pair.remove_prefix(1);
        if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=')
            return std::string(pair.substr(name.size() + 1));
    }
    return {};
}

std::string Cookie(std::string_view name, std::string_view value, bool remove = false) {
    return std::string(name) + "=" + std::string(value) +
           "; Path=/staff; HttpOnly; Secure; SameSite=Strict" + (remove ? "; Max-Age=0" : "");
}

int PageNumber(const Request& req) {
    const std::string text = req.get_param_value("page");
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoi(text);
}

// Staff pages run no script, load nothing from elsewhere and are never framed or cached.
void StaffHeaders(Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
                   "frame-ancestors 'none'");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
}

bool IsFormPost(const Request& req) {
    const std::string type = req.get_header_value("Content-Type");
    return type.starts_with("application/x-www-form-urlencoded");
}

struct Session {
    std::string csrf;
    std::chrono::steady_clock::time_point expires;
};

// Signed-in staff, in memory: a restart signs everyone out.
class Sessions {
  public:
    std::string Create(std::string& csrf) {
        std::lock_guard guard(lock_);
        Prune();
        const std::string id = RandomHex(32);
        csrf = RandomHex(32);
        sessions_[id] = {csrf, std::chrono::steady_clock::now() + kSessionLife};
        return id;
    }
    std::optional<Session> Find(const std::string& id) {
        std::lock_guard guard(lock_);
        const auto it = sessions_.find(id);
        if (id.empty() || it == sessions_.end())
            return std::nullopt;
        if (it->second.expires < std::chrono::steady_clock::now()) {
            sessions_.erase(it);
            return std::nullopt;
        }
        return it->second;
    }
    void Remove(const std::string& id) {
        std::lock_guard guard(lock_);
        sessions_.erase(id);
    }

  private:
    void Prune() {
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(sessions_, [&](const auto& s) { return s.second.expires < now; });
    }
    std::mutex lock_;
    std::map<std::string, Session> sessions_;
};

}  // namespace

struct SupportServer::Impl {
    Impl(Settings s, std::ostream& logStream)
        : settings(std::move(s)), log(logStream), store(settings.data) {}

    Settings settings;
    std::ostream& log;
    std::mutex logLock;
    Store store;
    Sessions sessions;
    std::unique_ptr<httplib::Server> http;
    int port = 0;
    // Stop may come before Run has started listening, or after it ended.
    std::mutex runLock;
    bool stopping = false;
    std::atomic<bool> listening{false}, finished{false};

    void Log(const std::string& line) {
        std::lock_guard guard(logLock);
        log << UtcNow() << " " << line << std::endl;
    }

    bool StaffOn() const { return !settings.staffPasswordHash.empty(); }
    fs::path ChannelFolder(const std::string& channel) const { return settings.data / channel; }

    void MakeHttp();
    void Routes();
    void LogRequest(const Request& req, const Response& res);

    void ShowConfig(const Request& req, Response& res);
    void Upload(const Request& req, Response& res, const httplib::ContentReader& reader);
    void StoreUpload(const Request& req, Response& res, IncomingReport& incoming);
    void Pondrel(const Request& req, Response& res);
    void Download(const Request& req, Response& res);

    void Staff(const Request& req, Response& res,
               void (Impl::*page)(const Request&, Response&, const Session&));
    void SignInForm(const Request& req, Response& res, std::string_view error = {});
    void SignIn(const Request& req, Response& res);
    void SignOut(const Request& req, Response& res);
    void ReportList(const Request& req, Response& res, const Session& s);
    void ReportOne(const Request& req, Response& res, const Session& s);
    void ReportFile(const Request& req, Response& res, const Session& s);
    void LoginList(const Request& req, Response& res, const Session& s);
};

void SupportServer::Impl::MakeHttp() {
    if (settings.plainHttp) {
        http = std::make_unique<httplib::Server>();
    } else {
        auto tls =
            std::make_unique<httplib::SSLServer>(settings.cert.c_str(), settings.key.c_str());
        if (!tls->is_valid())
            throw std::runtime_error("cannot load the TLS certificate " + settings.cert.string() +
                                     " and key " + settings.key.string());
        SSL_CTX_set_min_proto_version(tls->ssl_context(), TLS1_2_VERSION);
        http = std::move(tls);
    }
    const int threads = settings.threads;
    http->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    http->set_payload_max_length(settings.maxRequestBytes);
    http->set_read_timeout(settings.readTimeoutSeconds);
    http->set_write_timeout(settings.readTimeoutSeconds);
    // One request per connection: after a refused upload the unread rest of its body would
    // otherwise be read as the next request. The programs open a connection per request.
    http->set_keep_alive_max_count(1);
    http->set_pre_routing_handler([](const Request& req, Response& res) {
        tTrace = {std::chrono::steady_clock::now(), 0, false};
        // The library holds the request limit only against a Content-Length: a chunked
        // body would be read whole into memory. The programs always send a length.
        if (req.has_header("Transfer-Encoding")) {
            Refuse(res, 411, "Send the request body with a Content-Length.");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    http->set_logger([this](const Request& req, const Response& res) { LogRequest(req, res); });
    http->set_error_handler([](const Request&, Response& res) {
        if (res.body.empty() && !res.content_provider_)
            res.set_content(
                "The request was refused (status " + std::to_string(res.status) + ").\n",
                "text/plain; charset=utf-8");
    });
    http->set_exception_handler([this](const Request&, Response& res, std::exception_ptr ep) {
        std::string what = "unknown failure";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        Log("ERROR " + what);
        Refuse(res, 500, "The server could not complete the request.");
    });
    Routes();
}

// A path is decoded from the request line: keep its control characters out of the log,
// where a line break would make up a line.
std::string Printable(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    return text;
}

void SupportServer::Impl::LogRequest(const Request& req, const Response& res) {
    const std::uint64_t in = tTrace.streamed ? tTrace.bodyBytes : req.body.size();
    const std::uint64_t out = res.content_provider_ ? res.content_length_ : res.body.size();
    std::string duration = "-";
    if (tTrace.start) {
        const auto spent = std::chrono::steady_clock::now() - *tTrace.start;
        duration =
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(spent).count()) +
            "ms";
    }
    tTrace = {};
    // The path only: a query may hold a staff search for a person's name.
    Log(req.remote_addr + " " + req.method + " " + Printable(req.path) + " " +
        std::to_string(res.status) + " in=" + std::to_string(in) + " out=" + std::to_string(out) +
        " " + duration);
}

void SupportServer::Impl::Routes() {
    const std::string channel = kChannelPattern;
    http->Get(channel + "showconfig\\.php",
              [this](const Request& q, Response& r) { ShowConfig(q, r); });
    http->Post(channel + "logfilesubmitter\\.php",
               [this](const Request& q, Response& r, const httplib::ContentReader& reader) {
                   Upload(q, r, reader);
               });
    http->Post(channel + "pondrel\\.php", [this](const Request& q, Response& r) { Pondrel(q, r); });
    http->Get(channel + "downloads/([^/]+)",
              [this](const Request& q, Response& r) { Download(q, r); });

    const auto staff = [this](auto page) {
        return [this, page](const Request& q, Response& r) { Staff(q, r, page); };
    };
    http->Get("/staff/?", staff(&Impl::ReportList));
    http->Get("/staff/reports", staff(&Impl::ReportList));
    http->Get(R"(/staff/reports/(\d{1,15}))", staff(&Impl::ReportOne));
    http->Get(R"(/staff/reports/(\d{1,15})/files/(\d{1,6}))", staff(&Impl::ReportFile));
    http->Get("/staff/logins", staff(&Impl::LoginList));
    http->Get("/staff/login", [this](const Request& q, Response& r) {
        if (StaffOn())
            SignInForm(q, r);
        else
            Refuse(r, 404, "The staff pages are off: no staff password hash is set.");
    });
    http->Post("/staff/login", [this](const Request& q, Response& r) { SignIn(q, r); });
    http->Post("/staff/logout", [this](const Request& q, Response& r) { SignOut(q, r); });
}

void SupportServer::Impl::ShowConfig(const Request& req, Response& res) {
    const auto text = ReadSmallFile(ChannelFolder(req.matches[1]) / "config.ini", 1u << 20);
    if (!text || text->empty())
        return Refuse(res, 404, "No configuration is kept for this program folder.");
    res.set_content(*text, "text/plain; charset=utf-8");
}

void SupportServer::Impl::Upload(const Request& req, Response& res,
                                 const httplib::ContentReader& reader) {
    if (!req.is_multipart_form_data())
        return Refuse(res, 415, "An upload must be sent as multipart/form-data.");
    IncomingReport incoming(store.StagingRoot());
    tTrace.streamed = true;
    Refusal refusal;
    const bool complete = reader(
        [&](const httplib::MultipartFormData& part) {
            refusal = incoming.BeginPart(part.name, part.filename, part.content_type);
            return !refusal;
        },
        [&](const char* data, std::size_t size) {
            tTrace.bodyBytes += size;
            if (incoming.Append(data, size))
                return true;
            refusal = {500, "The server could not write the upload."};
            return false;
        });
    if (refusal)
        return Refuse(res, refusal.status, refusal.why);
    // The library has set 413 when the body went over the limit.
    if (!complete && res.status == 413)
        return Refuse(res, 413, "The upload is larger than this server accepts.");
    if (!complete)
        return Refuse(res, 400, "The upload is incomplete or not well-formed multipart.");
    StoreUpload(req, res, incoming);
}

void SupportServer::Impl::StoreUpload(const Request& req, Response& res, IncomingReport& incoming) {
    if (const Refusal refusal = incoming.Finish())
        return Refuse(res, refusal.status, refusal.why);
    Report report;
    report.received = UtcNow();
    report.channel = req.matches[1];
    report.clientAddress = req.remote_addr;
    report.userAgent = TextFromClient(req.get_header_value("User-Agent"));
    const AgentFields agent = ParseUserAgent(report.userAgent);
    if (agent.program == "Brevold") {
        report.programVersion = agent.version;
        report.computerName = agent.computer;
        report.clientTime = agent.time;
    }
    report.sender = incoming.Sender();
    report.description = incoming.Description();
    report.files = incoming.Files();
    report.folder = incoming.Folder().filename();
    const std::int64_t id = store.AddReport(report, incoming.Folder());
    incoming.Release();
    Log("stored report " + std::to_string(id) + " with " + std::to_string(report.files.size()) +
        " files in " + store.ReportFolder(report).string());
    res.set_content("null", "text/plain; charset=utf-8");
}

void SupportServer::Impl::Pondrel(const Request& req, Response& res) {
    if (!IsFormPost(req))
        return Refuse(res, 415, "A login registration must be a form post.");
    for (const char* field : kLoginFields) {
        if (!req.has_param(field))
            return Refuse(res, 400, std::string("The field \"") + field + "\" is missing.");
    }
    const auto field = [&](const char* name) { return TextFromClient(req.get_param_value(name)); };
    Login login{0,
                UtcNow(),
                req.matches[1],
                req.remote_addr,
                TextFromClient(req.get_header_value("User-Agent")),
                field("date"),
                field("time"),
                field("computername"),
                field("location"),
                field("user"),
                field("usertype")};
    store.AddLogin(login);
    res.set_content("OK\n", "text/plain; charset=utf-8");
}

void SupportServer::Impl::Download(const Request& req, Response& res) {
    const std::string name = req.matches[2];
    const fs::path path = ChannelFolder(req.matches[1]) / "downloads" / name;
    if (PlainFileName(name) != name || !ServeFile(res, path, "application/octet-stream"))
        return Refuse(res, 404, "No such download.");
}

void SupportServer::Impl::Staff(const Request& req, Response& res,
                                void (Impl::*page)(const Request&, Response&, const Session&)) {
    if (!StaffOn())
        return Refuse(res, 404, "The staff pages are off: no staff password hash is set.");
    StaffHeaders(res);
    const auto session = sessions.Find(CookieValue(req, kSessionCookie));
    if (!session) {
        res.set_redirect("/staff/login", 303);
        return;
    }
    (this->*page)(req, res, *session);
}

void SupportServer::Impl::SignInForm(const Request&, Response& res, std::string_view error) {
    // The form's token must come back with the matching cookie, so another site cannot
    // sign a browser in.
    const std::string token = RandomHex(32);
    res.set_header("Set-Cookie", Cookie(kSignInCookie, token));
    StaffHeaders(res);
    res.set_content(html::SignInPage(token, error), "text/html; charset=utf-8");
}

void SupportServer::Impl::SignIn(const Request& req, Response& res) {
    if (!StaffOn())
        return Refuse(res, 404, "The staff pages are off: no staff password hash is set.");
    const std::string token = CookieValue(req, kSignInCookie);
    if (!IsFormPost(req) || token.empty() || !SameSecret(token, req.get_param_value("csrf")))
        return Refuse(res, 403, "The sign-in form has expired. Open the sign-in page again.");
    if (!VerifyPassword(settings.staffPasswordHash, req.get_param_value("password"))) {
        Log("staff sign-in refused from " + req.remote_addr);
        SignInForm(req, res, "Wrong password.");
        res.status = 403;
        return;
    }
    std::string csrf;
    const std::string id = sessions.Create(csrf);
    res.set_header("Set-Cookie", Cookie(kSessionCookie, id));
    res.set_redirect("/staff/reports", 303);
    Log("staff signed in from " + req.remote_addr);
}

void SupportServer::Impl::SignOut(const Request& req, Response& res) {
    const std::string id = CookieValue(req, kSessionCookie);
    const auto session = sessions.Find(id);
    if (!session || !IsFormPost(req) || !SameSecret(session->csrf, req.get_param_value("csrf")))
        return Refuse(res, 403, "Sign-out refused: the form has expired.");
    sessions.Remove(id);
    res.set_header("Set-Cookie", Cookie(kSessionCookie, "", true));
    res.set_redirect("/staff/login", 303);
}

void SupportServer::Impl::ReportList(const Request& req, Response& res, const Session& s) {
    const std::string search = req.get_param_value("q");
    const int page = PageNumber(req);
    auto reports = store.Reports(search, kPageSize + 1, page * kPageSize);
    const bool more = reports.size() > kPageSize;
    reports.resize(std::min<std::size_t>(reports.size(), kPageSize));
    res.set_content(html::ReportsPage(reports, search, page, more, s.csrf),
                    "text/html; charset=utf-8");
}

void SupportServer::Impl::ReportOne(const Request& req, Response& res, const Session& s) {
    const auto report = store.FindReport(std::stoll(req.matches[1]));
    if (!report)
        return Refuse(res, 404, "No such report.");
    std::string diagnose;
    for (const StoredFile& f : report->files) {
        if (f.name.size() > 5 && f.name.ends_with(".json")) {
            diagnose = ReadSmallFile(store.ReportFolder(*report) / f.name, kMaxDiagnoseBytes)
                           .value_or(std::string());
            break;
        }
    }
    res.set_content(html::ReportPage(*report, diagnose, s.csrf), "text/html; charset=utf-8");
}

void SupportServer::Impl::ReportFile(const Request& req, Response& res, const Session&) {
    const auto report = store.FindReport(std::stoll(req.matches[1]));
    const std::size_t index = std::stoul(req.matches[2]);
    if (!report || index >= report->files.size())
        return Refuse(res, 404, "No such file.");
    const StoredFile& file = report->files[index];
    if (!ServeFile(res, store.ReportFolder(*report) / file.name, "application/octet-stream"))
        return Refuse(res, 404, "No such file.");
    // Always a download, never shown in the browser: the content came from outside.
    res.set_header("Content-Disposition", "attachment; filename=\"report-" +
                                              std::to_string(report->id) + "-" +
                                              std::to_string(index) + "\"; filename*=UTF-8''" +
                                              html::UrlEncode(file.name));
}

void SupportServer::Impl::LoginList(const Request& req, Response& res, const Session& s) {
    const int page = PageNumber(req);
    auto logins = store.Logins(kPageSize + 1, page * kPageSize);
    const bool more = logins.size() > kPageSize;
    logins.resize(std::min<std::size_t>(logins.size(), kPageSize));
    res.set_content(html::LoginsPage(logins, page, more, s.csrf), "text/html; charset=utf-8");
}

namespace {

// Before anything is opened or created.
Settings Checked(Settings settings) {
    CheckSettings(settings);
    if (!settings.staffPasswordHash.empty() && !LooksLikePasswordHash(settings.staffPasswordHash))
        throw SettingsError("staff-password-hash is not a hash made by --hash-password");
    return settings;
}

}  // namespace

SupportServer::SupportServer(Settings settings, std::ostream& log)
    : impl_(std::make_unique<Impl>(Checked(std::move(settings)), log)) {
    Impl& i = *impl_;
    if (!i.StaffOn())
        i.Log("staff pages are off: no staff-password-hash is set");
    for (const char* channel : kChannels) {
        fs::create_directories(i.ChannelFolder(channel) / "downloads");
        if (!fs::exists(i.ChannelFolder(channel) / "config.ini"))
            i.Log("no " + (i.ChannelFolder(channel) / "config.ini").string() +
                  ": showconfig.php answers 404 until it is written");
    }
    impl_->MakeHttp();
}

SupportServer::~SupportServer() = default;

int SupportServer::Bind() {
    const Settings& s = impl_->settings;
    const int port = s.port == 0 ? impl_->http->bind_to_any_port(s.host)
                                 : (impl_->http->bind_to_port(s.host, s.port) ? s.port : -1);
    if (port <= 0)
        throw std::runtime_error("cannot listen on " + s.host + ":" + std::to_string(s.port));
    impl_->port = port;
    return port;
}

std::string SupportServer::BaseUrl() const {
    const Settings& s = impl_->settings;
    const std::string host = s.host.find(':') != std::string::npos ? "[" + s.host + "]" : s.host;
    return (s.plainHttp ? "http://" : "https://") + host + ":" + std::to_string(impl_->port);
}

void SupportServer::Run() {
    // A client that goes away mid-answer must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    Impl& i = *impl_;
    {
        std::lock_guard guard(i.runLock);
        if (i.stopping)
            return;
        i.listening = true;
    }
    i.http->listen_after_bind();
    i.finished = true;
}

void SupportServer::Stop() {
    Impl& i = *impl_;
    {
        std::lock_guard guard(i.runLock);
        i.stopping = true;
        if (!i.listening)
            return;
    }
    // Run is about to listen or listens already; the library stops only a running loop.
    while (!i.http->is_running() && !i.finished)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    i.http->stop();
}

Store& SupportServer::Reports() {
    return impl_->store;
}

}  // namespace mv::server
