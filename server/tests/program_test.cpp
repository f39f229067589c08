// The morvane-server program itself, run as a child process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "core/json.h"
#include "crypto.h"
#include "postgres_cluster.h"
#include "server_test_support.h"
#include "store.h"
#include "test_server.h"

namespace mv::server::test {
namespace {

// A running morvane-server with its stdin and its stdout (and stderr) as pipes.
class Child {
  public:
    explicit Child(const std::vector<std::string>& args) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            std::vector<char*> argv{const_cast<char*>(MV_SERVER_PROGRAM)};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(MV_SERVER_PROGRAM, argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~Child() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(stdin_);
        ::close(stdout_);
    }
    void Write(const std::string& text) {
        (void)!::write(stdin_, text.data(), text.size());
        ::close(stdin_);
        stdin_ = -1;
    }
    // Everything written to stdout until `pattern` appears (or the time runs out).
    std::string ReadUntil(const std::string& pattern) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (output_.find(pattern) == std::string::npos &&
               std::chrono::steady_clock::now() < until) {
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buffer[1024];
            const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            output_.append(buffer, static_cast<std::size_t>(n));
        }
        return output_;
    }
    void Signal(int signal) { ::kill(pid_, signal); }
    // The exit code, or -1 when it does not end in time or ends by a signal.
    int Wait() {
        int status = 0;
        const bool ended = Eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
        exited_ = ended;
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
    std::string output_;
    bool exited_ = false;
};

int PortFrom(const std::string& output) {
    std::smatch m;
    return std::regex_search(output, m, std::regex("listening on http://127\\.0\\.0\\.1:(\\d+)/"))
               ? std::stoi(m[1])
               : 0;
}

// Makes a file or folder immutable for its lifetime: not even root can write it, which
// the permission bits cannot promise when the tests run as root.
class Immutable {
  public:
    explicit Immutable(const fs::path& path) : path_(path) { on_ = Set(true); }
    ~Immutable() {
        if (on_)
            Set(false);
    }
    bool On() const { return on_; }

  private:
    bool Set(bool on) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        int flags = 0;
        bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (fd >= 0)
            ::close(fd);
        return done;
    }
    fs::path path_;
    bool on_ = false;
};

// A settings file in `folder` with these lines; its path.
std::string SettingsFile(const fs::path& folder, const std::string& lines) {
    WriteFile(folder / "server.conf", lines);
    return (folder / "server.conf").string();
}

TEST(ServerProgramTest, HashPasswordReadsStdinAndPrintsAVerifiableHash) {
    Child child({"--hash-password"});
    child.Write("s3cret phrase\n");
    const std::string output = child.ReadUntil("\n");
    EXPECT_EQ(child.Wait(), 0);
    const std::string hash = output.substr(0, output.find('\n'));
    EXPECT_TRUE(LooksLikePasswordHash(hash)) << hash;
    EXPECT_EQ(hash.find("s3cret"), std::string::npos);
    EXPECT_TRUE(VerifyPassword(hash, "s3cret phrase"));
    EXPECT_FALSE(VerifyPassword(hash, "s3cret phrase\n"));
}

TEST(ServerProgramTest, WithoutTlsFilesOrPlainHttpItDoesNotStart) {
    TempDir data;
    Child child({"--listen", "127.0.0.1:0", "--data", (data.path / "d").string()});
    EXPECT_EQ(child.Wait(), 2);
    EXPECT_FALSE(fs::exists(data.path / "d"));
}

TEST(ServerProgramTest, ASecondServerOnTheSamePortDoesNotStart) {
    TempDir first, second;
    Child running({"--plain-http", "--listen", "127.0.0.1:0", "--data", first.path.string()});
    const int port = PortFrom(running.ReadUntil("/\n"));
    ASSERT_GT(port, 0);
    Child again({"--plain-http", "--listen", "127.0.0.1:" + std::to_string(port), "--data",
                 second.path.string()});
    EXPECT_EQ(again.Wait(), 2);
    EXPECT_EQ(again.ReadUntil("listening on").find("listening on"), std::string::npos);
}

TEST(ServerProgramTest, SigtermLetsTheUploadInProgressFinishAndStore) {
    TempDir data;
    Child child({"--plain-http", "--listen", "127.0.0.1:0", "--data", data.path.string(),
                 "--read-timeout", "10"});
    const std::string start = child.ReadUntil("listening on");
    EXPECT_NE(start.find("staff pages are off"), std::string::npos) << start;
    const int port = PortFrom(child.ReadUntil("/\n"));
    ASSERT_GT(port, 0) << start;

    const std::vector<Part> parts{{"files[]", "PC_1.address", "a@b.nl"},
                                  {"files[]", "PC_1.log", std::string(200000, 'x')}};
    const std::string body = MultipartBody(parts, "term");
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    SendAll(fd,
            "POST /morvane/logfilesubmitter.php HTTP/1.1\r\nHost: x\r\n"
            "User-Agent: Brevold;1.0.21.3;PC;120000\r\n"
            "Content-Type: multipart/form-data; boundary=term\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, body.size() / 2));
    EXPECT_TRUE(Eventually([&] { return FilesUnder(data.path / "incoming").size() == 2; }));

    child.Signal(SIGTERM);
    child.ReadUntil("stopping");
    // No new connection is taken once stopping...
    EXPECT_TRUE(Eventually([&] {
        const int other = Connect(port);
        ::close(other);
        return other < 0;
    }));
    // ...but the upload under way is answered and stored.
    SendAll(fd, body.substr(body.size() / 2));
    const std::string answer = ReadAll(fd);
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_TRUE(answer.ends_with("null")) << answer;
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_NE(child.ReadUntil("stopped").find("morvane-server: stopped"), std::string::npos);

    Store store(data.path);
    const auto reports = store.Reports("", 10, 0);
    ASSERT_EQ(reports.size(), 1u);
    const auto report = store.FindReport(reports[0].id);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->sender, "a@b.nl");
    ASSERT_EQ(report->files.size(), 2u);
    EXPECT_EQ(report->files[1].sha256, Sha256Hex(parts[1].data));
    EXPECT_EQ(ReadFile(store.ReportFolder(*report) / "PC_1.log"), parts[1].data);
    // Reports hold personal data: no other user of the machine may read them.
    std::vector<fs::path> written = FilesUnder(data.path);
    written.push_back(store.ReportFolder(*report));
    for (const fs::path& path : written) {
        EXPECT_EQ(fs::status(path).permissions() & (fs::perms::group_all | fs::perms::others_all),
                  fs::perms::none)
            << path;
    }
}

TEST(ServerProgramTest, AFolderOrDatabaseItCannotWriteIsRefusedBeforeItListens) {
    struct Case {
        const char* target;  // under the data folder; "" is the folder itself
        const char* reason;
    };
    const Case cases[] = {
        {"", "cannot write in the data folder"},
        {"incoming", "cannot write in the data folder"},
        {"reports", "cannot write in the data folder"},
        {"morvane.sqlite", "cannot write the database"},
        {"morvane.sqlite-wal", "cannot write the database"},
        {"morvane.sqlite-shm", "cannot write the database"},
    };
    for (const Case& c : cases) {
        TempDir data;
        { Store store(data.path); }
        const fs::path target = data.path / c.target;
        if (!fs::exists(target))
            WriteFile(target, "");
        Immutable frozen(target);
        if (!frozen.On())
            GTEST_SKIP() << "this file system cannot make a file immutable";
        Child child({"--plain-http", "--listen", "127.0.0.1:0", "--data", data.path.string()});
        EXPECT_EQ(child.Wait(), 2) << c.target;
        const std::string output = child.ReadUntil(c.reason);
        EXPECT_NE(output.find(c.reason), std::string::npos) << c.target << ": " << output;
        EXPECT_EQ(output.find("listening on"), std::string::npos) << c.target;
    }
}

TEST(ServerProgramTest, CheckStoreSaysWhatItReachesAndFailsWhenItCannot) {
    TempDir data;
    {
        Child before({"--data", data.path.string(), "--check-store"});
        EXPECT_EQ(before.Wait(), 1);
        EXPECT_NE(before.ReadUntil("first start").find("no database at"), std::string::npos);
    }
    { Store store(data.path); }
    // A running server holds the folder: the check neither waits for it nor disturbs it.
    Child running({"--plain-http", "--listen", "127.0.0.1:0", "--data", data.path.string()});
    ASSERT_GT(PortFrom(running.ReadUntil("/\n")), 0);
    Child check({"--data", data.path.string(), "--check-store"});
    EXPECT_EQ(check.Wait(), 0);
    EXPECT_NE(check.ReadUntil("reports").find("store: SQLite in " + data.path.string() +
                                              "/morvane.sqlite: 0 reports"),
              std::string::npos);
}

TEST(ServerProgramPostgreSQLTest, CheckStoreSaysWhatItReachesAndFailsWhenItCannot) {
    TempDir folder, data;
    const std::string url = PostgresCluster::Get().NewDatabase();
    const auto check = [&](const std::string& database) {
        auto child = std::make_unique<Child>(std::vector<std::string>{
            "--config", SettingsFile(folder.path, "database = " + database + "\n"), "--data",
            data.path.string(), "--check-store"});
        const int status = child->Wait();
        return std::pair(status, child->ReadUntil("\n"));
    };
    auto [status, output] = check(url);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("no tables yet"), std::string::npos) << output;
    { Store store(StoreConfig{data.path, url, {}}); }
    std::tie(status, output) = check(url);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("tables at version 1 (this server's: 1), 0 reports"), std::string::npos)
        << output;
    std::tie(status, output) =
        check(url.substr(0, url.find('?')) + "-gone" + url.substr(url.find('?')));
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("cannot reach it"), std::string::npos) << output;
    // A password in the address is refused before anything is tried.
    std::tie(status, output) = check("postgresql://morvane:secret@localhost/db");
    EXPECT_EQ(status, 2) << output;
    EXPECT_NE(output.find("must not hold the password"), std::string::npos) << output;
}

TEST(ServerProgramPostgreSQLTest, ExportSaysWhatDidNotArriveAndEndsZeroOnlyWhenAllDid) {
    TempDir folder, data;
    const std::string url = PostgresCluster::Get().NewDatabase();
    std::string folderName;
    {
        Store store(data.path);
        const fs::path staged = store.StagingRoot() / "up";
        WriteFile(staged / "PC.log", "the log");
        Report r;
        r.files = {{"PC.log", 7, Sha256Hex("the log"), "text/plain"}};
        store.AddReport(r, staged);
        folderName = store.FindReport(1)->folder;
    }
    const fs::path file = data.path / "reports" / folderName / "PC.log";
    WriteFile(file, "the LOG");
    // The password comes from its file and is shown nowhere.
    WriteFile(folder.path / "password", "pw-never-shown\n");
    const std::string settings = SettingsFile(
        folder.path, "database-password-file = " + (folder.path / "password").string() + "\n");
    const auto run = [&] {
        Child child({"--config", settings, "--data", data.path.string(), "--export-to", url});
        const int status = child.Wait();
        // All it wrote (it has ended): a pattern it never writes.
        return std::pair(status, child.ReadUntil(std::string(1, '\0')));
    };
    auto [status, output] = run();
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("report 1: PC.log: the file in " + file.parent_path().string() +
                          " does not match its SHA-256"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("pw-never-shown"), std::string::npos) << output;
    WriteFile(file, "the log");
    std::tie(status, output) = run();
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("export complete: all 1 files"), std::string::npos) << output;
    // An address with a password in it is refused before anything is tried.
    Child refused({"--data", data.path.string(), "--export-to", "postgresql://u:pw@host/db"});
    EXPECT_EQ(refused.Wait(), 2);
    EXPECT_NE(refused.ReadUntil("password").find("--export-to: the address must not hold"),
              std::string::npos);
}

class StopTest : public ::testing::Test {
  protected:
    // A server whose notices go to `webhook`; its port.
    int Start(std::unique_ptr<Child>& child, const std::string& webhook, int grace) {
        child = std::make_unique<Child>(std::vector<std::string>{
            "--config",
            SettingsFile(folder.path,
                         "webhook = " + webhook +
                             "\nwebhook-timeout = 5\nstop-grace = " + std::to_string(grace) + "\n"),
            "--plain-http", "--listen", "127.0.0.1:0", "--data", data.path.string()});
        return PortFrom(child->ReadUntil("/\n"));
    }
    // An upload that has sent half its body and waits.
    int HalfUpload(int port) {
        const std::string body =
            MultipartBody({{"files[]", "slow.log", std::string(4096, 's')}}, "b");
        const int fd = Connect(port);
        SendAll(fd,
                "POST /morvane/logfilesubmitter.php HTTP/1.1\r\nHost: x\r\n"
                "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, body.size() / 2));
        return fd;
    }
    std::vector<int> ReportsIn(const std::vector<mv::test::ServedRequest>& requests) {
        std::vector<int> out;
        for (const auto& r : requests)
            out.push_back(static_cast<int>(json::parse(r.body).find("report")->asInt()));
        return out;
    }

    TempDir data, folder;
    mv::test::TestServer dead{[](const mv::test::ServedRequest&) {
        mv::test::Reply never;
        never.hang = true;
        return never;
    }};
};

TEST_F(StopTest, AStopEndsWithinItsGraceKeepsTheNoticesAndSendsThemAfterTheNextStart) {
    std::unique_ptr<Child> child;
    int port = Start(child, dead.Url("/hook"), 2);
    ASSERT_GT(port, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(
            PostParts(url + "/morvane/logfilesubmitter.php", {{"files[]", "a.log", "a"}}).status,
            200);
    ASSERT_TRUE(Eventually([&] { return !dead.Requests().empty(); }));
    // An upload that never finishes holds the stop no longer than the grace time.
    const int slow = HalfUpload(port);
    ASSERT_TRUE(Eventually([&] { return !FilesUnder(data.path / "incoming").empty(); }));
    child->Signal(SIGTERM);
    EXPECT_EQ(child->Wait(), 1);
    const std::string log = child->ReadUntil("stopped");
    EXPECT_NE(log.find("did not finish within the grace time"), std::string::npos) << log;
    EXPECT_NE(log.find("3 notices not sent yet are kept"), std::string::npos) << log;
    ::close(slow);

    // Started again with the address still dead: the kept notices are tried, and a stop
    // with nothing under way ends at once, keeping them again.
    port = Start(child, dead.Url("/hook"), 2);
    ASSERT_GT(port, 0);
    EXPECT_NE(child->ReadUntil("kept at the last stop").find("3 notices kept at the last stop"),
              std::string::npos);
    child->Signal(SIGTERM);
    EXPECT_EQ(child->Wait(), 0);
    EXPECT_NE(child->ReadUntil("stopped").find("3 notices not sent yet are kept"),
              std::string::npos);

    // With the address alive, every notice arrives, in order, once.
    mv::test::TestServer alive(
        [](const mv::test::ServedRequest&) { return mv::test::Answer(200, "OK", "ok"); });
    port = Start(child, alive.Url("/hook"), 2);
    ASSERT_GT(port, 0);
    ASSERT_NE(child->ReadUntil("report 3 sent").find("webhook: report 3 sent"), std::string::npos);
    child->Signal(SIGTERM);
    EXPECT_EQ(child->Wait(), 0);
    EXPECT_EQ(ReportsIn(alive.Requests()), (std::vector<int>{1, 2, 3}));
    const std::string last = child->ReadUntil("stopped");
    EXPECT_EQ(Store(data.path).WaitingNotices(), 0) << last;
}

// The notice is written with its report: a server that ends before it delivered it (here
// killed outright, harder than any grace-time edge) sends it after its next start, once.
TEST_F(StopTest, ANoticeOfAStoredReportSurvivesACrashAndIsDeliveredOnce) {
    std::unique_ptr<Child> child;
    int port = Start(child, dead.Url("/hook"), 2);
    ASSERT_GT(port, 0);
    ASSERT_EQ(
        PostParts("http://127.0.0.1:" + std::to_string(port) + "/morvane/logfilesubmitter.php",
                  {{"files[]", "a.log", "a"}})
            .status,
        200);
    ASSERT_TRUE(Eventually([&] { return !dead.Requests().empty(); }));
    child->Signal(SIGKILL);
    EXPECT_EQ(child->Wait(), -1);

    mv::test::TestServer alive(
        [](const mv::test::ServedRequest&) { return mv::test::Answer(200, "OK", "ok"); });
    port = Start(child, alive.Url("/hook"), 2);
    ASSERT_GT(port, 0);
    EXPECT_NE(child->ReadUntil("report 1 sent").find("webhook: report 1 sent"), std::string::npos);
    child->Signal(SIGTERM);
    EXPECT_EQ(child->Wait(), 0);

    // Delivered means never again: the next start sends only the next report's notice.
    port = Start(child, alive.Url("/hook"), 2);
    ASSERT_GT(port, 0);
    ASSERT_EQ(
        PostParts("http://127.0.0.1:" + std::to_string(port) + "/morvane/logfilesubmitter.php",
                  {{"files[]", "b.log", "b"}})
            .status,
        200);
    EXPECT_NE(child->ReadUntil("report 2 sent").find("webhook: report 2 sent"), std::string::npos);
    child->Signal(SIGTERM);
    EXPECT_EQ(child->Wait(), 0);
    EXPECT_EQ(ReportsIn(alive.Requests()), (std::vector<int>{1, 2}));
}

TEST_F(StopTest, ASecondSignalEndsTheServerAtOnce) {
    std::unique_ptr<Child> child;
    const int port = Start(child, dead.Url("/hook"), 3600);
    ASSERT_GT(port, 0);
    const int slow = HalfUpload(port);
    ASSERT_TRUE(Eventually([&] { return !FilesUnder(data.path / "incoming").empty(); }));
    child->Signal(SIGTERM);
    child->ReadUntil("a second signal ends it now");
    child->Signal(SIGTERM);
    EXPECT_EQ(child->Wait(), 1);
    EXPECT_NE(child->ReadUntil("stopped").find("stopped at once by a second signal"),
              std::string::npos);
    ::close(slow);
}

}  // namespace
}  // namespace mv::server::test
