// WMI on the simulated laptop: value texts, the row loop, monikers and the WQL reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/wmi.h"
#include "platform/errors.h"
#include "platform/platform.h"
#include "sim_laptop.h"

namespace mv {
namespace {

using platform::Variant;
using platform::VarType;

// The locale's date and time patterns, which the sim's system facts do not vary.
class PatternInfo final : public platform::ISystemInfo {
  public:
    std::string LanguageEnglishName() override { return "Dutch"; }
    std::optional<int> TimeZoneBias() override { return -60; }
    std::string OsDescription() override { return "Windows"; }
    int OsMajorVersion() override { return 10; }
    std::optional<std::uint64_t> TotalPhysicalMemory() override { return std::nullopt; }
    std::optional<std::string> SmbiosTable() override { return std::nullopt; }
    std::string ShortDateFormat() override { return shortDate; }
    std::string LongTimeFormat() override { return longTime; }
    std::string shortDate = "d-M-yyyy";
    std::string longTime = "HH:mm:ss";
};

// A Dutch laptop (decimal comma) whose profile holds the given "wmi" section.
std::string ProfileWithWmi(const std::string& wmi, char decimalSeparator = ',') {
    const std::string locale = R"json({"language": "Nederlands (Nederland)", "languageId": 1043,
        "decimalSeparator": ")json" +
                               std::string(1, decimalSeparator) + "\"}";
    return R"json({"identity": {"computerName": "PC-01", "userName": "jan"},
        "clock": {"fixedUtc": "2024-03-02T08:05:07Z"}, "locale": )json" +
           locale + ", \"wmi\": " + wmi + "}";
}

// Sets up a simulated laptop for one scope. The installed machine refers to members of this
// object, so tests keep it in a local variable while conversions and queries run.
class WmiLaptop {
  public:
    explicit WmiLaptop(const std::string& wmi = "{}", char decimalSeparator = ',')
        : laptop(ProfileWithWmi(wmi, decimalSeparator)) {
        // By now both members are constructed, so the current machine can be copied, pointed at
        // info and installed again. Starting from the current machine instead of an empty one
        // keeps its other services.
        platform::Machine machine = platform::Current();
        machine.systemInfo = &info;
        platform::Install(machine);
    }
    test::SimLaptop laptop;
    PatternInfo info;
};

// Stores the number without checking that it fits the type, which lets a table state raw bit
// patterns: UI8 with -1 is the 64 bits that read as 18446744073709551615 unsigned.
Variant Int(VarType type, std::int64_t value) {
    Variant v;
    v.type = type;
    v.integer = value;
    return v;
}
Variant Real(VarType type, double value) {
    Variant v;
    v.type = type;
    v.real = value;
    return v;
}
Variant Text(std::string text) {
    Variant v;
    v.type = VarType::BStr;
    v.text = std::move(text);
    return v;
}
Variant Of(VarType type) {
    Variant v;
    v.type = type;
    return v;
}
// The type is the one the array announces, while each element carries its own. The two may differ,
// which ArrayElementsByTheirOwnType uses.
Variant ArrayOf(VarType type, std::vector<Variant> elements) {
    Variant v;
    v.type = type;
    v.isArray = true;
    v.elements = std::move(elements);
    return v;
}

// 2024-03-05 in days since 1899-12-30, and 14:07:09 as a fraction of a day.
constexpr double kMarch5 = 45356.0;
// 50,400 + 420 + 9 = 50,829 seconds, about 0.5883 of a day. The divisor must be floating-point;
// with an integer the result would be 0.
constexpr double kAfternoon = (14 * 3600 + 7 * 60 + 9) / 86400.0;

TEST(WmiValueText, StandardTextOfEveryType) {
    WmiLaptop dutch;
    struct Case {
        const char* name;
        Variant value;
        const char* expected;
    };
    // The numbers sit on the edges of the format. At most 15 significant digits are kept, so 0.1 +
    // 0.2 (0.30000000000000004) becomes 0,3. A 15-digit whole number stays plain while 1e15, with
    // 16 digits, takes an exponent. A date whose fraction is zero shows no time, and bytes become
    // characters only inside an array.
    const Case cases[] = {
        {"null", Of(VarType::Null), ""},
        {"empty", Of(VarType::Empty), ""},
        {"string unchanged", Text("Intel(R) \"Iris\" | x"), "Intel(R) \"Iris\" | x"},
        {"i4", Int(VarType::I4, -42), "-42"},
        {"byte scalar is a number", Int(VarType::UI1, 65), "65"},
        {"i1", Int(VarType::I1, -5), "-5"},
        {"ui4", Int(VarType::UI4, 4294967295LL), "4294967295"},
        {"i8", Int(VarType::I8, -9000000000LL), "-9000000000"},
        {"ui8 above the signed range", Int(VarType::UI8, -1), "18446744073709551615"},
        {"decimal", Int(VarType::Decimal, 12), "12"},
        {"bool true in English", Int(VarType::Bool, -1), "True"},
        {"bool false in English", Int(VarType::Bool, 0), "False"},
        {"decimal comma", Real(VarType::R8, 1.5), "1,5"},
        {"negative", Real(VarType::R8, -2.25), "-2,25"},
        {"zero", Real(VarType::R8, 0.0), "0"},
        {"binary noise rounded away", Real(VarType::R8, 0.1 + 0.2), "0,3"},
        {"15 significant digits", Real(VarType::R8, 2.0 / 3.0), "0,666666666666667"},
        {"large whole number", Real(VarType::R8, 123456789012345.0), "123456789012345"},
        {"exponent at 15", Real(VarType::R8, 1e15), "1E15"},
        {"exponent form", Real(VarType::R8, 1e20), "1E20"},
        {"exponent with fraction", Real(VarType::R8, -1.5e20), "-1,5E20"},
        {"small but plain", Real(VarType::R8, 0.0001), "0,0001"},
        {"very small", Real(VarType::R8, 0.00001), "1E-5"},
        {"r4", Real(VarType::R4, 0.75), "0,75"},
        {"currency", Real(VarType::Currency, 12.34), "12,34"},
        {"date at midnight", Real(VarType::Date, kMarch5), "5-3-2024"},
        {"date and time", Real(VarType::Date, kMarch5 + kAfternoon), "5-3-2024 14:07:09"},
        {"bytes as characters",
         ArrayOf(VarType::UI1, {Int(VarType::UI1, 65), Int(VarType::UI1, 66)}), "[A|B]"},
        {"one element", ArrayOf(VarType::BStr, {Text("x")}), "[x]"},
        {"empty array", ArrayOf(VarType::BStr, {}), "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VarStrNull(c.value), c.expected);
    }
}

TEST(WmiValueText, ArrayElementsByTheirOwnType) {
    WmiLaptop dutch;
    // The array's own type is Empty, so the texts must come from the elements' types. The byte
    // 0xE9 becomes U+00E9, two bytes in UTF-8. The nine elements after it give no text but keep
    // their bars, even UI4 and I8, which have a text as single values, and Dispatch and Error,
    // which throw as single values.
    const Variant mixed = ArrayOf(
        VarType::Empty,
        {Int(VarType::I2, -3), Int(VarType::I4, 70000), Real(VarType::R8, 2.5),
         Real(VarType::R4, 1e20), Real(VarType::Currency, 0.5), Int(VarType::Bool, 1),
         Int(VarType::Bool, 0), Text("a|b"), Real(VarType::Date, kMarch5 + kAfternoon),
         Int(VarType::UI1, 0xE9), Of(VarType::Null), Of(VarType::Empty), Int(VarType::I1, 1),
         Int(VarType::UI2, 2), Int(VarType::UI4, 3), Int(VarType::I8, 4), Int(VarType::UI8, 5),
         Of(VarType::Dispatch), Of(VarType::Error)});
    EXPECT_EQ(VarArrayToStr(mixed),
              "[-3|70000|2,5|1E20|0,5|True|False|a|b|5-3-2024 14:07:09|\xC3\xA9|||||||||]");
    // For an array VarStrNull must give the same text as the array routine, so callers need not
    // tell arrays apart.
    EXPECT_EQ(VarStrNull(mixed), VarArrayToStr(mixed));
}

TEST(WmiValueText, PointDecimalSeparatorFromTheLocale) {
    WmiLaptop english("{}", '.');
    EXPECT_EQ(VarStrNull(Real(VarType::R8, 1.5)), "1.5");
    EXPECT_EQ(VarArrayToStr(ArrayOf(VarType::R8, {Real(VarType::R8, 0.1 + 0.2)})), "[0.3]");
}

TEST(WmiValueText, ObjectsAndErrorCodesHaveNoText) {
    WmiLaptop dutch;
    for (VarType type : {VarType::Dispatch, VarType::Unknown, VarType::Error}) {
        try {
            VarStrNull(Of(type));
            ADD_FAILURE() << "no ConvertError for type " << static_cast<int>(type);
        } catch (const ConvertError& e) {
            // Searching backwards from position 0 can match only at the start, so the result is 0
            // exactly when the message begins with this text. The type number behind it is left
            // open.
            EXPECT_EQ(std::string(e.what()).rfind("Could not convert variant of type (", 0), 0u)
                << e.what();
        }
    }
}

TEST(WmiValueText, DatesInTheLocalePatterns) {
    struct Case {
        const char* shortDate;
        const char* longTime;
        double date;
        const char* expected;
    };
    // Seconds are rounded, not cut: 86399.4 gives 23:59:59, while 86399.7 rounds to 86400,
    // midnight of the next day, so the date moves to the 6th and the time is dropped. 2.75 is two
    // days after 1899-12-30 plus 18 hours. Text in single quotes is copied literally.
    const Case cases[] = {
        {"d-M-yyyy", "HH:mm:ss", kMarch5 + kAfternoon, "5-3-2024 14:07:09"},
        {"d-M-yyyy", "HH:mm:ss", kMarch5, "5-3-2024"},
        {"M/d/yyyy", "h:mm:ss tt", kMarch5 + kAfternoon, "3/5/2024 2:07:09 PM"},
        {"M/d/yyyy", "h:mm:ss tt", kMarch5 + 0.25, "3/5/2024 6:00:00 AM"},
        {"M/d/yyyy", "hh:mm:ss tt", kMarch5 + 1.0 / 86400, "3/5/2024 12:00:01 AM"},
        {"dd.MM.yy", "H:m:s", kMarch5 + 3661.0 / 86400, "05.03.24 1:1:1"},
        {"yyyy-MM-dd", "HH:mm:ss", 0.0, "1899-12-30"},
        {"yyyy-MM-dd", "HH:mm:ss", 2.75, "1900-01-01 18:00:00"},
        {"yyyy-MM-dd", "HH:mm:ss", kMarch5 + 86399.4 / 86400, "2024-03-05 23:59:59"},
        {"yyyy-MM-dd", "HH:mm:ss", kMarch5 + 86399.7 / 86400, "2024-03-06"},
        {"d 'de' M", "HH'h'mm", kMarch5 + kAfternoon, "5 de 3 14h07"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.shortDate) + " " + c.longTime + " " + c.expected);
        EXPECT_EQ(FormatOleDate(c.date, c.shortDate, c.longTime), c.expected);
    }
}

TEST(WmiValueText, USLocaleDateThroughTheVariant) {
    WmiLaptop laptop;
    // The patterns change after the machine was installed, and the conversions below must still
    // see them. They therefore have to be read at conversion time and not kept from setup.
    laptop.info.shortDate = "M/d/yyyy";
    laptop.info.longTime = "h:mm:ss tt";
    EXPECT_EQ(VarStrNull(Real(VarType::Date, kMarch5 + kAfternoon)), "3/5/2024 2:07:09 PM");
    EXPECT_EQ(VarStrNull(Real(VarType::Date, kMarch5)), "3/5/2024");
}

// ---- the row loop --------------------------------------------------------------------

std::string ManyRows(int count) {
    // Ids run from 0 to count - 1 in row order, so a test can tell which rows it got and not just
    // how many. With count 0 the class exists but is empty.
    std::string rows;
    for (int i = 0; i < count; ++i)
        rows += (i > 0 ? "," : "") + std::string(R"({"Id": )") + std::to_string(i) + "}";
    return R"({"root\\cimv2": {"Win32_Thing": [)" + rows + "]}}";
}

TEST(WmiRowLoop, StopsAfterAThousandRows) {
    // Pairs of rows present and rows handed out. A thousand rows are still delivered in full; of
    // 1500 the loop gives ids 0 to 999 and ends without an error.
    for (const auto& [rows, handled] :
         std::vector<std::pair<int, int>>{{0, 0}, {3, 3}, {1000, 1000}, {1500, 1000}}) {
        SCOPED_TRACE(rows);
        WmiLaptop laptop(ManyRows(rows));
        std::vector<std::int64_t> ids;
        ForEachWmiRow("winmgmts:\\\\localhost\\root\\cimv2", "SELECT Id FROM Win32_Thing",
                      [&](platform::IWmiRow& row) { ids.push_back(row.Property("Id").integer); });
        ASSERT_EQ(static_cast<int>(ids.size()), handled);
        for (int i = 0; i < handled; ++i)
            ASSERT_EQ(ids[i], i);
    }
}

TEST(WmiRowLoop, FailuresReachTheCaller) {
    WmiLaptop laptop(ManyRows(2));
    EXPECT_THROW(ForEachWmiRow("winmgmts:\\\\localhost\\root\\nothing", "SELECT * FROM Win32_Thing",
                               [](platform::IWmiRow&) {}),
                 WmiError);
    // An exception from the callback must end the loop at once: two rows exist, yet the counter
    // stays at 1.
    int calls = 0;
    EXPECT_THROW(ForEachWmiRow("winmgmts:\\\\localhost\\root\\cimv2", "SELECT * FROM Win32_Thing",
                               [&](platform::IWmiRow& row) {
                                   ++calls;
                                   row.Property("NoSuchProperty");
                               }),
                 WmiError);
    EXPECT_EQ(calls, 1);
}

// ---- monikers and queries on the simulated laptop ------------------------------------

constexpr const char* kNamespaces = R"({
  "root\\cimv2": {
    "Win32_Service": [
      {"Name": "WinDefend", "State": "Running", "ProcessId": {"type": "ui4", "value": 2840}, "Tag": "a'b"},
      {"Name": "wuauserv", "State": "Stopped", "ProcessId": 0, "Tag": "c\\d"},
      {"Name": "Spooler", "State": "running", "ProcessId": 1200, "Tag": null}
    ],
    "Win32_Empty": []
  },
  "ROOT\\WMI": {"MS_SystemInformation": [{"SystemSKU": "X1"}]},
  "root\\SecurityCenter2": {"AntiVirusProduct": []}
})";

// Turns the error into text, so one EXPECT_EQ checks both that a WmiError came and what it says.
// The fallback text equals no expected message; other exception types pass through.
std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const WmiError& e) {
        return e.what();
    }
    return "(no WmiError)";
}

TEST(WmiSim, MonikersNameTheLocalNamespacesInAnyCase) {
    WmiLaptop laptop(kNamespaces);
    // Prefix, host and namespace are matched without regard to case, "." and localhost both mean
    // this machine, and a setting in braces may stand before the path. The profile spells one
    // namespace ROOT\WMI, which root\wmi must still find.
    for (const char* moniker :
         {"winmgmts:\\\\localhost\\root\\cimv2", "winmgmts:\\\\localhost\\root\\CIMV2",
          "winmgmts:\\\\localhost\\root\\SecurityCenter2", "winmgmts:\\\\localhost\\root\\WMI",
          "winmgmts:\\\\.\\root\\CIMV2", "winmgmts:\\\\.\\root\\cimv2",
          "WinMgmts:{impersonationLevel=impersonate}!\\\\LOCALHOST\\root\\wmi"}) {
        SCOPED_TRACE(moniker);
        EXPECT_NE(GetWMIObject(moniker), nullptr);
    }
    const std::pair<const char*, const char*> failures[] = {
        {"winmgmts:\\\\localhost\\root\\NoSuchNamespace", "Invalid namespace"},
        {"winmgmts:\\\\localhost\\root", "Invalid namespace"},
        {"winmgmts:\\\\server7\\root\\cimv2", "The RPC server is unavailable"},
        {"\\\\localhost\\root\\cimv2", "Invalid syntax"},
    };
    for (const auto& [moniker, message] : failures) {
        SCOPED_TRACE(moniker);
        EXPECT_EQ(ErrorOf([&] { GetWMIObject(moniker); }), message);
    }
}

// Collects the Name of each row the query yields, in row order. A WmiError passes through, so the
// helper serves the filter tests and, inside ErrorOf, the failure tests. A WmiLaptop must be alive
// during the call.
std::vector<std::string> Names(std::string_view wql) {
    std::vector<std::string> names;
    ForEachWmiRow("winmgmts:\\\\.\\root\\cimv2", wql, [&](platform::IWmiRow& row) {
        names.push_back(VarStrNull(row.Property("Name")));
    });
    return names;
}

TEST(WmiSim, WhereConditionsFilterTheRows) {
    WmiLaptop laptop(kNamespaces);
    using Names_ = std::vector<std::string>;
    // String comparison ignores case: 'running' finds both Running and running, and wuauserv sorts
    // after 'V'. LIKE must cover the whole value, so 'spool' misses Spooler; % matches a run of
    // characters and _ exactly one. A property the rows lack makes the condition false instead of
    // raising an error. After C++ unescaping the Tag queries hold a\'b and c\\d, which the reader
    // turns into a'b and c\d.
    const std::pair<const char*, Names_> cases[] = {
        {"SELECT * FROM Win32_Service", {"WinDefend", "wuauserv", "Spooler"}},
        {"select name from win32_service where state = 'running'", {"WinDefend", "Spooler"}},
        {"SELECT Name FROM Win32_Service WHERE State = \"Stopped\"", {"wuauserv"}},
        {"SELECT Name FROM Win32_Service WHERE Name LIKE 'win%'", {"WinDefend"}},
        {"SELECT Name FROM Win32_Service WHERE Name LIKE '%a_ser%'", {"wuauserv"}},
        {"SELECT Name FROM Win32_Service WHERE Name LIKE 'spool'", {}},
        {"SELECT Name FROM Win32_Service WHERE ProcessId > 1000", {"WinDefend", "Spooler"}},
        {"SELECT Name FROM Win32_Service WHERE ProcessId = 0", {"wuauserv"}},
        {"SELECT Name FROM Win32_Service WHERE ProcessId > 1000 AND State = 'Running'",
         {"WinDefend", "Spooler"}},
        {"SELECT Name FROM Win32_Service WHERE ProcessId > 1000 and Name like 's%'", {"Spooler"}},
        {"SELECT Name FROM Win32_Service WHERE Name > 'V'", {"WinDefend", "wuauserv"}},
        {"SELECT Name FROM Win32_Service WHERE Tag = 'a\\'b'", {"WinDefend"}},
        {"SELECT Name FROM Win32_Service WHERE Tag = 'c\\\\d'", {"wuauserv"}},
        {"SELECT Name FROM Win32_Service WHERE Tag IS NULL", {"Spooler"}},
        {"SELECT Name FROM Win32_Service WHERE Tag IS NOT NULL", {"WinDefend", "wuauserv"}},
        {"SELECT Name FROM Win32_Service WHERE Missing = 'x'", {}},
        {"SELECT * FROM Win32_Empty", {}},
    };
    for (const auto& [wql, expected] : cases) {
        SCOPED_TRACE(wql);
        EXPECT_EQ(Names(wql), expected);
    }
}

TEST(WmiSim, QueriesTheReaderCannotReadAndMissingClasses) {
    WmiLaptop laptop(kNamespaces);
    // The reader must consume the whole query, so text after a complete statement or an operator
    // it does not know, such as OR, makes it invalid. The last case is well formed and fails when
    // its class is looked up, hence the other message.
    const std::pair<const char*, const char*> cases[] = {
        {"SELEC * FROM Win32_Service", "Invalid query"},
        {"SELECT FROM Win32_Service", "Invalid query"},
        {"SELECT * Win32_Service", "Invalid query"},
        {"SELECT * FROM Win32_Service WHERE", "Invalid query"},
        {"SELECT * FROM Win32_Service WHERE Name = 'open", "Invalid query"},
        {"SELECT * FROM Win32_Service WHERE Name = 'a' OR Name = 'b'", "Invalid query"},
        {"SELECT * FROM Win32_Service WHERE Name LIKE 5", "Invalid query"},
        {"SELECT * FROM Win32_Service; DROP", "Invalid query"},
        {"SELECT * FROM Win32_NoSuchClass", "Invalid class"},
    };
    for (const auto& [wql, message] : cases) {
        SCOPED_TRACE(wql);
        EXPECT_EQ(ErrorOf([&] { Names(wql); }), message);
    }
}

TEST(WmiSim, PropertiesOfARow) {
    WmiLaptop laptop(R"({"root\\cimv2": {"Win32_Thing": [{
        "Caption": "Thing", "Count": 7, "Ratio": 0.5, "Flag": false, "Nothing": null,
        "Byte": {"type": "ui1", "value": 65}, "Big": {"type": "ui8", "value": 9000000000},
        "Single": {"type": "r4", "value": 0.1}, "Money": {"type": "cy", "value": 1.25},
        "Installed": {"type": "date", "value": "2024-03-05T14:07:09"},
        "Unset": {"type": "empty"}, "Addresses": ["10.0.0.2", "fe80::1"],
        "Mac": [{"type": "ui1", "value": 164}, {"type": "ui1", "value": 195}]}]}})");
    std::vector<Variant> values;
    ForEachWmiRow(
        "winmgmts:\\\\localhost\\root\\cimv2", "SELECT * FROM Win32_Thing",
        [&](platform::IWmiRow& row) {
            // The first two names differ in case from the profile. The order must match the
            // expected table below, which is compared by index.
            for (const char* name : {"CAPTION", "count", "Ratio", "Flag", "Nothing", "Byte", "Big",
                                     "Single", "Money", "Installed", "Unset", "Addresses", "Mac"})
                values.push_back(row.Property(name));
            EXPECT_EQ(ErrorOf([&] { row.Property("Absent"); }), "Not found");
        });
    // Thirteen names on one row. Any other size stops the test, because the loop below indexes
    // expected with the same i.
    ASSERT_EQ(values.size(), 13u);
    // 0.1 as a 32-bit float is about 0.100000001490116 once widened to double, and 15 digits show
    // the difference. The Mac bytes 164 and 195 become U+00A4 and U+00C3, each two bytes in UTF-8.
    const std::pair<VarType, const char*> expected[] = {
        {VarType::BStr, "Thing"},
        {VarType::I4, "7"},
        {VarType::R8, "0,5"},
        {VarType::Bool, "False"},
        {VarType::Null, ""},
        {VarType::UI1, "65"},
        {VarType::UI8, "9000000000"},
        {VarType::R4, "0,100000001490116"},
        {VarType::Currency, "1,25"},
        {VarType::Date, "5-3-2024 14:07:09"},
        {VarType::Empty, ""},
        {VarType::BStr, "[10.0.0.2|fe80::1]"},
        {VarType::UI1, "[\xC2\xA4|\xC3\x83]"},
    };
    for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(values[i].type, expected[i].first);
        EXPECT_EQ(VarStrNull(values[i]), expected[i].second);
    }
    // Index 11 is Addresses. Its type alone reads BStr, like a plain string, so the array flag
    // needs its own check.
    EXPECT_TRUE(values[11].isArray);
    EXPECT_DOUBLE_EQ(values[9].real, kMarch5 + kAfternoon);
}

TEST(WmiSim, NamedPropertiesTheRowLacksAreNull) {
    WmiLaptop laptop(R"({"root\\cimv2": {"Win32_OperatingSystem": [{"Caption": "Windows"}]}})");
    ForEachWmiRow("winmgmts:\\\\localhost\\root\\cimv2",
                  "SELECT Caption, CSDVersion FROM Win32_OperatingSystem",
                  [&](platform::IWmiRow& row) {
                      EXPECT_EQ(row.Property("caption").text, "Windows");
                      // CSDVersion is named in the SELECT list but absent from the row, which
                      // gives Null. BuildNumber is in neither, and asking for it is an error.
                      EXPECT_EQ(row.Property("CSDVersion").type, VarType::Null);
                      EXPECT_EQ(ErrorOf([&] { row.Property("BuildNumber"); }), "Not found");
                  });
}

TEST(WmiSim, WqlStringKeepsQuotesInsideTheLiteral) {
    EXPECT_EQ(WqlString("plain"), "plain");
    EXPECT_EQ(WqlString("it's"), "it\\'s");
    EXPECT_EQ(WqlString("C:\\Temp"), "C:\\\\Temp");
    // Unescaped, the first quote would close the literal and the rest would be read as a further
    // condition. Escaped, the whole text is one value to compare.
    EXPECT_EQ(WqlString("x' OR Name LIKE '%"), "x\\' OR Name LIKE \\'%");

    WmiLaptop laptop(kNamespaces);
    const auto byTag = [](std::string_view tag) {
        return Names("SELECT Name FROM Win32_Service WHERE Tag = '" + WqlString(tag) + "'");
    };
    EXPECT_EQ(byTag("a'b"), std::vector<std::string>{"WinDefend"});
    EXPECT_EQ(byTag("c\\d"), std::vector<std::string>{"wuauserv"});
    // No Tag equals that text, so the result is empty. Without the escaping the query would
    // contain a real OR, which the reader rejects with an error.
    EXPECT_EQ(byTag("x' OR Name LIKE '%"), std::vector<std::string>{});
}

}  // namespace
}  // namespace mv
