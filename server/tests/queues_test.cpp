// Students' requests while the database is locked by another process and staff pages
// are busy: the configuration and the downloads need no database and are answered at
// once, even while every student worker holds an upload that waits for the lock; an
// upload waits for the lock (at most the database's busy time-out) and is stored when it
// ends.
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "crypto.h"
#include "server_test_support.h"

namespace mv::server::test {
namespace {

// Another process holding the database's write lock until Release (or 4 s, below the
// server's busy time-out of 5 s, so that a test that fails still ends).
class LockingProcess {
  public:
    explicit LockingProcess(const fs::path& database) {
        int ready[2], release[2], ended[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0 || ::pipe(ended) != 0)
            throw std::runtime_error("no pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            sqlite3* db = nullptr;
            const bool locked =
                sqlite3_open(database.c_str(), &db) == SQLITE_OK &&
                sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
            (void)!::write(ready[1], locked ? "1" : "0", 1);
            pollfd p{release[0], POLLIN, 0};
            ::poll(&p, 1, 4000);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            (void)!::write(ended[1], "x", 1);
            ::_exit(0);
        }
        char answer = '0';
        locked_ = ::read(ready[0], &answer, 1) == 1 && answer == '1';
        ::close(ready[0]);
        ::close(ready[1]);
        ::close(release[0]);
        ::close(ended[1]);
        release_ = release[1];
        ended_ = ended[0];
    }
    ~LockingProcess() {
        Release();
        ::close(ended_);
    }
    bool Locked() const { return locked_; }
    // True until the lock has ended (told to, or on its own after 4 s).
    bool StillHeld() const {
        pollfd p{ended_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }
    void Release() {
        if (pid_ <= 0)
            return;
        (void)!::write(release_, "x", 1);
        ::close(release_);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int release_ = -1, ended_ = -1;
    bool locked_ = false;
};

TEST(QueuesTest, StudentsAreServedWhileTheDatabaseIsLockedAndStaffPagesAreBusy) {
    TempDir data;
    Settings s;
    s.plainHttp = true;
    s.data = data.path;
    s.staffPasswordHash = HashPassword("pw");
    s.threads = 8;  // the default: eight staff pages could take every one of them
    RunningServer server(s);
    WriteFile(data.path / "morvane" / "config.ini", "[Morvane]\n");
    WriteFile(data.path / "morvane" / "downloads" / "Setup.exe", "MZ");
    const std::string upload = server.Url("/morvane/logfilesubmitter.php");
    ASSERT_EQ(PostParts(upload, {{"files[]", "first.log", "1"}}).status, 200);
    const Answer form = Get(server.Url("/staff/login"));
    const std::string token = form.Header("set-cookie").substr(10, 64);
    const Answer signedIn = PostForm(server.Url("/staff/login"), "csrf=" + token + "&password=pw",
                                     WithCookies("mv_signin=" + token));
    ASSERT_EQ(signedIn.status, 303);
    const std::string session = signedIn.Header("set-cookie").substr(0, 73);  // mv_staff=64 hex

    LockingProcess lock(data.path / "morvane.sqlite");
    ASSERT_TRUE(lock.Locked());
    // As many uploads as the students' queue has workers, every one waiting for the lock.
    std::vector<long> uploaded(static_cast<std::size_t>(s.threads), 0);
    std::vector<std::thread> students;
    for (std::size_t i = 0; i < uploaded.size(); ++i)
        students.emplace_back([&, i] {
            uploaded[i] = PostParts(upload, {{"files[]", "during.log", std::to_string(i)}}).status;
        });
    // An upload holds the store while it waits for the lock: a read of the store from
    // here waits as well (and so will the staff pages).
    std::vector<std::future<void>> probes;
    ASSERT_TRUE(Eventually([&] {
        probes.push_back(
            std::async(std::launch::async, [&] { server.Server().Reports().Logins(1, 0); }));
        return probes.back().wait_for(std::chrono::milliseconds(100)) ==
               std::future_status::timeout;
    }));
    std::vector<std::thread> staff;
    for (int i = 0; i < 8; ++i)
        staff.emplace_back([&] { Get(server.Url("/staff/overview"), WithCookies(session)); });

    // Answered while the lock is still held.
    const Answer config = Get(server.Url("/morvane/showconfig.php"));
    const Answer download = Get(server.Url("/morvane/downloads/Setup.exe"));
    const bool answeredDuringTheLock = lock.StillHeld();
    lock.Release();
    EXPECT_TRUE(answeredDuringTheLock);
    EXPECT_EQ(config.body, "[Morvane]\n");
    EXPECT_EQ(download.body, "MZ");
    for (auto& t : students)
        t.join();
    for (auto& t : staff)
        t.join();
    // The uploads waited for the lock and were stored when it ended.
    for (const long status : uploaded)
        EXPECT_EQ(status, 200);
    EXPECT_EQ(server.Server().Reports().Reports("", 20, 0).size(), uploaded.size() + 1);
}

}  // namespace
}  // namespace mv::server::test
