// Locale settings and code page conversion with the system's own tables.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32/win32_machine.h"

namespace {

using mv::platform::Current;
using mv::platform::ILocale;
using mv::platform::win32::Win32Machine;

class LocaleTest : public ::testing::Test {
  protected:
    ILocale& Locale() { return *Current().locale; }
    Win32Machine machine_;
};

struct Conversion {
    unsigned codePage;
    std::string utf8;
    std::string bytes;
};

TEST_F(LocaleTest, FromUtf8EncodesInTheCodePage) {
    const Conversion cases[] = {
        {1252, "\xC3\xA9\xE2\x82\xAC", "\xE9\x80"},  // é€
        {850, "\xC3\xA9", "\x82"},                   // é
        {1251, "\xD0\x90\xD0\xAF", "\xC0\xDF"},      // АЯ
        {1252,
         "a\xE6\x97\xA5"
         "b",
         "a?b"},                  // 日 is not in 1252
        {1252, "\xC4\x81", "?"},  // ā has no exact match; no look-alike "a"
        {437, "", ""},
        {CP_UTF8, "\xC3\xA9", "\xC3\xA9"},
    };
    for (const Conversion& c : cases) {
        SCOPED_TRACE(c.codePage);
        EXPECT_EQ(Locale().FromUtf8(c.codePage, c.utf8), c.bytes);
    }
}

TEST_F(LocaleTest, ToUtf8DecodesFromTheCodePage) {
    const Conversion cases[] = {
        {850, "\xC3\xA9", "\x82"},
        {1252, "\xE2\x82\xAC", "\x80"},
        {1251, "\xD0\x90\xD0\xAF", "\xC0\xDF"},
        {437, "plain ASCII", "plain ASCII"},
        {1252, "", ""},
    };
    for (const Conversion& c : cases) {
        SCOPED_TRACE(c.codePage);
        EXPECT_EQ(Locale().ToUtf8(c.codePage, c.bytes), c.utf8);
    }
}

TEST_F(LocaleTest, CodePagesAreUsableForConversion) {
    for (const unsigned codePage : {Locale().AnsiCodePage(), Locale().OemCodePage()}) {
        SCOPED_TRACE(codePage);
        EXPECT_TRUE(IsValidCodePage(codePage));
        EXPECT_EQ(Locale().ToUtf8(codePage, Locale().FromUtf8(codePage, "Morvane 1.0")),
                  "Morvane 1.0");
    }
}

TEST_F(LocaleTest, SeparatorsAreThoseTheUserFormatsWith) {
    // Formatting 1.5 with the user's settings puts the decimal separator after the 1.
    wchar_t number[32] = {};
    ASSERT_GT(GetNumberFormatEx(LOCALE_NAME_USER_DEFAULT, 0, L"1.5", nullptr, number, 32), 0);
    EXPECT_EQ(static_cast<wchar_t>(Locale().DecimalSeparator()), number[1]) << number;

    // The user's time format separates hours from minutes with the time separator.
    wchar_t format[64] = {};
    ASSERT_GT(GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STIMEFORMAT, format, 64), 0);
    const wchar_t separator = static_cast<wchar_t>(Locale().TimeSeparator());
    EXPECT_NE(std::wstring(format).find(separator), std::wstring::npos) << format;
}

}  // namespace
