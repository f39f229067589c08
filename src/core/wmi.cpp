/*
 * Runs WMI queries and turns what they return into display text. A query connects through
 * GetWMIObject, ForEachWmiRow hands its rows to a callback one at a time, and the callback can
 * read a property with PropertyText. That ends in VarStrNull, which picks the conversion by
 * variant type: FormatGeneral for reals, FormatOleDate for dates, VarArrayToStr for arrays.
 * Decimal separator and date patterns come from the platform at each conversion, so the same value
 * can read differently on another machine.
 */
#include "core/wmi.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "platform/errors.h"
#include "platform/platform.h"

namespace mv {

using platform::Variant;
using platform::VarType;

// A platform without WMI is reported as an exception here, so callers need no test of their own
// for it.
std::unique_ptr<platform::IWmiService> GetWMIObject(std::string_view objectName) {
    platform::IWmi* wmi = platform::Current().wmi;
    if (wmi == nullptr)
        throw WmiError("WMI is not available");
    return wmi->Connect(objectName);
}

void ForEachWmiRow(std::string_view moniker, std::string_view wql,
                   const std::function<void(platform::IWmiRow&)>& onRow) {
    const auto service = GetWMIObject(moniker);
    const auto rows = service->ExecQuery(wql);
    // A runaway result (an event log of years) must not keep the diagnosis busy.
    for (int left = 1000; left > 0; --left) {
        // The row limit is silent: after 1000 rows the function returns as if the result had
        // ended. An exception from `onRow` ends the walk and reaches the caller.
        const auto row = rows->Next();
        if (!row)
            return;
        onRow(*row);
    }
}

// A null or empty property gives empty text; one whose type has no text form throws ConvertError.
std::string PropertyText(platform::IWmiRow& row, std::string_view name) {
    return VarStrNull(row.Property(name));
}

// Escapes text for use inside a quoted WQL literal: O'Brien becomes O\'Brien, and each backslash
// of a path is doubled. The surrounding quotes are left to the caller.
std::string WqlString(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// ---- numbers ------------------------------------------------------------------------

std::string FormatGeneral(double value, char decimalSeparator) {
    // These values are handled first because the code below needs digits and an exponent, which
    // NaN and infinity lack. The zero test also catches negative zero, which would otherwise print
    // as "-0".
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    if (value == 0)
        return "0";
    // d.dddddddddddddde+x: the 15 significant digits and the decimal exponent.
    char buffer[40];
    // Fifteen digits hide binary rounding noise: 0.1 + 0.2 prints as 0.3. The sign is taken off
    // here and put back later. The longest possible text, with a three-digit exponent, is 21
    // characters, so the buffer cannot overflow.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                      std::chars_format::scientific, 14);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c >= '0' && c <= '9')
            digits += c;
    }
    int exponent = 0;
    std::string_view exponentText = text.substr(e + 1);
    // std::to_chars writes "e+03", but std::from_chars accepts only a minus sign; with the plus
    // left in, the exponent would stay 0.
    if (!exponentText.empty() && exponentText.front() == '+')
        exponentText.remove_prefix(1);
    std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
    // 2.5 arrives as 250000000000000 and is cut to "25". One digit always remains, as the code
    // below reads digits[0].
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string out = value < 0 ? "-" : "";
    // Exponents from -4 to 14 are written out in full; the others use the short form, so 1e15
    // gives "1E15" and 0.000015 gives "1.5E-5".
    if (exponent >= 15 || exponent <= -5) {
        out += digits[0];
        if (digits.size() > 1)
            out.append(1, decimalSeparator).append(digits, 1);
        return out + "E" + std::to_string(exponent);
    }
    // 0.0012 has digits "12" and exponent -3, so two zeros go between the separator and the
    // digits.
    if (exponent < 0)
        return out + "0" + decimalSeparator + std::string(-exponent - 1, '0') + digits;
    // The number of digits before the separator. 1234.5 has exponent 3, so its digits "12345"
    // split after four; 1200 has only "12" left and gets its two zeros back.
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole)
        return out + digits + std::string(whole - digits.size(), '0');
    return out + digits.substr(0, whole) + decimalSeparator + digits.substr(whole);
}

// ---- dates --------------------------------------------------------------------------

namespace {

// The defaults are day 0 of the OLE calendar at midnight.
struct Moment {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0;
};

// For example, 1.5 is 1899-12-31 12:00 and -1.25 is 1899-12-29 06:00: the day goes backwards, but
// the time still counts forward from midnight.
Moment FromOleDate(double oleDate) {
    // The whole part counts days (negative before 1899-12-30); the fraction is the time
    // of day in both directions, rounded to the second.
    const double whole = std::trunc(oleDate);
    long long days = static_cast<long long>(whole);
    long long seconds = std::llround(std::fabs(oleDate - whole) * 86400.0);
    // Rounding can reach a full day, which would show as hour 24. A positive date moves on to the
    // next midnight, so 2.999999 becomes day 3 at 00:00:00; a negative one stays on its day at
    // 23:59:59.
    if (seconds >= 86400) {
        seconds = oleDate < 0 ? 86399 : 0;
        days += oleDate < 0 ? 0 : 1;
    }
    using namespace std::chrono;
    const year_month_day date{sys_days{year{1899} / December / 30} + std::chrono::days{days}};
    Moment m;
    m.year = static_cast<int>(date.year());
    m.month = static_cast<int>(static_cast<unsigned>(date.month()));
    m.day = static_cast<int>(static_cast<unsigned>(date.day()));
    m.hour = static_cast<int>(seconds / 3600);
    m.minute = static_cast<int>(seconds / 60 % 60);
    m.second = static_cast<int>(seconds % 60);
    return m;
}

// Pads with zeros on the left and never shortens: 7 in width 2 is "07", 12 in width 1 is still
// "12".
std::string Number(int value, std::size_t width) {
    std::string text = std::to_string(value);
    if (text.size() < width)
        text.insert(0, width - text.size(), '0');
    return text;
}

// Midnight and noon both read 12, and 13 reads 1.
int Hour12(const Moment& m) {
    return m.hour % 12 == 0 ? 12 : m.hour % 12;
}

// One pattern letter and how often it repeats -> its text.
struct Field {
    char letter;
    // `run` is the repeat count, which selects the padded or the longer form.
    std::string (*text)(const Moment& m, std::size_t run);
};

// Letter case matters: 'M' is the month and 'm' the minute, 'H' the 24-hour and 'h' the 12-hour
// clock. For 2005, "y" gives "5", "yy" gives "05" and "yyyy" gives "2005".
const Field kFields[] = {
    {'d', [](const Moment& m, std::size_t run) { return Number(m.day, run > 1 ? 2 : 1); }},
    {'M', [](const Moment& m, std::size_t run) { return Number(m.month, run > 1 ? 2 : 1); }},
    {'y', [](const Moment& m,
             std::size_t run) { return run > 2 ? Number(m.year, 4) : Number(m.year % 100, run); }},
    {'H', [](const Moment& m, std::size_t run) { return Number(m.hour, run > 1 ? 2 : 1); }},
    {'h', [](const Moment& m, std::size_t run) { return Number(Hour12(m), run > 1 ? 2 : 1); }},
    {'m', [](const Moment& m, std::size_t run) { return Number(m.minute, run > 1 ? 2 : 1); }},
    {'s', [](const Moment& m, std::size_t run) { return Number(m.second, run > 1 ? 2 : 1); }},
    {'t',
     [](const Moment& m, std::size_t run) {
         const std::string marker = m.hour < 12 ? "AM" : "PM";
         return run > 1 ? marker : marker.substr(0, 1);
     }},
};

// Expands a Windows date or time pattern: "dd-MM-yyyy" for 2 March 2024 gives "02-03-2024".
// Characters without an entry in kFields, such as separators, are copied as they are.
std::string ApplyPattern(std::string_view pattern, const Moment& m) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        if (c == '\'') {
            // A quote that is never closed takes the rest of the pattern as literal text. `i` may
            // then land one past the end, which the loop condition allows for.
            const std::size_t close = std::min(pattern.find('\'', i + 1), pattern.size());
            out.append(pattern.substr(i + 1, close - i - 1));
            i = close + 1;
            continue;
        }
        std::size_t run = 1;
        while (i + run < pattern.size() && pattern[i + run] == c)
            ++run;
        const Field* field = nullptr;
        for (const auto& f : kFields) {
            if (f.letter == c)
                field = &f;
        }
        out += field != nullptr ? field->text(m, run) : std::string(pattern.substr(i, run));
        i += run;
    }
    return out;
}

}  // namespace

std::string FormatOleDate(double oleDate, std::string_view shortDate, std::string_view longTime) {
    const Moment m = FromOleDate(oleDate);
    std::string text = ApplyPattern(shortDate, m);
    // The time is judged after rounding to seconds. A moment at exactly midnight therefore shows
    // as a date alone.
    if (m.hour != 0 || m.minute != 0 || m.second != 0)
        text.append(" ").append(ApplyPattern(longTime, m));
    return text;
}

// ---- variants -----------------------------------------------------------------------

namespace {

bool IsIntegerType(VarType type) {
    static constexpr VarType kIntegers[] = {
        VarType::I1,  VarType::I2,  VarType::I4,  VarType::I8,   VarType::UI1,    VarType::UI2,
        VarType::UI4, VarType::UI8, VarType::Int, VarType::UInt, VarType::Decimal};
    for (VarType t : kIntegers) {
        if (t == type)
            return true;
    }
    return false;
}

// The value is held as a signed number; without the cast, unsigned 64-bit values from 2^63 on
// would print as negative.
std::string IntegerText(const Variant& v) {
    if (v.type == VarType::UI8)
        return std::to_string(static_cast<std::uint64_t>(v.integer));
    return std::to_string(v.integer);
}

// COM stores true as -1, so the test is for non-zero, not for 1.
std::string BoolText(const Variant& v) {
    return v.integer != 0 ? "True" : "False";
}

std::string RealText(const Variant& v) {
    return FormatGeneral(v.real, platform::Current().locale->DecimalSeparator());
}

std::string DateText(const Variant& v) {
    auto* info = platform::Current().systemInfo;
    return FormatOleDate(v.real, info->ShortDateFormat(), info->LongTimeFormat());
}

const char* TypeName(VarType type) {
    switch (type) {
        case VarType::Dispatch:
            return "Dispatch";
        case VarType::Unknown:
            return "Unknown";
        case VarType::Error:
            return "Error";
        default:
            return "Unknown";
    }
}

// A byte as the character of that code point (Latin-1), in UTF-8.
std::string ByteCharacter(std::int64_t value) {
    const auto byte = static_cast<unsigned char>(value);
    if (byte < 0x80)
        return std::string(1, static_cast<char>(byte));
    // Code points 80 to FF need two bytes in UTF-8: E9 becomes C3 A9.
    return {static_cast<char>(0xC0 | (byte >> 6)), static_cast<char>(0x80 | (byte & 0x3F))};
}

// Differs from VarStrNull on purpose-built points: a byte is a character here, so 65 gives "A" and
// not "65", and a nested array or unlisted type gives empty text instead of an exception.
std::string ElementText(const Variant& element) {
    if (element.isArray)
        return {};
    switch (element.type) {
        case VarType::I2:
        case VarType::I4:
            return IntegerText(element);
        case VarType::R4:
        case VarType::R8:
        case VarType::Currency:
            return RealText(element);
        case VarType::Date:
            return DateText(element);
        case VarType::BStr:
            return element.text;
        case VarType::Bool:
            return BoolText(element);
        case VarType::UI1:
            return ByteCharacter(element.integer);
        default:
            return {};
    }
}

}  // namespace

// Elements without text still keep their place, as in "[a||c]"; an array with no elements gives
// "[]".
std::string VarArrayToStr(const Variant& value) {
    std::string out = "[";
    for (std::size_t i = 0; i < value.elements.size(); ++i) {
        if (i > 0)
            out += '|';
        out += ElementText(value.elements[i]);
    }
    return out + "]";
}

std::string VarStrNull(const Variant& value) {
    // Arrays go first, before the type is looked at, so that their elements follow ElementText's
    // rules.
    if (value.isArray)
        return VarArrayToStr(value);
    if (IsIntegerType(value.type))
        return IntegerText(value);
    switch (value.type) {
        case VarType::Empty:
        case VarType::Null:
            return {};
        case VarType::BStr:
            return value.text;
        case VarType::Bool:
            return BoolText(value);
        case VarType::R4:
        case VarType::R8:
        case VarType::Currency:
            return RealText(value);
        case VarType::Date:
            return DateText(value);
        default:
            // Reached by object references, error codes and other types without a text form; the
            // message carries the type's name.
            throw ConvertError(std::string("Could not convert variant of type (") +
                               TypeName(value.type) + ") into type (String)");
    }
}

}  // namespace mv
