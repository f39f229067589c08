// The diagnose document: entry texts as objects, the pairs and their order, the text
// form and its escaping, the file; and the reading side of the analysis: decoding,
// ASCII, the pairs as texts, and the files it refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/diagnose_document.h"
#include "core/diagnostics.h"
#include "core/files.h"
#include "core/log.h"
#include "log_lines.h"
#include "platform/sim/sim_machine.h"
#include "sim_laptop.h"

namespace mv {
namespace {

// The members are built before the constructor body runs, so the configuration is read from this
// laptop. Tests change their own copy in config, and whatever is logged can be read from view.
class DiagnoseDocumentTest : public ::testing::Test {
  protected:
    DiagnoseDocumentTest() {
        SetLogView(&view);
        config = GetLocalConfig();
        config.LogFile.clear();
    }
    // The body runs before the members are destroyed, so the log no longer points to the view when
    // that goes.
    ~DiagnoseDocumentTest() override { SetLogView(nullptr); }

    // Reads the real file behind the simulated path as raw bytes, without the program's own
    // reading code, so a byte order mark or a changed line end would show. A file that cannot be
    // opened gives an empty string.
    std::string Bytes(const std::string& windowsPath) {
        std::ifstream in(laptop.Native(windowsPath), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void Write(const std::string& windowsPath, const std::string& bytes) {
        WriteFileBytes(windowsPath, bytes);
    }

    // Keeps the order of the document and lists a repeated name as often as it occurs, so
    // comparing the result checks both order and number.
    std::vector<std::string> Keys(const json::Value& document) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : document.members())
            keys.push_back(key);
        return keys;
    }

    test::SimLaptop laptop{test::kSmallProfile, test::VersionedOptions()};
    TLogView view;
    TLConfig config;
};

// ---- writing --------------------------------------------------------------------------

// The document's keys in their order; "Location" only on a spare laptop.
const std::vector<std::string> kDocumentKeys = {
    "Morvane",
    "ComputerName",
    "Location",
    "AzureADStatus",
    "System",
    "OS",
    "WindowsUpdates",
    "Processor",
    "AvailableMemory",
    "GraphicsCard",
    "Language",
    "TimeZone",
    "TimeBias",
    "CurrentTime",
    "IsAdmin",
    "IsElevated",
    "SchoolyearStatus",
    "SchoolyearReachable",
    "VirusScanner",
    "VPN",
    "IsVPNConnected",
    "NetworkAdapters",
    "NetworkConnection",
    "WiFiIPv6enabled",
    "SSID",
    "WiFiDriver",
    "WiFiDetails",
    "WifiAdapterDetails",
};

// The delimiter separates the elements, and inside one a caret opens a nested object whose own
// pairs are separated by "|". So "Adapter^MacAddress=00-11|Status=2" becomes Adapter with two
// pairs in it. An element without "=" gets an empty value, and one with two is dropped.
TEST_F(DiagnoseDocumentTest, EntryTextsBecomeObjects) {
    struct Case {
        const char* record;
        char delim;
        const char* json;
    };
    // The last two cases differ only in the delimiter. With ";" the text "a=1|b=2" is a single
    // element containing two equals signs, so it is dropped and an empty object remains.
    const Case cases[] = {
        {"SystemManufacturer=LENOVO;SystemFamily=ThinkPad;SystemSKU=", ';',
         R"({"SystemManufacturer":"LENOVO","SystemFamily":"ThinkPad","SystemSKU":""})"},
        {"", ';', "{}"},
        {"Name=a=b;Kept=1", ';', R"({"Kept":"1"})"},  // two "=": dropped
        {"Adapter^MacAddress=00-11|Status=2", ';',
         R"({"Adapter":{"MacAddress":"00-11","Status":"2"}})"},
        {"Local=2024-03-01 10:00:00;Remote=2024-03-01 10:00:02 +01:00", ';',
         R"({"Local":"2024-03-01 10:00:00","Remote":"2024-03-01 10:00:02 +01:00"})"},
        {"Windows Defender ^enabled=true|up-to-date=true", ';',
         R"({"Windows Defender ":{"enabled":"true","up-to-date":"true"}})"},
        {"a;;b;", ';', R"({"a":"","b":""})"},                // empty elements add nothing
        {"=x;^y=1;n=1;n=2", ';', R"({"n":"1","n":"2"})"},    // no empty names; repeats kept
        {"A^x=1^y=2;B^", ';', R"({"A":{"x":"1"},"B":{}})"},  // past a second caret: dropped
        {"Outer^In^ner", ';', R"({"Outer":{"In":""}})"},
        {"a=1|b=2", '|', R"({"a":"1","b":"2"})"},
        {"a=1|b=2", ';', "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        EXPECT_EQ(DiagnoseDocumentText(AddSubRecord(c.record, c.delim)), c.json);
    }
    // Flags are stored as these texts and not as JSON booleans, and the reading side compares with
    // "1".
    EXPECT_EQ(BoolToString(true), "1");
    EXPECT_EQ(BoolToString(false), "0");
}

TEST_F(DiagnoseDocumentTest, TextEscapesOnlyItsOwnSetAndKeepsTheRestAsItIs) {
    const json::Value document = json::Value::object()
                                     .add("Path", "C:\\Logs/a \"b\"")
                                     .add("Controls", "\b\t\n\f\r")
                                     .add("Other", "caf\xC3\xA9 \xE2\x82\xAC")
                                     .add("Bell", "\x01\x1F");
    EXPECT_EQ(DiagnoseDocumentText(document),
              R"({"Path":"C:\\Logs\/a \"b\"","Controls":"\b\t\n\f\r",)"
              "\"Other\":\"caf\xC3\xA9 \xE2\x82\xAC\",\"Bell\":\"\\u0001\\u001f\"}");
}

TEST_F(DiagnoseDocumentTest, DocumentHoldsItsPairsInOrder) {
    TDiagnoseResults r;
    r.SysDetails = "SystemManufacturer=HP;SystemFamily=HP ProBook;SystemSKU=";
    r.OSDetails = "Microsoft Windows 11 Home [10.0.22631]";
    r.UpdatesSearched = "202612140712";
    r.UpdatesInstalled = "202612100305";
    r.CurrentTime = "Local=2024-03-02 09:05:07;Remote=";
    r.IsAdmin = true;
    r.IsElevated = false;
    r.SchoolyearReachable = true;
    r.IsVPNConnected = false;
    r.Location = "Library";
    r.WifiIPv6 = "True";

    const std::vector<std::string> withLocation = kDocumentKeys;
    std::vector<std::string> withoutLocation = withLocation;
    // The expected list without the location is derived from the full one, so both orders stay in
    // step when a key is added.
    std::erase(withoutLocation, "Location");

    const json::Value normal = BuildDiagnoseDocument(config, r);
    EXPECT_EQ(Keys(normal), withoutLocation);
    // The same record is used again, and only this flag decides whether the location appears. It
    // stays set for the rest of the test, so the document with the report code has a location too.
    config.IsSparesUpdater = true;
    const json::Value spares = BuildDiagnoseDocument(config, r);
    EXPECT_EQ(Keys(spares), withLocation);

    // Neither the version nor the computer name is in the record; the builder gets them elsewhere.
    EXPECT_EQ(spares.find("Morvane")->asString(), "1.0.21.3");
    EXPECT_EQ(spares.find("ComputerName")->asString(), "PC-01");
    EXPECT_EQ(spares.find("Location")->asString(), "Library");
    // Two fields of the record end up in one text, with a blank after "Checked:" and none after
    // "Installed:". The spacing is part of the expected format.
    EXPECT_EQ(spares.find("WindowsUpdates")->asString(),
              "Checked: 202612140712 Installed:202612100305");
    EXPECT_EQ(spares.find("IsAdmin")->asString(), "1");
    EXPECT_EQ(spares.find("IsElevated")->asString(), "0");
    EXPECT_EQ(spares.find("SchoolyearReachable")->asString(), "1");
    EXPECT_EQ(spares.find("IsVPNConnected")->asString(), "0");
    EXPECT_EQ(spares.find("WiFiIPv6enabled")->asString(), "True");
    EXPECT_EQ(DiagnoseDocumentText(*spares.find("System")),
              R"({"SystemManufacturer":"HP","SystemFamily":"HP ProBook","SystemSKU":""})");
    // A part without a value is kept with an empty text, while a record field that was not filled,
    // such as the VPN, becomes an empty object. The key is present in either case.
    EXPECT_EQ(DiagnoseDocumentText(*spares.find("CurrentTime")),
              R"({"Local":"2024-03-02 09:05:07","Remote":""})");
    EXPECT_EQ(DiagnoseDocumentText(*spares.find("VPN")), "{}");

    // A report being sent adds its code last; the pairs before it keep their places.
    r.ReportCode = "K7QM-4ZP2";
    std::vector<std::string> withCode = withLocation;
    withCode.emplace_back("ReportCode");
    const json::Value sent = BuildDiagnoseDocument(config, r);
    EXPECT_EQ(Keys(sent), withCode);
    EXPECT_EQ(sent.find("ReportCode")->asString(), "K7QM-4ZP2");
}

TEST_F(DiagnoseDocumentTest, SaveWritesUtf8WithoutMarkOverAnOldFile) {
    TDiagnoseResults r;
    r.OSDetails = "Windows \xE2\x80\x93 caf\xC3\xA9";
    // The old content is longer than the new document, so a save that did not cut the file would
    // leave a tail of x behind.
    Write(config.DiagnoseFile, std::string(5000, 'x'));
    ASSERT_TRUE(SaveDiagnoseAsJSON(config, r));
    const std::string bytes = Bytes(config.DiagnoseFile);
    EXPECT_EQ(bytes, DiagnoseDocumentText(BuildDiagnoseDocument(config, r)));
    // These twelve characters must be the very first bytes, which rules out a byte order mark.
    EXPECT_EQ(bytes.substr(0, 12), R"({"Morvane":")");
    EXPECT_NE(bytes.find("\"OS\":\"Windows \xE2\x80\x93 caf\xC3\xA9\""), std::string::npos);
    EXPECT_TRUE(view.Lines().empty());
}

// The folder does not exist, so the file cannot be opened. The save must not throw: it returns
// false and writes one line with the level, the function, the error class and the message.
TEST_F(DiagnoseDocumentTest, FailedSaveIsLoggedAndReported) {
    config.DiagnoseFile = "C:\\No such folder\\PC-01.json";
    config.LogLevel = logInfo;
    EXPECT_FALSE(SaveDiagnoseAsJSON(config, TDiagnoseResults{}));
    ASSERT_EQ(view.Lines().size(), 1u);
    EXPECT_EQ(
        test::WithoutTimes(view.Lines())[0],
        "ERROR;SaveDiagnoseAsJSON;FileError;Cannot open file \"C:\\No such folder\\PC-01.json\" "
        "for writing");
}

// The document of the exam laptop, as the checks fill the record, read by a JSON
// reader of another make.
TEST(DiagnoseDocumentOnExamLaptop, IndependentReaderAcceptsItWithItsKeysInOrder) {
    test::SimLaptop laptop(std::string(sim::DefaultProfileText()), test::VersionedOptions());
    TLogView view;
    SetLogView(&view);
    TLConfig config = GetLocalConfig();
    config.LogFile.clear();
    config.RemoteTimeURL.clear();
    TDiagnoseResults r;
    // Says yes to every step it is asked about, so the checks do not skip work because of the
    // gate.
    const StepGate all = [](std::string_view, std::string_view) { return true; };
    // The checks fill one shared record in turn, and the document can only be built once they have
    // all run.
    for (auto check : {CheckOSVersion, CheckComputerDetails, CheckWindowsUpdates, CheckAdminStatus,
                       CheckNetwork, CheckIPv6, CheckVirusscanner})
        check(config, r, all);
    SetLogView(nullptr);
    ASSERT_TRUE(SaveDiagnoseAsJSON(config, r));

    // The quotes keep a path with blanks in one piece, and error output joins the normal output so
    // that a failure can be shown below.
    const std::string command =
        "python3 -m json.tool '" + laptop.Native(config.DiagnoseFile).string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    // Everything is read before the pipe is closed; closing early could make the program fail on
    // its remaining output.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    // The exit code is zero only when the tool has accepted the file as JSON.
    ASSERT_EQ(::pclose(pipe), 0) << output;

    // json.tool indents by four: the top-level keys are the lines with four blanks.
    std::vector<std::string> keys;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // In a line such as "    "OS": ..." the quote is at position 4, so the name runs from 5 to
        // the next quote at 7. Nested keys are indented further, and closing braces have no quote
        // after the four blanks.
        if (line.starts_with("    \"") && !line.starts_with("     "))
            keys.push_back(line.substr(5, line.find('"', 5) - 5));
    }
    std::vector<std::string> expected = kDocumentKeys;
    std::erase(expected, "Location");  // not a spare laptop
    EXPECT_EQ(keys, expected);
    EXPECT_NE(output.find("\"SystemManufacturer\": \"HP\""), std::string::npos) << output;
    EXPECT_NE(output.find("\"SSID\": \"eduroam\""), std::string::npos);
}

// ---- reading --------------------------------------------------------------------------

TEST_F(DiagnoseDocumentTest, TextIsDecodedByItsMarkAndCutToAscii) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    // A surrogate pair counts as one character: 3D D8 00 DE gives one question mark. Broken UTF-8
    // is replaced byte by byte here, so the cut E2 82 at the end gives two. The UTF-16 texts
    // contain NUL bytes and need their length of 14 spelled out.
    const Case cases[] = {
        {"UTF-8 with mark", "\xEF\xBB\xBF{\"a\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}",
         "{\"a\":\"caf? ?\"}"},
        {"UTF-8 with mark, broken sequence", "\xEF\xBB\xBFx\xC3y\xE2\x82", "x?y??"},
        {"UTF-16 LE", std::string("\xFF\xFE{\0\xE9\0=\0\x3D\xD8\x00\xDE}\0", 14), "{?=?}"},
        {"UTF-16 BE", std::string("\xFE\xFF\0{\0\xE9\0=\xD8\x3D\xDE\x00\0}", 14), "{?=?}"},
        {"ANSI, a byte of the code page", "caf\xE9", "caf?"},
        {"ANSI, UTF-8 bytes without a mark", "caf\xC3\xA9", "caf??"},
        {"plain ASCII", "{\"a\":\"b\"}", "{\"a\":\"b\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DocumentTextToAscii(c.bytes), c.text);
    }
}

TEST_F(DiagnoseDocumentTest, FilesThatAreNoJsonObjectAreRefusedWithTheirName) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* problem;
    };
    // Two kinds of refusal are told apart: text that does not parse, and valid JSON whose top
    // level is no object. The mark stands in a literal of its own because the digits of 42 would
    // otherwise be read as part of the \xBF escape.
    const Case cases[] = {
        {"text.json", "This is no JSON", "is not a JSON document"},
        {"empty.json", "", "is not a JSON document"},
        {"cut.json", "{\"System\":{\"a\":\"b\"}", "is not a JSON document"},
        {"array.json", "[{\"OS\":\"x\"}]", "does not hold a JSON object"},
        {"string.json", "\"OS\"", "does not hold a JSON object"},
        {"number.json",
         "\xEF\xBB\xBF"
         "42",
         "does not hold a JSON object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = std::string("C:\\Reports\\") + c.name;
        ForceDirectories("C:\\Reports");
        Write(file, c.bytes);
        try {
            ReadDiagnoseDocument(file);
            // Reached only when the file was accepted, which is an error for each of these.
            ADD_FAILURE() << "accepted";
        } catch (const DocumentError& e) {
            EXPECT_STREQ(e.className(), "DocumentError");
            // The message must hold the full path in quotes directly followed by the reason, so
            // the user can tell which file was refused.
            EXPECT_NE(std::string(e.what()).find("\"" + file + "\" " + c.problem),
                      std::string::npos)
                << e.what();
        }
    }
    // A file that cannot be read is a FileError and not a DocumentError, so callers have to expect
    // both.
    EXPECT_THROW(ReadDiagnoseDocument("C:\\Reports\\missing.json"), FileError);
}

// The way back does not restore the original record texts. Objects return as flattened JSON
// without its quotes: "SystemManufacturer=LENOVO;..." is written as an object and read as
// "{SystemManufacturer:LENOVO,...}". Plain texts and flags return with their old value.
TEST_F(DiagnoseDocumentTest, WrittenDocumentReadsBackIntoTheRecord) {
    TDiagnoseResults written;
    written.SysDetails = "SystemManufacturer=LENOVO;SystemFamily=ThinkPad;SystemSKU=";
    written.OSDetails = "Windows 11 [10.0.22631]";
    written.Processor = "AMD Ryzen 5 PRO 4650U";
    written.GraphicsCard = "AMD Radeon^DriverVersion=31.0";
    written.SysLanguage = "Dutch";
    written.TimeZone = "GMT Standard Time";
    written.IsAdmin = false;
    written.IsElevated = true;
    written.SchoolyearStatus = "running";
    written.SchoolyearReachable = true;
    written.VirusScanner = "Kaspersky ^enabled=true|up-to-date=true";
    written.VPNName = "Name=Kaspersky VPN;IPAddress=10.0.0.2";
    written.IsVPNConnected = true;
    written.SSID = "KVX";
    written.WifiIPv6 = "C:\\Temp/x";
    written.WifiDriver = "Driver=Intel;Version=22.250";
    written.UpdatesSearched = "202401010000";
    // Has no key in the document, so it must not reach the record that is read.
    written.IsVirtual = true;
    ASSERT_TRUE(SaveDiagnoseAsJSON(config, written));

    TDiagnoseResults read;
    // The opposite of what was written, so the later check proves that a stored "0" also clears a
    // flag that was set.
    read.IsAdmin = true;
    read.UpdatesSearched = "local";
    ApplyDiagnoseDocument(ReadDiagnoseDocument(config.DiagnoseFile), read);

    EXPECT_EQ(read.SysDetails, "{SystemManufacturer:LENOVO,SystemFamily:ThinkPad,SystemSKU:}");
    EXPECT_EQ(read.OSDetails, "Windows 11 [10.0.22631]");
    EXPECT_EQ(read.Processor, "AMD Ryzen 5 PRO 4650U");
    EXPECT_EQ(read.GraphicsCard, "{AMD Radeon:{DriverVersion:31.0}}");
    EXPECT_EQ(read.SysLanguage, "Dutch");
    EXPECT_EQ(read.TimeZone, "GMT Standard Time");
    EXPECT_FALSE(read.IsAdmin);
    EXPECT_TRUE(read.IsElevated);
    EXPECT_EQ(read.SchoolyearStatus, "running");
    EXPECT_TRUE(read.SchoolyearReachable);
    EXPECT_EQ(read.VirusScanner, "{Kaspersky :{enabled:true,up-to-date:true}}");
    EXPECT_EQ(read.VPNName, "{Name:Kaspersky VPN,IPAddress:10.0.0.2}");
    EXPECT_TRUE(read.IsVPNConnected);
    EXPECT_EQ(read.SSID, "KVX");
    // The value is taken in its escaped form: C:\Temp/x is stored with a doubled backslash and an
    // escaped slash, and both stay in the text.
    EXPECT_EQ(read.WifiIPv6, "C:\\\\Temp\\/x") << "escapes stay as they are";
    EXPECT_EQ(read.WifiDriver, "{Driver:Intel,Version:22.250}");
    // Keys outside the table leave the local values.
    EXPECT_EQ(read.UpdatesSearched, "local");
    EXPECT_FALSE(read.IsVirtual);
    EXPECT_EQ(read.FileName, "");
}

// The value is compared as text with "1", which is why the number 1 counts and the boolean true
// does not. Repeated keys are applied in document order, so "1" followed by "0" ends as false. A
// key in another case is ignored and leaves the record's starting value, which is false.
TEST_F(DiagnoseDocumentTest, FlagsAreTrueOnlyForOneAndLaterPairsWin) {
    struct Case {
        const char* json;
        bool isAdmin;
    };
    const Case cases[] = {
        {R"({"IsAdmin":"1"})", true},
        {R"({"IsAdmin":1})", true},
        {R"({"IsAdmin":"true"})", false},
        {R"({"IsAdmin":true})", false},
        {R"({"IsAdmin":" 1"})", false},
        {R"({"IsAdmin":"1","IsAdmin":"0"})", false},
        {R"({"IsAdmin":"0","IsAdmin":"1"})", true},
        {R"({"isadmin":"1"})", false},  // names are exact
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        TDiagnoseResults r;
        ApplyDiagnoseDocument(json::parse(c.json), r);
        EXPECT_EQ(r.IsAdmin, c.isAdmin);
    }
}

// Lines end in CR LF with none after the last brace, and an empty object stays on one line at any
// depth. The escapes are the same as in the compact form, so the backslash is doubled and the
// slash gets one in front.
TEST_F(DiagnoseDocumentTest, FormattedTextIndentsByFour) {
    const json::Value document = json::Value::object()
                                     .add("Morvane", "1.0.21.3")
                                     .add("System", AddSubRecord("a=1;b^c=2", ';'))
                                     .add("VPN", json::Value::object())
                                     .add("Path", "C:\\x/y");
    EXPECT_EQ(FormatDiagnoseDocument(document),
              "{\r\n"
              "    \"Morvane\": \"1.0.21.3\",\r\n"
              "    \"System\": {\r\n"
              "        \"a\": \"1\",\r\n"
              "        \"b\": {\r\n"
              "            \"c\": \"2\"\r\n"
              "        }\r\n"
              "    },\r\n"
              "    \"VPN\": {},\r\n"
              "    \"Path\": \"C:\\\\x\\/y\"\r\n"
              "}");
    EXPECT_EQ(FormatDiagnoseDocument(json::Value::object()), "{}");
}

}  // namespace
}  // namespace mv
