/*
 * Answers the server's requests for the student program, for login registrations and for the staff
 * pages, and ties the store, the sessions, the webhook and the index builder to the transport. For
 * a request, PlanFor first picks a queue and a way to take the body from the head alone; a
 * streamed upload then goes through UploadSink into StoreUpload, other requests go to Handle.
 * Uploads and handed-in files meet in StoreIndexed, which commits the report, its index and its
 * webhook notice together. Staff pages pass through Staff, which demands a session before it calls
 * the page's method. The parts live in one Impl whose member order sets how they are built and
 * torn down. SupportServer is a thin shell round it: construct, Bind, Run, Stop, then KeepNotices
 * or the destructor.
 */
#include "support_server.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "core/json.h"
#include "core/report_code.h"
#include "core/text.h"
#include "crypto.h"
#include "findings_index.h"
#include "hand_in.h"
#include "health.h"
#include "html.h"
#include "index_builder.h"
#include "insight.h"
#include "laptops_page.h"
#include "multipart.h"
#include "names.h"
#include "overview.h"
#include "password_checks.h"
#include "report_api.h"
#include "report_list.h"
#include "routes.h"
#include "school_time.h"
#include "sessions.h"
#include "throttle.h"
#include "transport.h"
#include "upload.h"
#include "url.h"
#include "webhook.h"

namespace mv::server {

namespace fs = std::filesystem;

namespace {

// The session cookie carries the id of a signed-in session; the sign-in cookie carries the token
// that the sign-in form must send back.
constexpr const char* kSessionCookie = "mv_staff";
constexpr const char* kSignInCookie = "mv_signin";
// Where a sign-in leads when no other page was asked for.
constexpr const char* kLandingPage = "/staff/laptops";
// Rows on one page of the login list. LoginList fetches one row more to learn whether a further
// page exists.
constexpr int kPageSize = 100;
// Forms (the sign-in, Pondrel's registration) are a few hundred bytes.
constexpr std::uint64_t kMaxFormBytes = 64 * 1024;

// Pondrel refuses a registration that lacks one of these, naming the first one missing.
const char* const kLoginFields[] = {"date", "time", "computername", "location", "user", "usertype"};

// Status and content type stay at Response's defaults; callers that send JSON or CSV set the type
// afterwards.
Response Text(std::string body) {
    Response res;
    res.body = std::move(body);
    return res;
}

Response Html(std::string body) {
    Response res;
    res.contentType = "text/html; charset=utf-8";
    res.body = std::move(body);
    return res;
}

// Status 303 makes the browser fetch the new page with GET, so reloading it does not send a form a
// second time.
Response Redirect(const std::string& where) {
    Response res;
    res.status = 303;
    res.headers.emplace_back("Location", where);
    return res;
}

// The text of a file of at most `limit` bytes; nullopt when there is no such file. One
// that is there but cannot be read, or is larger, throws with the system's reason: it is
// the server's fault, not a file that is not kept.
std::optional<std::string> ReadSmallFile(const fs::path& path, std::uintmax_t limit) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec == std::errc::no_such_file_or_directory)
        return std::nullopt;
    if (ec)
        throw std::runtime_error("cannot read " + path.string() + ": " + ec.message());
    // The size is checked before the file is opened, so a file over the limit is never taken into
    // memory.
    if (size > limit)
        throw std::runtime_error("cannot read " + path.string() + ": " + std::to_string(size) +
                                 " bytes, more than " + std::to_string(limit));
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A failed open leaves `in` failed and ends here. An empty file sets the fail bit on `text`,
    // not on `in`, so it comes back as an empty string.
    if (!in)
        throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
    return text.str();
}

// A file sent from disk with its length; nothing when it is no regular file. One the
// server cannot look at throws with the system's reason.
std::optional<Response> FileAnswer(const fs::path& path) {
    std::error_code ec;
    const bool regular = fs::is_regular_file(path, ec);
    // A missing path is an ordinary "no" and goes on to the nullopt below; a failure such as a
    // denied folder is raised instead of passing for a missing file.
    if (ec && ec != std::errc::no_such_file_or_directory)
        throw std::runtime_error("cannot open " + path.string() + ": " + ec.message());
    if (!regular)
        return std::nullopt;
    Response res;
    res.contentType = "application/octet-stream";
    res.file = path;
    res.fileSize = fs::file_size(path, ec);
    if (ec)
        throw std::runtime_error("cannot open " + path.string() + ": " + ec.message());
    return res;
}

// Without `remove` there is no Max-Age, so the browser keeps the cookie for its own session. With
// it, Cookie(kSessionCookie, "", true) gives "mv_staff=; Path=/staff; HttpOnly; Secure;
// SameSite=Strict; Max-Age=0". Name and path must equal those it was set with, or the browser
// keeps the old cookie.
std::string Cookie(std::string_view name, std::string_view value, bool remove = false) {
    return std::string(name) + "=" + std::string(value) +
           "; Path=/staff; HttpOnly; Secure; SameSite=Strict" + (remove ? "; Max-Age=0" : "");
}

// Pages count from 0. Text that is not one to six digits, such as "-1" or "2x", gives page 0. Six
// digits keep std::stoi from throwing and the offset within an int: 999999 * 100 is 99,999,900.
int PageNumber(const Request& req) {
    const std::string text = Param(ParseParams(req.query), "page");
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoi(text);
}

// Staff pages run no script, load nothing from elsewhere and are never framed or cached;
// over HTTPS the browser is told to come back over HTTPS only (the session cookie is
// Secure anyway), for the server's own name, not its subdomains.
void StaffHeaders(Response& res, bool https) {
    if (https)
        res.headers.emplace_back("Strict-Transport-Security", "max-age=31536000");
    res.headers.emplace_back("Cache-Control", "no-store");
    res.headers.emplace_back("Content-Security-Policy",
                             "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
                             "frame-ancestors 'none'");
    res.headers.emplace_back("X-Content-Type-Options", "nosniff");
    res.headers.emplace_back("Referrer-Policy", "no-referrer");
}

bool IsFormPost(const Request& req) {
    return StartsText(req.Header("Content-Type"), "application/x-www-form-urlencoded");
}

// The boundary follows the type in this header, so just the start is compared; PlanFor looks for
// the boundary separately.
bool IsMultipart(const Request& req) {
    return StartsText(req.Header("Content-Type"), "multipart/form-data");
}

// A path is decoded from the request line: keep its control characters out of the log,
// where a line break would make up a line.
std::string Printable(std::string text) {
    for (char& c : text) {
        // Without the cast, the bytes of a UTF-8 character would be negative where char is signed,
        // count as below 0x20 and turn into question marks. A line break becomes "?", so "a",
        // newline, "b" is logged as "a?b".
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    return text;
}

std::string BaseUrlOf(const Settings& s, int port) {
    const std::string host = s.host.find(':') != std::string::npos ? "[" + s.host + "]" : s.host;
    return (s.plainHttp ? "http://" : "https://") + host + ":" + std::to_string(port);
}

TransportLimits LimitsOf(const Settings& s) {
    TransportLimits l;
    l.headTimeout = std::chrono::seconds(s.headTimeoutSeconds);
    l.maxHeadBytes = static_cast<std::size_t>(s.maxHeadBytes);
    l.minBodyRate = s.minBodyRate;
    l.bodyRateWindow = std::chrono::seconds(s.bodyRateWindowSeconds);
    l.silence = std::chrono::seconds(s.readTimeoutSeconds);
    l.maxConnections = s.maxConnections;
    l.workThreads = s.threads;
    l.maxPerAddress = s.maxConnectionsPerAddress;
    l.newPerAddressPerSecond = s.newConnectionsPerAddress;
    l.trustedAddresses = s.trustedAddresses;
    l.bodyDeadlineRate = s.bodyDeadlineRate;
    l.bodyDeadlineFloor = std::chrono::seconds(s.bodyDeadlineFloorSeconds);
    l.staffThreads = s.staffThreads;
    // The program's stop ends the process at the grace time with the notices kept; the
    // transport's own grace is a moment longer, so it only backs that up.
    l.stopGrace = std::chrono::seconds(s.stopGraceSeconds) + std::chrono::seconds(1);
    return l;
}

}  // namespace

// The handler the transport calls, and the owner of the server's parts. Members are built in the
// order they are declared: settings comes first because later ones read it, and store comes before
// sessions and throttle, which may keep a pointer to it. They go in reverse, so indexer, webhook
// and transport end while the store and the log lock are still there. Moving a member changes both
// orders.
struct SupportServer::Impl : Handler {
    // The initializers read the member `settings`, not the parameter `s`, which has been moved
    // from by then.
    Impl(Settings s, std::ostream& logStream)
        : settings(std::move(s)),
          log(logStream),
          store(StoreConfigOf(settings)),
          throttle({std::chrono::seconds(settings.signInWindowSeconds),
                    settings.signInFailuresPerAddress, settings.signInFailuresOverall},
                   store.Shared() ? &store : nullptr) {}

    Settings settings;
    std::ostream& log;
    // Held for a whole line in Log, since requests, the webhook and the index builder write to the
    // same stream.
    std::mutex logLock;
    Store store;
    // With a shared store the sessions are kept in it, so a sign-in on one server holds on the
    // others; otherwise no store is passed.
    Sessions sessions{store.Shared() ? &store : nullptr};
    SignInThrottle throttle;
    PasswordChecks passwordChecks{settings.passwordChecks};
    // Made in SupportServer's constructor, not here, because it takes the finished Impl as its
    // handler.
    std::unique_ptr<Transport> transport;
    // 0 until Bind. Links in notices use it when no public address is set.
    int port = 0;
    // Stopped first (its notices kept in the store), before the store and the log go.
    std::unique_ptr<Webhook> webhook;
    // One set of rules for StoreIndexed, ReportJson and the index builder, so a report indexed at
    // its upload and one indexed later get the same treatment.
    IndexRules indexRules{kIndexVersion, settings.expectedTimeZone};
    // The staff pages' times and days.
    SchoolTime schoolTime = SchoolTime::Load(settings.timeZone);
    // Stopped before the store goes.
    std::unique_ptr<IndexBuilder> indexer;

    // Runs before the members are destroyed, so the webhook can still be stopped and its remaining
    // notices counted in the store. It does nothing after an earlier KeepNotices.
    ~Impl() { KeepNotices(); }

    NoticeOf NoticeFor(const Report& report, const StudentView& seen);
    DiagnoseDocument DocumentOf(const Report& report);
    void StartWebhook();
    void KeepNotices();
    // Set once the webhook has been stopped, so that a later call, the destructor's included,
    // neither stops it nor logs the count again.
    bool noticesKept = false;

    // std::endl flushes each line, so what was logged is out of the stream's buffer if the process
    // ends abruptly.
    void Log(const std::string& line) override {
        std::lock_guard guard(logLock);
        log << UtcNow() << " " << line << std::endl;
    }

    // The staff password hash is the switch: when it is empty, Staff, SignIn and the sign-in form
    // answer 404.
    bool StaffOn() const { return !settings.staffPasswordHash.empty(); }
    fs::path ChannelFolder(const std::string& channel) const { return settings.data / channel; }

    Plan PlanFor(const Request& req) override;
    Response Handle(Request& req) override;
    std::unique_ptr<BodySink> BeginStream(const Request& req) override;
    void RequestDone(const Request& req, int status, std::uint64_t in, std::uint64_t out,
                     std::chrono::milliseconds spent) override;

    using StaffPage = Response (Impl::*)(const Request&, const Route&, const Session&);
    static StaffPage StaffPageOf(Page page);
    Response ShowConfig(const std::string& channel);
    Response Health();
    HealthProbe health{store};
    Response Pondrel(const Request& req, const std::string& channel);
    Response Download(const std::string& channel, const std::string& name);
    Response Staff(const Request& req, const Route& route);
    Response SignInForm(std::string_view error = {}, std::string_view next = {});
    Response SignInFirst(const Request& req);
    Response SignIn(const Request& req);
    Response SignOut(const Request& req);
    Response ReportList(const Request& req, const Route&, const Session& s);
    Response ReportListApi(const Request& req, const Route&, const Session&);
    Response ReportOne(const Request& req, const Route& route, const Session& s);
    Response ReportFile(const Request& req, const Route& route, const Session& s);
    Response LoginList(const Request& req, const Route&, const Session& s);
    Overview OverviewOf(const Request& req);
    Response OverviewHtml(const Request& req, const Route&, const Session& s);
    Response LaptopsNowHtml(const Request& req, const Route&, const Session& s);
    Response OverviewCsvFile(const Request& req, const Route&, const Session&);
    Response OverviewJsonFile(const Request& req, const Route&, const Session&);
    Response ReportJson(const Request& req, const Route& route, const Session&);
    Response AddHandedIn(const Request& req, const Route&, const Session& s);
    Response StoreUpload(const Request& req, IncomingReport& incoming);
    // Stores a report with its index and its webhook notice, once per report code: its id,
    // and whether it was stored now (not found stored already). `kind` names it in the log.
    std::pair<std::int64_t, bool> StoreIndexed(Report& report, IncomingReport& incoming,
                                               const std::string& kind);
    Response AnswerRepeatedReport(const Report& report, std::int64_t id);
};

// An upload on its way in: the multipart body parsed as it arrives, each part written to
// the staging folder.
class UploadSink : public BodySink {
  public:
    // The parser calls these two functions from inside Feed. Returning false stops it, and
    // refusal_ then holds the reason. Both capture `this`, so the sink must stay at one address
    // while it is in use.
    UploadSink(SupportServer::Impl& server, const Request& request, const std::string& boundary)
        : server_(server),
          request_(request),
          incoming_(server.store.StagingRoot()),
          parser_(
              boundary,
              [this](const PartHead& part) {
                  refusal_ = incoming_.BeginPart(part.field, part.fileName, part.contentType);
                  return !refusal_;
              },
              [this](std::string_view data) {
                  // Counts the content of the parts, not the boundaries and part headers around
                  // it.
                  bytesIn_ += data.size();
                  if (incoming_.Append(data.data(), data.size()))
                      return true;
                  // A write that fails here is the server's trouble, hence a 500 and not a 4xx
                  // that blames the upload.
                  refusal_ = {500, "The server could not write the upload."};
                  return false;
              }) {}

    bool Write(std::string_view data) override {
        if (parser_.Feed(data))
            return true;
        // A reason left by one of the callbacks is the real cause and is kept. Only when neither
        // set one did the parser itself stumble over the body.
        if (!refusal_)
            refusal_ = {400, "The upload is not well-formed multipart: " + parser_.Error()};
        return false;
    }
    Response Refused() override { return Refuse(refusal_.status, refusal_.why); }
    Response Finish() override {
        // A body can end between parts without an error from Feed. Unless the closing boundary was
        // seen, nothing is stored, or a cut-off upload would count as a whole report.
        if (!parser_.Done())
            return Refuse(400, "The upload is incomplete or not well-formed multipart.");
        return server_.StoreUpload(request_, incoming_);
    }
    std::uint64_t BytesIn() const override { return bytesIn_; }

  private:
    SupportServer::Impl& server_;
    // A copy, so that Finish can use the path, the address and the headers without depending on
    // how long the caller keeps its request.
    Request request_;
    // Holds the staging folder and what was read from the parts. StoreIndexed releases it once the
    // store has moved the folder into place.
    IncomingReport incoming_;
    Refusal refusal_;
    MultipartParser parser_;
    std::uint64_t bytesIn_ = 0;
};

// Decides from the method, the path and the headers alone, before the body is read. Requests that
// match no queue below keep Plan's default one.
Handler::Plan SupportServer::Impl::PlanFor(const Request& req) {
    const Route route = RouteOf(req.method, req.path);
    Plan plan;
    // Staff pages, exports and sign-ins wait on the database or the password hash: they
    // run apart from students' requests.
    if (route.Staff())
        plan.queue = Queue::Staff;
    else if (route.page == Page::ShowConfig || route.page == Page::Download ||
             route.page == Page::Health)
        plan.queue = Queue::Files;
    if (req.method != "POST")
        return plan;
    // A POST starts as a small form read whole. An upload is then switched to streaming with its
    // own limit, and a hand-in by signed-in staff gets the zip's limit plus the form allowance,
    // which leaves room for the other fields and the multipart framing.
    plan.body = Body::Whole;
    plan.limit = kMaxFormBytes;
    if (route.page == Page::Upload) {
        // Refused before the body is read: Handle answers.
        if (!IsMultipart(req) || !MultipartParser::BoundaryOf(req.Header("Content-Type")))
            return {Body::None, 0, plan.queue};
        // Chosen only after a boundary was found. BeginStream relies on that when it takes the
        // boundary without checking for it.
        plan.body = Body::Stream;
        plan.limit = settings.maxRequestBytes;
    }
    // A report file is read whole, but only for signed-in staff: anyone else stays at
    // the forms' limit (and is sent to the sign-in page).
    if (route.page == Page::ReportAdd &&
        sessions.Find(CookieValue(req.Header("Cookie"), kSessionCookie)))
        plan.limit = HandInLimits{}.zipBytes + kMaxFormBytes;
    return plan;
}

std::unique_ptr<BodySink> SupportServer::Impl::BeginStream(const Request& req) {
    return std::make_unique<UploadSink>(*this, req,
                                        *MultipartParser::BoundaryOf(req.Header("Content-Type")));
}

// Writes one line per request: the client's address, then for example "GET /staff/laptops 200 in=0
// out=5120 12ms". The method comes from the client as well, so it goes through Printable like the
// path.
void SupportServer::Impl::RequestDone(const Request& req, int status, std::uint64_t in,
                                      std::uint64_t out, std::chrono::milliseconds spent) {
    // The path only: a query may hold a staff search for a person's name.
    Log(req.remoteAddress + " " + Printable(req.method) + " " + Printable(req.path) + " " +
        std::to_string(status) + " in=" + std::to_string(in) + " out=" + std::to_string(out) + " " +
        std::to_string(spent.count()) + "ms");
}

// Answers what was not streamed. Each public page has a case of its own; the rest falls to Staff.
Response SupportServer::Impl::Handle(Request& req) {
    const Route route = RouteOf(req.method, req.path);
    switch (route.page) {
        case Page::None:
            break;
        case Page::ShowConfig:
            return ShowConfig(std::string(route.channel));
        case Page::Health:
            return Health();
        case Page::Download:
            return Download(std::string(route.channel), std::string(route.name));
        case Page::Upload:
            // An upload gets here when PlanFor turned its body down, so one of two things is
            // wrong: the type is not multipart, or, if it is, the boundary is missing.
            if (!IsMultipart(req))
                return Refuse(415, "An upload must be sent as multipart/form-data.");
            return Refuse(400, "The upload names no usable multipart boundary.");
        case Page::Pondrel:
            return Pondrel(req, std::string(route.channel));
        case Page::SignInForm:
            if (!StaffOn())
                return Refuse(404, "The staff pages are off: no staff password hash is set.");
            return SignInForm({}, Param(ParseParams(req.query), "next"));
        case Page::SignIn:
            return SignIn(req);
        // Goes round Staff, so SignOut checks the session itself and adds the staff headers
        // itself.
        case Page::SignOut:
            return SignOut(req);
        // A page without a case above lands behind the sign-in by default. One newly added to Page
        // thus stays closed to the public, and answers 404 until StaffPageOf knows it.
        default:
            return Staff(req, route);
    }
    return Refuse(404, "Not found.");
}

// 200 while the store answers; 503 with the reason when it does not, within a few seconds
// even when the database hangs.
Response SupportServer::Impl::Health() {
    Response res;
    res.headers.emplace_back("Cache-Control", "no-store");
    if (const auto problem = health.Problem()) {
        // Refuse makes a new response and drops the header added above, so it is added again;
        // otherwise a cache might go on serving an old failure.
        res = Refuse(503, "The store does not answer: " + *problem);
        res.headers.emplace_back("Cache-Control", "no-store");
        return res;
    }
    res.body = "ok\n";
    return res;
}

Response SupportServer::Impl::ShowConfig(const std::string& channel) {
    // Read afresh for each request, so a changed config.ini counts at once, without a restart.
    // Above 1 MiB (1 << 20 bytes) ReadSmallFile throws. An empty file is answered like a missing
    // one.
    const auto text = ReadSmallFile(ChannelFolder(channel) / "config.ini", 1u << 20);
    if (!text || text->empty())
        return Refuse(404, "No configuration is kept for this program folder.");
    return Text(*text);
}

// Turns a fully received upload into a Report: the server supplies the time and the address, the
// path the channel, the User-Agent the program's details, and the parts the rest.
Response SupportServer::Impl::StoreUpload(const Request& req, IncomingReport& incoming) {
    // Comes before the fields and files are read below, so nothing of a refused upload reaches the
    // store.
    if (const Refusal refusal = incoming.Finish())
        return Refuse(refusal.status, refusal.why);
    Report report;
    report.received = UtcNow();
    report.channel = std::string(RouteOf(req.method, req.path).channel);
    report.clientAddress = req.remoteAddress;
    report.userAgent = TextFromClient(req.Header("User-Agent"));
    const AgentFields agent = ParseUserAgent(report.userAgent);
    // For another client these three fields stay empty, and the stored User-Agent alone tells what
    // sent the report.
    if (agent.program == "Brevold") {
        report.programVersion = agent.version;
        report.computerName = agent.computer;
        report.clientTime = agent.time;
    }
    report.sender = incoming.Sender();
    report.description = incoming.Description();
    report.files = incoming.Files();
    // Just the last part of the staging path: the report's folder is named relative to the reports
    // folder, not to where the upload was staged.
    report.folder = incoming.Folder().filename();
    report.reportCode = incoming.ReportCode();
    const auto [id, stored] = StoreIndexed(report, incoming, "report");
    if (!stored)
        return AnswerRepeatedReport(report, id);
    // The same body AnswerRepeatedReport sends, so the program cannot tell a first arrival from a
    // repeated one and need not try again.
    return Text("null");
}

// The shared end of StoreUpload and AddHandedIn. The diagnose document has to be read before
// AddReport, which moves the staging folder away.
std::pair<std::int64_t, bool> SupportServer::Impl::StoreIndexed(Report& report,
                                                                IncomingReport& incoming,
                                                                const std::string& kind) {
    // The rules run once, now; the index and the notice are stored with the report.
    const StudentView seen = ViewOfReport(
        report, ReadDiagnoseDocument(incoming.Folder(), report.files), settings.expectedTimeZone);
    const IndexedReport index = IndexOf(seen, indexRules);
    bool stored = false;
    // AddReport takes its own copy of the report. The notice's function refers to this `report`
    // and `seen`, and both live until the call has returned.
    const std::int64_t id =
        store.AddReport(report, incoming.Folder(), &stored, &index, NoticeFor(report, seen));
    // Returns before Release: the store did not move the staged folder, so it still belongs to
    // `incoming`.
    if (!stored)
        return {id, false};
    // The folder is now the store's. `incoming` must let go of it before it is destroyed.
    incoming.Release();
    report.id = id;
    Log("stored " + kind + " " + std::to_string(id) +
        (report.handedIn ? " (" + report.reportCode + ")" : std::string()) + " with " +
        std::to_string(report.files.size()) + " files in " + store.PlaceOf(report));
    // Called after the commit, so the sender it wakes can find the notice in the store. The
    // pointer is set even when the webhook is off, see StartWebhook.
    webhook->Wake();
    return {id, true};
}

// A report file a student handed in (the program could not reach the server), added by
// staff: stored as an upload would be, once per report code, marked handed in.
Response SupportServer::Impl::AddHandedIn(const Request& req, const Route&, const Session& s) {
    const HandInForm form = ReadHandInForm(req.Header("Content-Type"), req.body);
    // Checked before form.refusal and before the zip is opened, so a post without the session's
    // token gets neither a log line nor a look into its file.
    if (!SameSecret(s.csrf, form.csrf))
        return Refuse(403, "The form has expired. Open the report list again.");
    // Shows the refusal as a staff page with the file's name, not as bare text, and still sends
    // the refusal's own status. The same reason goes to the log.
    const auto refused = [&](const Refusal& r) {
        Log("handed-in report " + Printable(form.fileName) + " refused: " + r.why);
        Response res = Html(html::HandInRefusedPage(form.fileName, r.why, s.csrf));
        res.status = r.status;
        return res;
    };
    if (form.refusal)
        return refused(form.refusal);
    IncomingReport incoming(store.StagingRoot());
    ReportCopyFacts facts;
    if (const Refusal r = ReadHandInZip(form.zip, incoming, facts))
        return refused(r);
    Report report = HandedInReport(incoming, facts);
    // The time staff added the file, not the time the student's program made it.
    report.received = UtcNow();
    // Handed-in reports are filed under the first program folder.
    report.channel = kChannels[0];
    const auto [id, stored] = StoreIndexed(report, incoming, "handed-in report");
    if (!stored) {
        Log("handed-in report " + report.reportCode + " is here already as report " +
            std::to_string(id));
        return Html(html::HandInKnownPage(report.reportCode, id, s.csrf));
    }
    return Redirect("/staff/reports/" + std::to_string(id));
}

// The answer to the first try of this report was lost; the program tries again, and is
// told that the report arrived. Nothing new is stored.
Response SupportServer::Impl::AnswerRepeatedReport(const Report& report, std::int64_t id) {
    Log("report " + report.reportCode + " arrived again; kept as report " + std::to_string(id));
    return Text("null");
}

Response SupportServer::Impl::Pondrel(const Request& req, const std::string& channel) {
    // Checked before the body is parsed, since ParseParams expects form encoding.
    if (!IsFormPost(req))
        return Refuse(415, "A login registration must be a form post.");
    const auto form = ParseParams(req.body);
    for (const char* field : kLoginFields) {
        if (!HasParam(form, field))
            return Refuse(400, std::string("The field \"") + field + "\" is missing.");
    }
    const auto field = [&](const char* name) { return TextFromClient(Param(form, name)); };
    // Filled by position, so the values must stand in the order Login declares its members. Ten of
    // them are strings, and two swapped ones would compile unnoticed. The id is 0 because the row
    // has none before it is stored; date and time are the client's own, next to the server's
    // UtcNow.
    Login login{0,
                UtcNow(),
                channel,
                req.remoteAddress,
                TextFromClient(req.Header("User-Agent")),
                field("date"),
                field("time"),
                field("computername"),
                field("location"),
                field("user"),
                field("usertype")};
    store.AddLogin(login);
    return Text("OK\n");
}

Response SupportServer::Impl::Download(const std::string& channel, const std::string& name) {
    // A name that PlainFileName would change is refused, not corrected, so the name joined to the
    // downloads folder is exactly the one asked for.
    if (PlainFileName(name) != name)
        return Refuse(404, "No such download.");
    auto file = FileAnswer(ChannelFolder(channel) / "downloads" / name);
    return file ? std::move(*file) : Refuse(404, "No such download.");
}

// Gives the method that makes a staff page, or null for pages that Handle answers itself and for
// unknown ones. A new staff page needs a case here, or Staff answers 404.
SupportServer::Impl::StaffPage SupportServer::Impl::StaffPageOf(Page page) {
    switch (page) {
        case Page::ReportList:
            return &Impl::ReportList;
        case Page::ReportOne:
            return &Impl::ReportOne;
        case Page::ReportFile:
            return &Impl::ReportFile;
        case Page::ReportJson:
            return &Impl::ReportJson;
        case Page::ReportListJson:
            return &Impl::ReportListApi;
        case Page::Logins:
            return &Impl::LoginList;
        case Page::Overview:
            return &Impl::OverviewHtml;
        case Page::OverviewCsv:
            return &Impl::OverviewCsvFile;
        case Page::OverviewJson:
            return &Impl::OverviewJsonFile;
        case Page::LaptopsNow:
            return &Impl::LaptopsNowHtml;
        case Page::ReportAdd:
            return &Impl::AddHandedIn;
        default:
            return nullptr;
    }
}

// The gate before the staff pages: first whether they are on, then whether the page exists, then
// the session. Past that point the result gets the staff headers, be it a page, a refusal or the
// redirect to the sign-in. Exceptions other than the two caught here go on to the caller.
Response SupportServer::Impl::Staff(const Request& req, const Route& route) {
    if (!StaffOn())
        return Refuse(404, "The staff pages are off: no staff password hash is set.");
    const StaffPage page = StaffPageOf(route.page);
    if (page == nullptr)
        return Refuse(404, "Not found.");
    const auto session = sessions.Find(CookieValue(req.Header("Cookie"), kSessionCookie));
    Response res;
    try {
        res = session ? (this->*page)(req, route, *session) : SignInFirst(req);
    } catch (const BadParameter& e) {
        res = Refuse(400, e.what());
    } catch (const OverviewTooSlow&) {
        // A worker is not held for ever: staff try a shorter period or a quieter moment.
        const std::string budget = std::to_string(settings.staffPageBudgetSeconds);
        res = Refuse(503, "This page took longer than " + budget +
                              " s to make and was stopped. Choose a shorter period, or try "
                              "again when the server is less busy.");
    }
    StaffHeaders(res, !settings.plainHttp);
    return res;
}

// The sign-in page, leading back to the page that was asked for once signed in.
Response SupportServer::Impl::SignInFirst(const Request& req) {
    // A redirect comes back as a GET, which cannot repeat a form that was posted, so after a POST
    // no page is remembered. The path is encoded because it can hold a query of its own.
    const std::string next = req.method == "POST" ? "" : ReturnPathAfterSignIn(req.target);
    return Redirect(next.empty() ? "/staff/login" : "/staff/login?next=" + UrlEncode(next));
}

// Also used by SignIn to show an error, with a new token each time. The staff headers are added
// here, so a caller changes just the status and what is special to its case.
Response SupportServer::Impl::SignInForm(std::string_view error, std::string_view next) {
    // The form's token must come back with the matching cookie, so another site cannot
    // sign a browser in.
    const std::string token = RandomHex(32);
    // `next` comes from the query or the form, so from outside, and goes through
    // ReturnPathAfterSignIn again before it is put in the page.
    Response res = Html(html::SignInPage(token, error, ReturnPathAfterSignIn(next)));
    res.headers.emplace_back("Set-Cookie", Cookie(kSignInCookie, token));
    StaffHeaders(res, !settings.plainHttp);
    return res;
}

// The order matters: the form's token first, then the throttle, then the password, which costs the
// most work. The session is created last.
Response SupportServer::Impl::SignIn(const Request& req) {
    if (!StaffOn())
        return Refuse(404, "The staff pages are off: no staff password hash is set.");
    const auto form = ParseParams(req.body);
    const std::string token = CookieValue(req.Header("Cookie"), kSignInCookie);
    // An empty token has to fail on its own: with neither cookie nor field, the comparison would
    // be between two empty texts.
    if (!IsFormPost(req) || token.empty() || !SameSecret(token, Param(form, "csrf")))
        return Refuse(403, "The sign-in form has expired. Open the sign-in page again.");
    const std::string& from = req.remoteAddress;
    // The attempt takes its place before the check, so attempts at once are counted.
    const auto attempt = throttle.Reserve(from, SignInThrottle::Clock::now());
    // A throttled attempt ends here, before its password is looked at, so a right password is
    // turned away as well until the wait is over.
    if (attempt.wait.count() > 0) {
        const std::string wait = std::to_string(attempt.wait.count());
        Log("staff sign-in throttled from " + from + ": retry in " + wait + " s");
        Response res = SignInForm("Too many failed sign-ins. Try again in " + wait + " seconds.",
                                  Param(form, "next"));
        res.status = 429;
        res.headers.emplace_back("Retry-After", wait);
        return res;
    }
    // Nothing is called for a wrong password: the place taken by Reserve stays taken and counts as
    // the failure. Only Succeeded below settles it otherwise.
    if (!passwordChecks.Verify(settings.staffPasswordHash, Param(form, "password"))) {
        Log("staff sign-in refused from " + from + " (" + std::to_string(attempt.failures) +
            " failures in the last " + std::to_string(settings.signInWindowSeconds) + " s)");
        Response res = SignInForm("Wrong password.", Param(form, "next"));
        res.status = 403;
        return res;
    }
    throttle.Succeeded(from, attempt);
    // Create fills this in, but it is not needed here: the pages take the form token from the
    // session that Staff finds.
    std::string csrf;
    const std::string id = sessions.Create(csrf);
    // The hidden field can be altered in the browser, so the path is checked again before it goes
    // into the Location header.
    const std::string next = ReturnPathAfterSignIn(Param(form, "next"));
    Response res = Redirect(next.empty() ? std::string(kLandingPage) : next);
    res.headers.emplace_back("Set-Cookie", Cookie(kSessionCookie, id));
    StaffHeaders(res, !settings.plainHttp);
    Log("staff signed in from " + from);
    return res;
}

Response SupportServer::Impl::SignOut(const Request& req) {
    const std::string id = CookieValue(req.Header("Cookie"), kSessionCookie);
    const auto session = sessions.Find(id);
    // The form must carry the session's own token, so a page elsewhere cannot sign staff out.
    // Without a session there is nothing to compare, and the answer is the same.
    if (!session || !IsFormPost(req) ||
        !SameSecret(session->csrf, Param(ParseParams(req.body), "csrf")))
        return Refuse(403, "Sign-out refused: the form has expired.");
    // Removed on the server first: a copy of the cookie then opens nothing, even if the browser
    // ignores the removal below.
    sessions.Remove(id);
    Response res = Redirect("/staff/login");
    res.headers.emplace_back("Set-Cookie", Cookie(kSessionCookie, "", true));
    StaffHeaders(res, !settings.plainHttp);
    return res;
}

Response SupportServer::Impl::ReportList(const Request& req, const Route&, const Session& s) {
    const ReportListQuery query = ReportListQueryOf(ParseParams(req.query));
    // One page of the list: not held to the overview's budget.
    const auto list = MakeReportList(store, query, UtcNow(), schoolTime);
    return Html(ReportListPage(list, query, s.csrf, schoolTime));
}

// The list for programs: a parameter that cannot be read is answered 400 with the reason.
Response SupportServer::Impl::ReportListApi(const Request& req, const Route&, const Session&) {
    const Params params = ParseParams(req.query);
    // Text in the query but no parameters means that it could not be parsed. Passed on, it would
    // look like a list without filters and return reports nobody asked for.
    if (params.empty() && !req.query.empty())
        return Refuse(400, "The query is not well-formed (a bad percent escape).");
    if (const auto problem = ReportListParamsProblem(params))
        return Refuse(400, *problem);
    const auto list = MakeReportList(store, ReportListQueryOf(params), UtcNow(), schoolTime);
    Response res = Text(ReportListJson(list, schoolTime));
    res.contentType = "application/json";
    return res;
}

Response SupportServer::Impl::ReportOne(const Request&, const Route& route, const Session& s) {
    const auto report = store.FindReport(route.report);
    if (!report)
        return Refuse(404, "No such report.");
    DiagnoseDocument document = DocumentOf(*report);
    // Must come before the document's text is moved into `diagnose` below, since the rules read
    // that text.
    const StudentView seen = ViewOfReport(*report, document, settings.expectedTimeZone);
    html::DiagnoseSource diagnose;
    // Without a diagnose document `diagnose` stays empty. The index is the file's position in the
    // report, the same number ReportFile takes from the path.
    if (document.index) {
        diagnose.link = "/staff/reports/" + std::to_string(report->id) + "/files/" +
                        std::to_string(*document.index);
        diagnose.size = document.size;
        diagnose.text = std::move(document.text);
    }
    return Html(html::ReportPage(*report, diagnose, seen, s.csrf, schoolTime));
}

// An unreadable document is logged and still returned, so the page or the JSON is made from the
// rest of the report.
DiagnoseDocument SupportServer::Impl::DocumentOf(const Report& report) {
    DiagnoseDocument document = ReadDiagnoseDocument(store.ReportFolder(report), report.files);
    if (!document.unreadable.empty())
        Log("ERROR report " + std::to_string(report.id) + ": cannot read its diagnose document " +
            report.files[*document.index].name + ": " + document.unreadable);
    return document;
}

// Files are asked for by their position in the report, never by name, so the name in the path on
// disk comes from the store. With view=1 a text file is shown within a page; otherwise the file is
// sent as a download.
Response SupportServer::Impl::ReportFile(const Request& req, const Route& route, const Session& s) {
    const auto report = store.FindReport(route.report);
    const std::size_t index = route.file;
    if (!report || index >= report->files.size())
        return Refuse(404, "No such file.");
    const StoredFile& file = report->files[index];
    if (Param(ParseParams(req.query), "view") == "1") {
        if (!html::IsReadableTextFile(file.name))
            return Refuse(415,
                          "Only text files (.log, .txt, .json) can be read in the browser; "
                          "download this one.");
        const fs::path path = store.ReportFolder(*report) / file.name;
        std::ifstream in(path, std::ios::binary);
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(path, ec);
        if (!in || ec) {
            // The cause goes to the log alone; staff see the same 404 as for a file that does not
            // exist.
            Log("ERROR report " + std::to_string(report->id) + " file " + std::to_string(index) +
                " cannot be read: " + (ec ? ec.message() : std::string("not opened")));
            return Refuse(404, "No such file.");
        }
        // Reads no more than the limit. If the limit were 40 and the file 100 bytes, 40 are read;
        // a last line break at 33 is past half of 40 and cuts the text to 34 bytes, while one at
        // 12 would lose too much, so the 40 stay.
        std::string text(
            static_cast<std::size_t>(std::min<std::uintmax_t>(size, html::kMaxShownFileBytes)),
            '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        // If the file became shorter since its size was taken, the rest of the buffer would be
        // zero bytes; this drops them.
        text.resize(static_cast<std::size_t>(in.gcount()));
        // Cut at a line's end where one is near, so no character is split in two.
        if (text.size() < size)
            if (const std::size_t end = text.rfind('\n');
                end != std::string::npos && end > text.size() / 2)
                text.resize(end + 1);
        // The file's full size goes along with the text, which may have been cut to less.
        return Html(html::FileTextPage(*report, index, TextFromClient(text), size, s.csrf));
    }
    // The plain filename below is built from numbers, so the first file of report 12 is
    // "report-12-0" and a quote in the real name cannot break the header. The real name follows
    // percent-encoded in filename*, which browsers prefer.
    auto res = FileAnswer(store.ReportFolder(*report) / file.name);
    if (!res)
        return Refuse(404, "No such file.");
    // Always a download, never shown in the browser: the content came from outside.
    res->headers.emplace_back("Content-Disposition",
                              "attachment; filename=\"report-" + std::to_string(report->id) + "-" +
                                  std::to_string(index) + "\"; filename*=UTF-8''" +
                                  UrlEncode(file.name));
    return std::move(*res);
}

Response SupportServer::Impl::LoginList(const Request& req, const Route&, const Session& s) {
    const int page = PageNumber(req);
    // Page 2 asks for 101 rows from offset 200. If 101 come back there is a further page, and the
    // extra row is cut off before the page is made.
    auto logins = store.Logins(kPageSize + 1, page * kPageSize);
    const bool more = logins.size() > kPageSize;
    logins.resize(std::min<std::size_t>(logins.size(), kPageSize));
    return Html(html::LoginsPage(logins, page, more, s.csrf, schoolTime));
}

// The report's summary: what staff need to decide whether to open its page. Nothing
// while the webhook is off.
NoticeOf SupportServer::Impl::NoticeFor(const Report& report, const StudentView& seen) {
    // An empty function tells AddReport to store the report without a notice.
    if (!webhook->On())
        return {};
    const std::string base =
        settings.publicUrl.empty() ? BaseUrlOf(settings, port) : settings.publicUrl;
    // A function, not finished text, because the report's number is known only while it is being
    // stored. It holds references to `report` and `seen`, so it must be called while both exist;
    // `base` is copied, as it is local here.
    return [&report, &seen, base](std::int64_t id) {
        json::Value findings = json::Value::array();
        for (const SeenRow& row : seen.rows)
            findings.push(json::Value::object().add("page", row.page).add("text", row.text));
        // "folder" carries the program folder (report.channel), not the folder that holds the
        // report's files.
        return json::serialize(json::Value::object()
                                   .add("report", id)
                                   .add("received", report.received)
                                   .add("folder", report.channel)
                                   .add("computer", report.computerName)
                                   .add("programVersion", report.programVersion)
                                   .add("page", base + "/staff/reports/" + std::to_string(id))
                                   .add("problem", seen.problem)
                                   .add("findings", std::move(findings)));
    };
}

// The notices a stop left waiting are sent first, in their order.
void SupportServer::Impl::StartWebhook() {
    if (!settings.webhook.empty()) {
        // Counted before the sender is made, which could otherwise have delivered some already.
        if (const std::int64_t kept = store.WaitingNotices(); kept > 0)
            Log("webhook: " + std::to_string(kept) + " notices kept at the last stop are sent now");
    }
    // Made even without an address, so the rest of the code can call On, Wake and Stop without
    // testing the pointer.
    webhook = std::make_unique<Webhook>(settings.webhook,
                                        std::chrono::seconds(settings.webhookTimeoutSeconds), store,
                                        [this](const std::string& line) { Log(line); });
}

// Ends the webhook's sending; what it did not deliver waits in the store for the next
// start.
void SupportServer::Impl::KeepNotices() {
    // The pointer is still null when construction failed before StartWebhook, and the destructor
    // then comes through here too.
    if (!webhook || noticesKept)
        return;
    // Stopped before the count below, so no delivery changes the number meanwhile.
    webhook->Stop();
    noticesKept = true;
    if (!webhook->On())
        return;
    // Also called from the destructor, where an exception that got out would end the process; a
    // failed count is therefore logged.
    try {
        if (const std::int64_t left = store.WaitingNotices(); left > 0)
            Log("webhook: " + std::to_string(left) +
                " notices not sent yet are kept to send after the next start");
    } catch (const std::exception& e) {
        Log(std::string("ERROR webhook: cannot count the notices not sent yet: ") + e.what());
    }
}

// The period asked for, today (the school's day) by default; a period given backwards is turned
// round.
Overview SupportServer::Impl::OverviewOf(const Request& req) {
    const auto params = ParseParams(req.query);
    // The first ten characters are the date. The conversion comes first because the day can
    // differ: 23:30 UTC is already tomorrow in a zone one hour ahead.
    const std::string today = schoolTime.FromUtc(UtcNow()).substr(0, 10);
    std::string from = Param(params, "from"), to = Param(params, "to");
    // A date that is given must be one: a typing slip is not taken for today.
    for (const auto& [name, value] : {std::pair("from", from), std::pair("to", to)}) {
        if (!value.empty() && !IsRealDate(value))
            throw BadParameter(std::string(name) + " must be a date, yyyy-mm-dd (it was \"" +
                               value + "\").");
    }
    // With just `from` given the period runs up to today, or is that one day if it lies in the
    // future. With just `to` given in the past, `from` becomes today and the swap below turns the
    // two round, so it runs from that day up to today.
    if (from.empty())
        from = today;
    if (to.empty())
        to = std::max(from, today);
    // Dates written yyyy-mm-dd sort as text in the order of time, so comparing the strings is
    // enough.
    if (to < from)
        std::swap(from, to);
    // The budget is counted from here. An OverviewTooSlow raised on the way becomes a 503 in
    // Staff.
    Overview overview = MakeOverview(
        store, from, to,
        std::chrono::steady_clock::now() + std::chrono::seconds(settings.staffPageBudgetSeconds),
        schoolTime);
    // How many reports the index builder still has before it, passed along with the figures.
    overview.unindexed = indexer->Pending();
    return overview;
}

Response SupportServer::Impl::OverviewHtml(const Request& req, const Route&, const Session& s) {
    return Html(html::OverviewPage(OverviewOf(req), s.csrf));
}

Response SupportServer::Impl::LaptopsNowHtml(const Request& req, const Route&, const Session& s) {
    const LaptopsQuery query = LaptopsQueryOf(ParseParams(req.query));
    LaptopsNow laptops = MakeLaptopsNow(
        store, query, UtcNow(),
        std::chrono::steady_clock::now() + std::chrono::seconds(settings.staffPageBudgetSeconds),
        schoolTime);
    return Html(LaptopsPage(laptops, query, s.csrf, schoolTime));
}

Response SupportServer::Impl::OverviewCsvFile(const Request& req, const Route&, const Session&) {
    const Overview o = OverviewOf(req);
    Response res = Text(OverviewCsv(o));
    res.contentType = "text/csv; charset=utf-8";
    // The dates are those of the finished overview, checked and in order, so they fit a file name
    // and a header as they are.
    res.headers.emplace_back("Content-Disposition",
                             "attachment; filename=\"overview-" + o.from + "-" + o.to + ".csv\"");
    return res;
}

Response SupportServer::Impl::OverviewJsonFile(const Request& req, const Route&, const Session&) {
    Response res = Text(OverviewJson(OverviewOf(req)));
    res.contentType = "application/json";
    return res;
}

Response SupportServer::Impl::ReportJson(const Request&, const Route& route, const Session&) {
    const auto report = store.FindReport(route.report);
    if (!report)
        return Refuse(404, "No such report.");
    // Worked out anew from the report and its document, not taken from the stored index.
    const StudentView seen = ViewOfReport(*report, DocumentOf(*report), settings.expectedTimeZone);
    json::Value rows = json::Value::array();
    for (const SeenRow& row : seen.rows)
        rows.push(json::Value::object().add("page", row.page).add("text", row.text));
    json::Value advice = json::Value::object();
    for (const auto& [page, text] : seen.advice)
        advice.add(page, text);
    json::Value facts = json::Value::object();
    for (const auto& [label, value] : seen.facts)
        facts.add(label, value);
    // The same facts under keys that stay when their labels change.
    json::Value factsByKey = json::Value::object();
    // `facts` belongs to the temporary IndexOf returns; the loop binds to that member directly,
    // which keeps the whole temporary alive until it ends.
    for (const auto& [key, value] : IndexOf(seen, indexRules).facts)
        factsByKey.add(key, value);
    // "received" is the stored UTC text; "receivedAt" is the same moment written with the help of
    // schoolTime.
    Response res =
        Text(json::serialize(json::Value::object()
                                 .add("report", report->id)
                                 .add("code", DisplayReportCode(report->reportCode))
                                 .add("handedIn", report->handedIn)
                                 .add("received", report->received)
                                 .add("receivedAt", IsoTime(schoolTime, report->received))
                                 .add("sender", report->sender)
                                 .add("problem", seen.problem)
                                 .add("rows", std::move(rows))
                                 .add("advice", std::move(advice))
                                 .add("facts", std::move(facts))
                                 .add("factsByKey", std::move(factsByKey))));
    res.contentType = "application/json";
    return res;
}

// fileCopiesBytes is not named here and keeps its default of 1 GiB. Without a password file the
// password stays empty.
StoreConfig StoreConfigOf(const Settings& settings) {
    StoreConfig config{settings.data, settings.database, {}};
    if (!settings.databasePasswordFile.empty()) {
        std::ifstream in(settings.databasePasswordFile);
        // Only the first line is the password. An empty file fails here, as there is no line to
        // read, while an empty first line is accepted as an empty password.
        if (!in || !std::getline(in, config.databasePassword))
            throw SettingsError("database-password-file: cannot read " +
                                settings.databasePasswordFile.string());
        // A file saved with Windows line ends leaves a carriage return that would otherwise count
        // as part of the password.
        if (!config.databasePassword.empty() && config.databasePassword.back() == '\r')
            config.databasePassword.pop_back();
    }
    return config;
}

namespace {

// Before anything is opened or created.
Settings Checked(Settings settings) {
    CheckSettings(settings);
    try {
        // The result is dropped: this load just turns an unknown time zone into a settings error
        // that names its key. Impl loads the zone again for use.
        SchoolTime::Load(settings.timeZone);
    } catch (const TimeZoneError& e) {
        throw SettingsError(std::string("time-zone: ") + e.what());
    }
    // Found out at the start, so a plain password entered by mistake does not surface first as
    // sign-ins that fail.
    if (!settings.staffPasswordHash.empty() && !LooksLikePasswordHash(settings.staffPasswordHash))
        throw SettingsError("staff-password-hash is not a hash made by --hash-password");
    return settings;
}

}  // namespace

// Checked runs before Impl opens the store, so bad settings leave nothing behind. The transport is
// made before the webhook and the indexer, but takes no requests until Bind and Run.
SupportServer::SupportServer(Settings settings, std::ostream& log)
    : impl_(std::make_unique<Impl>(Checked(std::move(settings)), log)) {
    Impl& i = *impl_;
    i.Log("store: " + i.store.Describe());
    if (!i.StaffOn())
        i.Log("staff pages are off: no staff-password-hash is set");
    for (const char* channel : kChannels) {
        fs::create_directories(i.ChannelFolder(channel) / "downloads");
        // A missing config.ini is logged, not an error: ShowConfig looks for it on each request,
        // so writing it later is enough.
        if (!fs::exists(i.ChannelFolder(channel) / "config.ini"))
            i.Log("no " + (i.ChannelFolder(channel) / "config.ini").string() +
                  ": showconfig.php answers 404 until it is written");
    }
    TlsFiles tls;
    // With plain HTTP the transport gets an empty pair of files.
    if (!i.settings.plainHttp)
        tls = {i.settings.cert, i.settings.key};
    i.transport = std::make_unique<Transport>(LimitsOf(i.settings), tls, i);
    i.StartWebhook();
    // `i` names *impl_, not a local copy, so the captured reference stays good after this
    // constructor returns. The indexer is destroyed before the log it writes to.
    i.indexer = std::make_unique<IndexBuilder>(i.store, i.indexRules,
                                               [&i](const std::string& line) { i.Log(line); });
    i.indexer->Start();
}

// Defined here because destroying impl_ needs the complete Impl, which only this source file
// knows.
SupportServer::~SupportServer() = default;

// Keeps the port the transport reports; BaseUrl and the links in notices read it, so call this
// before them and before Run.
int SupportServer::Bind() {
    impl_->port = impl_->transport->Bind(impl_->settings.host, impl_->settings.port);
    return impl_->port;
}

std::string SupportServer::BaseUrl() const {
    return BaseUrlOf(impl_->settings, impl_->port);
}

void SupportServer::Run() {
    // A client that goes away mid-answer must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    impl_->transport->Run();
}

// Ends the transport alone; the webhook goes on until KeepNotices or the destructor.
void SupportServer::Stop() {
    impl_->transport->Stop();
}

void SupportServer::KeepNotices() {
    impl_->KeepNotices();
}

// The reference is good for as long as this server exists.
Store& SupportServer::Reports() {
    return impl_->store;
}

int SupportServer::OpenConnections() const {
    return impl_->transport->OpenConnections();
}

}  // namespace mv::server
