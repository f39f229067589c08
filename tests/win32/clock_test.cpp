// The clock against the system's own idea of local time.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/win32/win32_machine.h"

namespace {

using mv::platform::Current;
using mv::platform::LocalTime;
using mv::platform::win32::Win32Machine;
using namespace std::chrono;

// Minutes since 1601 of a wall-clock reading, to compare readings across a midnight.
long long Minutes(int year, int month, int day, int hour, int minute) {
    // Seconds and milliseconds stay zero, so a reading taken at 10:15:59 counts as 10:15.
    SYSTEMTIME time{};
    time.wYear = static_cast<WORD>(year);
    time.wMonth = static_cast<WORD>(month);
    time.wDay = static_cast<WORD>(day);
    time.wHour = static_cast<WORD>(hour);
    time.wMinute = static_cast<WORD>(minute);
    FILETIME file{};
    // Fails on an impossible date such as month 13. The check records that and the function still
    // returns, with the count of an all-zero FILETIME.
    EXPECT_TRUE(SystemTimeToFileTime(&time, &file)) << year << "-" << month << "-" << day;
    ULARGE_INTEGER value;
    value.LowPart = file.dwLowDateTime;
    value.HighPart = file.dwHighDateTime;
    // A FILETIME counts units of 100 ns, 10,000,000 to the second, so 600,000,000 make one minute.
    return static_cast<long long>(value.QuadPart / 600000000ULL);
}

long long Minutes(const LocalTime& t) {
    return Minutes(t.year, t.month, t.day, t.hour, t.minute);
}

TEST(ClockTest, LocalNowAgreesWithTheSystemLocalTime) {
    Win32Machine machine;
    const LocalTime ours = Current().clock->ToLocal(Current().clock->NowUtc());
    SYSTEMTIME system{};
    GetLocalTime(&system);
    // Counting in minutes makes 23:59 and 00:00 of the next day differ by 1, not by 1439.
    const long long difference = Minutes(ours) - Minutes(system.wYear, system.wMonth, system.wDay,
                                                         system.wHour, system.wMinute);
    // Both clocks were read within moments of each other.
    EXPECT_LE(std::llabs(difference), 2);
}

TEST(ClockTest, KnownInstantsConvertWithinTheWorldsOffsets) {
    // An instant together with its own calendar fields in UTC, which the local reading is measured
    // against.
    struct Case {
        sys_time<milliseconds> utc;
        int year, month, day, hour, minute, second, millisecond;
    };
    const Case cases[] = {
        {sys_days{2024y / July / 1} + 12h + 34min + 56s + 789ms, 2024, 7, 1, 12, 34, 56, 789},
        {sys_days{2023y / January / 15} + 23h + 59min + 59s + 1ms, 2023, 1, 15, 23, 59, 59, 1},
        {sys_days{1970y / January / 1}, 1970, 1, 1, 0, 0, 0, 0},
    };
    Win32Machine machine;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.year);
        const LocalTime local = Current().clock->ToLocal(c.utc);
        // Time zone offsets are whole minutes: seconds and milliseconds pass unchanged.
        EXPECT_EQ(local.second, c.second);
        EXPECT_EQ(local.millisecond, c.millisecond);
        // In a zone two hours ahead, 12:34 UTC reads 14:34 and gives 120; five hours behind, the
        // 1970 case reads 19:00 on 31 December 1969 and gives -300. The bound of 840 minutes is
        // UTC+14, so the test holds whatever zone the computer is set to.
        const long long offset = Minutes(local) - Minutes(c.year, c.month, c.day, c.hour, c.minute);
        EXPECT_LE(std::llabs(offset), 14 * 60);
    }
}

}  // namespace
