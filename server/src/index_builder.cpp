/*
 * Brings stored reports' index rows up to date with the current rules on a background thread.
 * Start runs a pass, sleeps, and repeats until Stop sets the flag shared under the lock. A pass
 * picks the ids to do and hands them in batches to Index, which reads and computes first and then
 * writes the whole batch in one go. Order matters throughout: ids go in ascending, since a
 * report's index builds on the laptop's earlier ones.
 */
#include "index_builder.h"

#include <vector>

#include "insight.h"
#include "report_document.h"
#include "sql.h"

namespace mv::server {

namespace {

// Reports read and written per transaction: an upload waits behind one batch at most.
constexpr std::size_t kBatch = 100;
constexpr auto kProgressEvery = std::chrono::seconds(10);

}  // namespace

IndexBuilder::IndexBuilder(Store& store, IndexRules rules, LogLine log)
    : store_(store), rules_(std::move(rules)), log_(std::move(log)) {}

IndexBuilder::~IndexBuilder() {
    // Destroying a std::thread that is still joinable ends the process, so the thread is joined
    // here.
    Stop();
}

void IndexBuilder::Start(std::chrono::milliseconds every) {
    thread_ = std::thread([this, every] {
        while (!Stopping()) {
            try {
                // An exception leaving the thread function would end the process. Caught here, it
                // costs only the rest of this pass, and the next one starts after the usual wait.
                RunPass();
            } catch (const std::exception& e) {
                log_(std::string("ERROR index: ") + e.what());
            }
            std::unique_lock guard(lock_);
            // The predicate is tested before sleeping too, so a Stop that comes between the loop's
            // check and this wait is not missed.
            wake_.wait_for(guard, every, [this] { return stop_; });
        }
    });
}

void IndexBuilder::Stop() {
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    // False when Start was never called or an earlier Stop has already joined.
    if (thread_.joinable())
        thread_.join();
}

bool IndexBuilder::Stopping() {
    std::lock_guard guard(lock_);
    return stop_;
}

void IndexBuilder::Index(const std::vector<std::int64_t>& ids) {
    std::vector<std::pair<Report, IndexedReport>> batch;
    for (const std::int64_t id : ids) {
        auto report = store_.FindReport(id);
        // An id listed by the pass may be gone by now; it is skipped, though RunPass still counts
        // it as done.
        if (!report)
            continue;
        const DiagnoseDocument document =
            ReadDiagnoseDocument(store_.ReportFolder(*report), report->files);
        IndexedReport index =
            IndexOf(ViewOfReport(*report, document, rules_.expectedTimeZone), rules_);
        // The report is moved only after its index has been computed from it.
        batch.emplace_back(std::move(*report), std::move(index));
    }
    store_.Write([&](Db& db) {
        for (const auto& [report, index] : batch)
            WriteIndex(db, report.id, report.received, index);
    });
}

std::int64_t IndexBuilder::RunPass() {
    const std::string stamp = rules_.Stamp();
    // From the first report whose index is missing or stale, every report in the order
    // they arrived: how long a finding has been seen runs on from the laptop's report
    // before, so the reports after one indexed again are indexed again too.
    const auto [first, last] = store_.Query([&](Db& db) {
        // With reports 1 to 5 and only 3 stale, this gives 3 and 5, so 3, 4 and 5 are indexed.
        Statement s(db,
                    "SELECT (SELECT min(r.id) FROM reports r LEFT JOIN report_index i ON "
                    "i.report_id = r.id WHERE i.stamp IS NULL OR i.stamp <> ?), "
                    "(SELECT max(id) FROM reports)");
        s.Bind(1, stamp);
        s.Step();
        // min over no rows is NULL, turned into 0 for "nothing to do".
        return std::pair(s.IsNull(0) ? std::int64_t{0} : s.Int(0), s.Int(1));
    });
    if (first == 0)
        return 0;
    const auto ids = store_.Query([&](Db& db) {
        std::vector<std::int64_t> out;
        Statement s(db, "SELECT id FROM reports WHERE id >= ? AND id <= ? ORDER BY id");
        s.Bind(1, first).Bind(2, last);
        while (s.Step())
            out.push_back(s.Int(0));
        return out;
    });
    const auto started = std::chrono::steady_clock::now();
    auto reported = started;
    log_("index: indexing " + std::to_string(ids.size()) +
         " reports (their index is missing or was made by other rules)");
    pending_ = static_cast<std::int64_t>(ids.size());
    std::int64_t done = 0;
    for (std::size_t at = 0; at < ids.size(); at += kBatch) {
        if (Stopping()) {
            log_("index: stopped with " + std::to_string(ids.size() - at) +
                 " reports left to index after the next start");
            return done;
        }
        // 250 ids make batches of 100, 100 and 50, leaving pending_ at 150, 50 and 0.
        const std::size_t end = std::min(ids.size(), at + kBatch);
        Index({ids.begin() + static_cast<std::ptrdiff_t>(at),
               ids.begin() + static_cast<std::ptrdiff_t>(end)});
        done += static_cast<std::int64_t>(end - at);
        pending_ = static_cast<std::int64_t>(ids.size() - end);
        const auto now = std::chrono::steady_clock::now();
        // The last batch gets no progress line, as the closing message follows.
        if (now - reported >= kProgressEvery && end < ids.size()) {
            reported = now;
            log_("index: " + std::to_string(end) + " of " + std::to_string(ids.size()) +
                 " reports indexed");
        }
    }
    // Reports that arrived meanwhile were indexed against laptops' earlier reports that
    // were not yet: once more, now that those are.
    const auto later = store_.Query([&](Db& db) {
        std::vector<std::int64_t> out;
        Statement s(db, "SELECT id FROM reports WHERE id > ? ORDER BY id");
        s.Bind(1, last);
        while (s.Step())
            out.push_back(s.Int(0));
        return out;
    });
    for (std::size_t at = 0; at < later.size(); at += kBatch)
        Index({later.begin() + static_cast<std::ptrdiff_t>(at),
               later.begin() + static_cast<std::ptrdiff_t>(std::min(later.size(), at + kBatch))});
    pending_ = 0;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - started);
    log_("index: " + std::to_string(done) + " reports indexed in " +
         std::to_string(seconds.count()) + " s");
    // Leaves out the reports that arrived during the pass.
    return done;
}

}  // namespace mv::server
