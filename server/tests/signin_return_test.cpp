// Where a sign-in may lead back to: a staff page of this server, nothing else.
#include "signin_return.h"

#include <gtest/gtest.h>

namespace mv::server {
namespace {

// Each row pairs an asked path with what SafeReturnPath gives back: the same text, or nothing.
// "/staff" must be a whole segment, so "/staffing" is refused, while encoded slashes in a query
// stay as they are. The sign-in and sign-out pages are refused too, since returning there would
// lead away from the page wanted.
TEST(SignInReturn, OnlyAStaffPageOfThisServerIsTaken) {
    const struct {
        const char* asked;
        const char* taken;  // empty: refused
    } cases[] = {
        {"/staff/reports/4", "/staff/reports/4"},
        {"/staff/laptops?finding=wrong-time-zone&sort=since",
         "/staff/laptops?finding=wrong-time-zone&sort=since"},
        {"/staff", "/staff"},
        {"/staff/reports?q=a%2F%2Fb", "/staff/reports?q=a%2F%2Fb"},
        {"", ""},
        {"https://evil.example/staff/", ""},
        {"http:/staff/reports", ""},
        {"javascript:alert(1)", ""},
        {"//evil.example/staff/", ""},
        {"/\\evil.example", ""},
        {"/staff\\..\\..\\evil", ""},
        {"/staff//evil.example", ""},
        {"/staffing", ""},
        {"/staff.evil.example", ""},
        {"/staff/../morvane/showconfig.php", ""},
        {"/morvane/showconfig.php", ""},
        {"/staff/reports\r\nSet-Cookie: x=1", ""},
        {"/staff/reports\t", ""},
        {"/staff/r\xc3\xa9ports", ""},
        {"/staff/login", ""},
        {"/staff/login?next=/staff/reports", ""},
        {"/staff/logout", ""},
        {"staff/reports", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(SafeReturnPath(c.asked), c.taken);
    }
    // Refused for its length of 17 + 2048 = 2065 characters; a short query on the same page is
    // taken above.
    EXPECT_EQ(SafeReturnPath("/staff/reports?q=" + std::string(2048, 'a')), "");
    // Each '/' becomes %2F in the value of `next`. A refused path gives the bare sign-in page, and
    // so does "/staff/".
    EXPECT_EQ(SignInAddress("/staff/reports/4"), "/staff/login?next=%2Fstaff%2Freports%2F4");
    EXPECT_EQ(SignInAddress("//evil.example"), "/staff/login");
    EXPECT_EQ(SignInAddress("/staff/"), "/staff/login");
}

}  // namespace
}  // namespace mv::server
