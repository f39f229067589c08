// Staff sessions: each lasts its eight hours from the sign-in and not a moment longer,
// sign-out ends it at once, and sessions that ran out do not pile up.
#include "sessions.h"

#include <gtest/gtest.h>

#include "server_test_support.h"
#include "store_backends.h"

namespace mv::server {
namespace {

using namespace std::chrono_literals;
using test::Backend;

// As the server keeps them: in memory beside SQLite, in the store beside PostgreSQL.
class SessionsTest : public ::testing::TestWithParam<Backend> {
  protected:
    test::TempDir data;
    std::unique_ptr<Store> store =
        GetParam() == Backend::PostgreSQL
            ? std::make_unique<Store>(test::ConfigFor(GetParam(), data.path))
            : nullptr;
    Sessions sessions{store.get()};
};

TEST_P(SessionsTest, ASessionLastsItsLifeFromTheSignInThenIsGone) {
    const auto signedIn = Sessions::Clock::now();
    std::string csrf;
    const std::string id = sessions.Create(csrf, signedIn);
    ASSERT_EQ(id.size(), 64u);
    ASSERT_EQ(csrf.size(), 64u);
    EXPECT_NE(id, csrf);

    const struct {
        Sessions::Clock::duration after;
        bool lasts;
    } looks[] = {
        {0s, true},
        {Sessions::kLife - 1s, true},
        {Sessions::kLife, false},  // ran out: gone from now on
        {Sessions::kLife - 1s, false},
    };
    for (const auto& look : looks) {
        const auto found = sessions.Find(id, signedIn + look.after);
        EXPECT_EQ(found.has_value(), look.lasts)
            << std::chrono::duration_cast<std::chrono::seconds>(look.after).count() << " s";
        if (found) {
            EXPECT_EQ(found->csrf, csrf);
        }
    }
}

TEST_P(SessionsTest, SignOutEndsASessionAndOthersLastOn) {
    const auto now = Sessions::Clock::now();
    std::string csrfA, csrfB;
    const std::string a = sessions.Create(csrfA, now);
    const std::string b = sessions.Create(csrfB, now);
    sessions.Remove(a);
    EXPECT_FALSE(sessions.Find(a, now));
    ASSERT_TRUE(sessions.Find(b, now));
    EXPECT_EQ(sessions.Find(b, now)->csrf, csrfB);
    EXPECT_FALSE(sessions.Find("", now));
    EXPECT_FALSE(sessions.Find(std::string(64, '0'), now));
}

TEST_P(SessionsTest, SessionsThatRanOutAreDroppedAtTheNextSignIn) {
    const auto morning = Sessions::Clock::now();
    std::string csrf;
    for (int i = 0; i < 50; ++i)
        sessions.Create(csrf, morning);
    EXPECT_EQ(sessions.Count(), 50u);
    sessions.Create(csrf, morning + Sessions::kLife + 1s);
    EXPECT_EQ(sessions.Count(), 1u);
}

MV_ON_EVERY_BACKEND(SessionsTest);

// Servers that share a store share the sessions: a staff member signed in on one is signed
// in on all, and signed out on all at once. The id itself is not what the store keeps.
TEST(SharedSessionsPostgreSQLTest, ASessionHoldsOnEveryServerOfTheStore) {
    test::TempDir one, two;
    const StoreConfig config = test::ConfigFor(Backend::PostgreSQL, one.path);
    Store storeA(config), storeB(StoreConfig{two.path, config.database, {}});
    Sessions a(&storeA), b(&storeB);
    std::string csrf;
    const std::string id = a.Create(csrf);
    ASSERT_TRUE(b.Find(id));
    EXPECT_EQ(b.Find(id)->csrf, csrf);
    EXPECT_FALSE(storeA.FindSession(id, 0));
    b.Remove(id);
    EXPECT_FALSE(a.Find(id));
}

}  // namespace
}  // namespace mv::server
