// The sign-in throttle under attempts made at the same moment: each takes its place
// before its check, so many at once are held to the limits as exactly as one at a time.
#include "throttle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "server_test_support.h"
#include "store_backends.h"

namespace mv::server {
namespace {

using Clock = SignInThrottle::Clock;
using test::Backend;

// As the server counts: in memory beside SQLite, in the store that servers share beside
// PostgreSQL.
class SignInThrottleTest : public ::testing::TestWithParam<Backend> {
  protected:
    std::unique_ptr<SignInThrottle> Throttle(ThrottleLimits limits) {
        if (GetParam() == Backend::PostgreSQL && !store)
            store = std::make_unique<Store>(test::ConfigFor(GetParam(), data.path));
        return std::make_unique<SignInThrottle>(limits, store.get());
    }
    test::TempDir data;
    std::unique_ptr<Store> store;
};

// `threads` attempts at the moment `now`, from `address(i)`; how many were let through.
template <typename Address>
int AttemptsAtOnce(SignInThrottle& throttle, int threads, Clock::time_point now, Address address) {
    std::atomic<int> checked = 0;
    std::atomic<bool> go = false;
    std::vector<std::thread> all;
    for (int i = 0; i < threads; ++i) {
        all.emplace_back([&, i] {
            while (!go)
                std::this_thread::yield();
            if (throttle.Reserve(address(i), now).wait.count() == 0)
                ++checked;
        });
    }
    go = true;
    for (auto& t : all)
        t.join();
    return checked;
}

TEST_P(SignInThrottleTest, AttemptsAtOnceFromOneAddressAreHeldToItsLimitExactly) {
    const auto held = Throttle({std::chrono::hours(24), 10, 1000});
    SignInThrottle& throttle = *held;
    const auto start = Clock::now();
    const auto one = [](int) { return std::string("10.0.0.1"); };
    // The free failures at once, then one attempt each time the delay has passed (it
    // never exceeds 60 s), until the limit; after it, none.
    std::vector<int> expected{3, 1, 1, 1, 1, 1, 1, 1, 0, 0};
    for (std::size_t round = 0; round < expected.size(); ++round) {
        const auto now = start + std::chrono::seconds(61) * static_cast<int>(round);
        EXPECT_EQ(AttemptsAtOnce(throttle, 34, now, one), expected[round]) << "round " << round;
    }
    // Another address is not held up by this one.
    EXPECT_EQ(throttle.Reserve("10.0.0.2", start + std::chrono::minutes(11)).wait.count(), 0);
}

TEST_P(SignInThrottleTest, AttemptsAtOnceFromManyAddressesAreHeldToTheOverallLimitExactly) {
    const auto held = Throttle({std::chrono::seconds(900), 10, 100});
    SignInThrottle& throttle = *held;
    const auto now = Clock::now();
    EXPECT_EQ(
        AttemptsAtOnce(throttle, 150, now, [](int i) { return "10.1.0." + std::to_string(i); }),
        100);
    // The window passes: attempts are let through again.
    EXPECT_EQ(throttle.Reserve("10.2.0.1", now + std::chrono::seconds(901)).wait.count(), 0);
}

TEST_P(SignInThrottleTest, TheRightPasswordFreesItsPlaceAndTheAddress) {
    const auto held = Throttle({std::chrono::seconds(900), 10, 3});
    SignInThrottle& throttle = *held;
    const auto now = Clock::now();
    for (int i = 0; i < 3; ++i) {
        const auto attempt = throttle.Reserve("10.0.0.1", now);
        ASSERT_EQ(attempt.wait.count(), 0);
        EXPECT_EQ(attempt.failures, 1);
        throttle.Succeeded("10.0.0.1", attempt);
    }
    // Three right passwords left no failure behind, here or over all.
    const auto next = throttle.Reserve("10.0.0.2", now);
    EXPECT_EQ(next.wait.count(), 0);
    EXPECT_EQ(next.failures, 1);
    // An attempt whose check never ended still counts: two more fill the overall limit.
    throttle.Reserve("10.0.0.3", now);
    throttle.Reserve("10.0.0.4", now);
    EXPECT_GT(throttle.Reserve("10.0.0.5", now).wait.count(), 0);
}

MV_ON_EVERY_BACKEND(SignInThrottleTest);

// Servers sharing a store count failures together: guessing spread over them is held to
// the limits of one, and attempts at once on both are counted exactly.
TEST(SharedSignInThrottlePostgreSQLTest, ServersOfOneStoreCountFailuresTogether) {
    test::TempDir one, two;
    const StoreConfig config = test::ConfigFor(Backend::PostgreSQL, one.path);
    Store storeA(config), storeB(StoreConfig{two.path, config.database, {}});
    SignInThrottle a({std::chrono::seconds(900), 10, 40}, &storeA);
    SignInThrottle b({std::chrono::seconds(900), 10, 40}, &storeB);
    const auto now = Clock::now();
    std::atomic<int> checked = 0;
    std::vector<std::thread> all;
    for (int i = 0; i < 60; ++i) {
        all.emplace_back([&, i] {
            SignInThrottle& server = i % 2 == 0 ? a : b;
            if (server.Reserve("10.3.0." + std::to_string(i), now).wait.count() == 0)
                ++checked;
        });
    }
    for (auto& t : all)
        t.join();
    EXPECT_EQ(checked, 40);
    EXPECT_GT(a.Reserve("10.4.0.1", now).wait.count(), 0);
    EXPECT_GT(b.Reserve("10.4.0.2", now).wait.count(), 0);
}

// A move-over into the shared database holds its lock for its whole run: servers already
// on the database go on signing staff in meanwhile.
TEST(SharedSignInThrottlePostgreSQLTest, AnExportUnderWayHoldsNoSignInUp) {
    test::TempDir one, two;
    const StoreConfig config = test::ConfigFor(Backend::PostgreSQL, one.path);
    Store store(config);
    auto exporting = std::make_unique<Store>(StoreConfig{two.path, config.database, {}});
    exporting->Query([](Db& db) {
        Statement(db, "SELECT pg_advisory_lock(?)").Bind(1, std::int64_t{kExportTurn}).Step();
    });
    SignInThrottle throttle({std::chrono::seconds(900), 10, 40}, &store);
    auto attempt = std::async(std::launch::async, [&] {
        return throttle.Reserve("10.5.0.1", Clock::now()).wait.count();
    });
    const bool prompt = attempt.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    exporting.reset();  // its lock ends with its connection, so a held-up attempt ends too
    EXPECT_TRUE(prompt);
    EXPECT_EQ(attempt.get(), 0);
}

}  // namespace
}  // namespace mv::server
