// WMI on Wine's own providers through the scripting interface: monikers, the row
// loop, value conversion, failures and the probes. Wine publishes root\cimv2 with
// Win32_OperatingSystem, Win32_VideoController and Win32_NetworkAdapter(Configuration)
// rows, root\WMI without MS_SystemInformation rows, and no root\SecurityCenter2.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/wmi.h"
#include "core/wmi_probes.h"
#include "platform/errors.h"
#include "platform/win32/win32_machine.h"

namespace mv {
namespace {

using platform::Variant;
using platform::VarType;

// Once the escapes are resolved this reads winmgmts:\\localhost\root\cimv2. Tests that check
// another spelling of the moniker write it out themselves.
constexpr const char* kLocal = "winmgmts:\\\\localhost\\root\\cimv2";

// GoogleTest builds a new fixture for each test, so the machine member exists before a test body
// starts and lasts until it ends, though no test refers to it by name.
class WmiOnWine : public ::testing::Test {
  protected:
    // The named properties of every row of a query.
    std::vector<std::vector<Variant>> Rows(std::string_view moniker, std::string_view wql,
                                           const std::vector<const char*>& names) {
        // Columns follow the order of names, so callers index the result as [row][position in
        // names]. A query without rows gives an empty vector, which is why the tests assert the
        // size before they index.
        std::vector<std::vector<Variant>> rows;
        ForEachWmiRow(moniker, wql, [&](platform::IWmiRow& row) {
            std::vector<Variant> values;
            for (const char* name : names)
                values.push_back(row.Property(name));
            rows.push_back(std::move(values));
        });
        return rows;
    }

    platform::win32::Win32Machine machine;
};

TEST_F(WmiOnWine, OperatingSystemThroughBothMonikerSpellings) {
    const std::vector<const char*> names = {"Caption", "Version", "BuildNumber"};
    const auto local = Rows(kLocal, "SELECT * FROM Win32_OperatingSystem", names);
    // Namespace, keywords, class and properties all change case here, while Rows still asks for
    // "Caption" and the rest. Equal texts below therefore show that case matters in none of these
    // places.
    const auto dot = Rows("winmgmts:\\\\.\\root\\CIMV2",
                          "select caption, version, buildnumber from win32_operatingsystem", names);
    ASSERT_EQ(local.size(), 1u);
    ASSERT_EQ(dot.size(), 1u);
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(local[0][i].type, VarType::BStr);
        EXPECT_FALSE(local[0][i].text.empty());
        EXPECT_EQ(dot[0][i].text, local[0][i].text);
    }
}

TEST_F(WmiOnWine, OsVersionFromWmi) {
    const auto row = Rows(kLocal, "SELECT * FROM Win32_OperatingSystem",
                          {"Caption", "Version", "BuildNumber", "OSArchitecture"});
    ASSERT_EQ(row.size(), 1u);
    const std::string version = GetOSVersion();
    // The version digits may be empty but the build needs at least one digit, and the bitness must
    // be 32 or 64.
    const std::regex shape(R"(.+ \(Version [0-9.]*, Build [0-9]+, (32|64)-bit\))");
    EXPECT_TRUE(std::regex_match(version, shape)) << version;
    // rfind with position 0 can match only at the start, so this is a starts-with test.
    EXPECT_EQ(version.rfind(VarStrNull(row[0][0]) + " (Version ", 0), 0u) << version;
    EXPECT_NE(version.find(", Build " + VarStrNull(row[0][2]) + ", " + VarStrNull(row[0][3])),
              std::string::npos)
        << version;
    // The version without the build: "6.1.7601" becomes "6.1".
    const std::string raw = VarStrNull(row[0][1]);
    // "(Version " is 9 characters long, so start is the first character of the number, and the
    // search for the comma begins there to pass over any comma in the caption.
    const std::size_t start = version.find("(Version ") + 9;
    const std::string shown = version.substr(start, version.find(',', start) - start);
    EXPECT_EQ(raw.rfind(shown, 0), 0u) << raw << " vs " << shown;
    // The build must follow the shown part after exactly one dot: in "6.1.7601" the shown "6.1"
    // has size 3 and the build is found at 4.
    EXPECT_EQ(raw.find(VarStrNull(row[0][2])), shown.size() + 1) << raw << " vs " << shown;
}

TEST_F(WmiOnWine, RowsOfVideoControllersAndNetworkAdapters) {
    const auto video = Rows("winmgmts:\\\\localhost\\root\\CIMV2",
                            "SELECT * FROM Win32_VideoController", {"Caption", "DriverVersion"});
    ASSERT_FALSE(video.empty());
    // Rebuilds the probe's format from the raw rows: cards A and B with drivers 1 and 2 give
    // "A^DriverVersion=1;B^DriverVersion=2".
    std::string expected;
    for (const auto& row : video) {
        expected += (expected.empty() ? "" : ";") + VarStrNull(row[0]) +
                    "^DriverVersion=" + VarStrNull(row[1]);
    }
    // The probe's result is expected without double quotes, so they are dropped from the whole
    // string, wherever a caption or version had them.
    std::erase(expected, '"');
    EXPECT_EQ(GetGraphicsCardInformation(), expected);

    const auto adapters =
        Rows(kLocal, "SELECT Name, PhysicalAdapter FROM Win32_NetworkAdapter", {"Name"});
    ASSERT_FALSE(adapters.empty());
    for (const auto& row : adapters)
        EXPECT_FALSE(VarStrNull(row[0]).empty());
    // A WHERE clause that names one of them gives exactly that one.
    const std::string first = VarStrNull(adapters[0][0]);
    const auto one = Rows(
        kLocal, "SELECT Name FROM Win32_NetworkAdapter WHERE Name = '" + first + "'", {"Name"});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(VarStrNull(one[0][0]), first);
}

TEST_F(WmiOnWine, StringIntegerBoolAndArrayValues) {
    const auto os = Rows(kLocal, "SELECT * FROM Win32_OperatingSystem",
                         {"Caption", "OSLanguage", "Primary", "CSDVersion"});
    ASSERT_EQ(os.size(), 1u);
    EXPECT_EQ(os[0][0].type, VarType::BStr);
    EXPECT_EQ(VarStrNull(os[0][0]), os[0][0].text);
    EXPECT_EQ(os[0][1].type, VarType::I4);
    EXPECT_EQ(VarStrNull(os[0][1]), std::to_string(os[0][1].integer));
    EXPECT_GT(os[0][1].integer, 0);
    EXPECT_EQ(os[0][2].type, VarType::Bool);
    // A boolean is rendered as a word, not as a number.
    EXPECT_EQ(VarStrNull(os[0][2]), "True");

    // Address lists are arrays of strings, or null where an adapter has none.
    const auto configs = Rows(kLocal, "SELECT * FROM Win32_NetworkAdapterConfiguration",
                              {"DNSServerSearchOrder", "IPAddress"});
    // Without this flag the test would also pass when every value is null or there are no rows,
    // and the array branch would go unchecked.
    bool sawArray = false;
    for (const auto& row : configs) {
        for (const Variant& v : row) {
            if (!v.isArray) {
                EXPECT_EQ(v.type, VarType::Null);
                continue;
            }
            sawArray = true;
            // For an array, type names the type of the elements, and isArray alone tells it from a
            // single string.
            EXPECT_EQ(v.type, VarType::BStr);
            ASSERT_FALSE(v.elements.empty());
            // Elements are joined by a bar inside brackets: a and b give "[a|b]", and a single a
            // gives "[a]".
            std::string joined;
            for (const Variant& e : v.elements)
                joined += (joined.empty() ? "" : "|") + e.text;
            EXPECT_EQ(VarStrNull(v), "[" + joined + "]");
        }
    }
    EXPECT_TRUE(sawArray);
}

TEST_F(WmiOnWine, FailuresCarryTheirCode) {
    // Each first string packs moniker and query around a bar. The loop splits at the first one, so
    // a moniker added here must not contain a bar.
    const std::pair<std::string, std::string> cases[] = {
        {"winmgmts:\\\\localhost\\root\\NoSuchNamespace|SELECT * FROM Win32_OperatingSystem",
         "0x8004100E Invalid namespace"},
        {std::string(kLocal) + "|SELEC * FROM Win32_OperatingSystem", "0x80041017 Invalid query"},
    };
    for (const auto& [both, message] : cases) {
        SCOPED_TRACE(both);
        const std::size_t bar = both.find('|');
        try {
            ForEachWmiRow(both.substr(0, bar), both.substr(bar + 1), [](platform::IWmiRow&) {});
            // Reached only when nothing was thrown. An exception of another type passes the catch
            // below and fails the test through GoogleTest.
            ADD_FAILURE() << "no WmiError";
        } catch (const WmiError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    // Here the query itself is valid and the error starts inside the callback, so it has to travel
    // out through ForEachWmiRow to the caller.
    EXPECT_THROW(ForEachWmiRow(kLocal, "SELECT * FROM Win32_OperatingSystem",
                               [](platform::IWmiRow& row) { row.Property("NoSuchProperty"); }),
                 WmiError);
}

TEST_F(WmiOnWine, ProbeOnAMissingNamespaceLogsAndGivesNothing) {
    TLogView view;
    SetLogView(&view);
    const std::string scanners = GetVirusScanner();
    // Detaches the view before the checks, since a failed ASSERT returns at once and would leave
    // the log pointing at a destroyed local.
    SetLogView(nullptr);
    EXPECT_EQ(scanners, "");
    ASSERT_EQ(view.Lines().size(), 1u);
    const std::string& line = view.Lines()[0];
    const std::string tail = ";ERROR;GetVirusScanner;WmiError; 0x8004100E Invalid namespace";
    // Guards the subtraction below: with a shorter line the unsigned difference would wrap and
    // substr would throw.
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
}

}  // namespace
}  // namespace mv
