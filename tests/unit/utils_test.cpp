/*
 * Checks the version, text, JSON, file and wildcard helpers, mostly through tables whose rows pair
 * an input with the result expected for it. The pure text helpers are called directly, while the
 * tests that touch files or program versions run in a fixture that owns a simulated laptop, which
 * stands behind the Windows paths they use. A file test first creates the folders and files it
 * needs and then asks the helper about them. In the table loops a streamed message or trace names
 * the row that failed.
 */
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/utils.h"
#include "platform/errors.h"
#include "sim_laptop.h"

namespace mv {
namespace {

// Fields are compared as numbers from the left and the first difference decides: "1.10" is newer
// than "1.9" because 10 is greater than 9. When all shared fields are equal the answer is false,
// so 1.2 and 1.2.1 are not newer than each other in either direction.
TEST(IsNewerVersion, ComparesTheFieldsBothVersionsHave) {
    struct Case {
        const char* available;
        const char* installed;
        bool newer;
    };
    const Case cases[] = {
        {"1.0.21", "1.0.20.26", true},
        {"1.0.20", "1.0.20.26", false},
        {"2", "10", false},
        {"10", "9.9.9.9", true},
        {"1.0.0.0", "1.0.0.0", false},
        {"", "1.0", false},
        {"1.0", "", false},
        {"1.2", "1.2.1", false},
        {"1.2.1", "1.2", false},
        {"1.10", "1.9", true},
        {"1.0.0.0.9", "1.0.0.0.1", false},  // a fifth field is never compared
        {"0.9", "1.0", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsNewerVersion(c.available, c.installed), c.newer)
            << c.available << " against " << c.installed;
    }
}

// The bad field stands once in the available version and once in the installed one, each time in
// second place, where the other version also has a field and the two must be compared.
TEST(IsNewerVersion, AFieldThatIsNotANumberFails) {
    EXPECT_THROW(IsNewerVersion("1.x", "1.2"), ConvertError);
    EXPECT_THROW(IsNewerVersion("1.2", "1.2 beta"), ConvertError);
    // Fields beyond the shorter version are never read.
    EXPECT_FALSE(IsNewerVersion("1.2", "1.2.beta"));
}

// A quote opens a quoted piece only as the first character of that piece. In a"b",c it comes later
// and stays as text. Inside a quoted piece the divider is text, a doubled quote stands for one,
// and a missing closing quote lets the piece run to the end.
TEST(SplitValues, SplitsOnlyAtTheDividerAndReadsQuotedPieces) {
    struct Case {
        const char* text;
        char divider;
        std::vector<std::string> pieces;
    };
    // Empty text gives no pieces at all. Otherwise two dividers outside quotes give three pieces,
    // even when all are empty, and blanks around a piece are kept.
    const Case cases[] = {
        {"", ',', {}},
        {"a,b", ',', {"a", "b"}},
        {" a , b ", ',', {" a ", " b "}},
        {"a,", ',', {"a", ""}},
        {",a", ',', {"", "a"}},
        {",,", ',', {"", "", ""}},
        {"1.0.20.26", '.', {"1", "0", "20", "26"}},
        {"\"x,y\",z", ',', {"x,y", "z"}},
        {"\"say \"\"hi\"\"\",b", ',', {"say \"hi\"", "b"}},
        {"\"open,end", ',', {"open,end"}},
        {"a\"b\",c", ',', {"a\"b\"", "c"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitValues(c.text, c.divider), c.pieces) << c.text;
    }
}

// The name is whatever follows the last slash, so a query stays part of it and an address ending
// in a slash gives an empty name.
TEST(ExtractFilenamefromURL, TakesTheLastSegment) {
    EXPECT_EQ(ExtractFilenamefromURL("https://host/morvane/downloads/setup.exe"), "setup.exe");
    EXPECT_EQ(ExtractFilenamefromURL("https://host/morvane/"), "");
    EXPECT_EQ(ExtractFilenamefromURL("https://host/get.php?file=a.msi"), "get.php?file=a.msi");
    EXPECT_EQ(ExtractFilenamefromURL(""), "");
}

// An empty result does not tell a null value from a missing member, a missing section or text that
// is not JSON.
TEST(ParseJson, ReadsOneValueAsText) {
    const char* doc = R"({"datetime":"2024-03-02T09:05:07.123+01:00","n":5,"f":1.5,"b":true,
        "s":{"k":"first","k":"second","m":"x"},"nul":null})";
    struct Case {
        // Empty selects the members of the outermost object, otherwise this names the nested
        // object to look in.
        const char* section;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"", "datetime", "2024-03-02T09:05:07.123+01:00"},
        {"", "n", "5"},
        {"", "f", "1.5"},
        {"", "b", "true"},
        {"", "nul", ""},
        {"", "missing", ""},
        {"", "Datetime", ""},  // names compare with their case
        {"s", "k", "first"},   // the first member of that name
        {"s", "m", "x"},
        {"nothere", "k", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseJson(doc, c.section, c.key), c.value) << c.section << "/" << c.key;
    }
    EXPECT_EQ(ParseJson("not json", "", "datetime"), "");
    EXPECT_EQ(ParseJson("[1,2]", "", "datetime"), "");
    EXPECT_EQ(ParseJson("", "", "datetime"), "");
    // Characters outside ASCII become "?" before parsing.
    EXPECT_EQ(ParseJson(R"({"city":"Zürich"})", "", "city"), "Z?rich");
}

class UtilsOnLaptop : public ::testing::Test {
  protected:
    test::SimLaptop laptop;
};

TEST_F(UtilsOnLaptop, GetApplicationVersionCutsToTheAskedFields) {
    // The versions expected below come from this laptop, which is created after the fixture's own
    // and has to be the one in force.
    test::SimLaptop versioned(test::kSmallProfile, [] {
        sim::SimOptions o;
        o.programVersion = platform::FileVersion{1, 0, 20, 26};
        return o;
    }());
    struct Case {
        int details;
        const char* text;
    };
    // The count is limited at both ends: zero and -1 give "0", and 7 gives the four fields there
    // are.
    const Case cases[] = {{-1, "0"},     {0, "0"},         {1, "1"},        {2, "1.0"},
                          {3, "1.0.20"}, {4, "1.0.20.26"}, {7, "1.0.20.26"}};
    for (const auto& c : cases) {
        EXPECT_EQ(GetApplicationVersion("", c.details), c.text) << c.details;
        EXPECT_EQ(
            GetApplicationVersion("C:\\Program Files (x86)\\KVX Morvane\\Morvane.exe", c.details),
            c.text);
    }
    // A file without version information and a missing file both give "0", even when four fields
    // are asked for.
    WriteFileBytes("C:\\notes.txt", "no version here");
    EXPECT_EQ(GetApplicationVersion("C:\\notes.txt", 4), "0");
    EXPECT_EQ(GetApplicationVersion("C:\\missing.exe", 4), "0");
}

// Windows normally matches file names without regard to case, so an ordinary existence check would
// accept both spellings of the report.
TEST_F(UtilsOnLaptop, FileExistsCSComparesTheExactLetterCase) {
    ASSERT_TRUE(ForceDirectories("C:\\Data\\Folder"));
    WriteFileBytes("C:\\Data\\Report.json", "{}");
    EXPECT_TRUE(FileExistsCS("C:\\Data\\Report.json"));
    EXPECT_FALSE(FileExistsCS("C:\\Data\\report.json"));
    EXPECT_FALSE(FileExistsCS("C:\\Data\\Folder"));  // folders are not files
    EXPECT_FALSE(FileExistsCS("C:\\NoSuchFolder\\Report.json"));
    EXPECT_FALSE(FileExistsCS("Report.json"));
}

TEST_F(UtilsOnLaptop, GetFileSizeLeavesTheSizeAloneOnFailure) {
    WriteFileBytes("C:\\a.bin", std::string(1234, 'x'));
    // No file has a negative size, so reading 1234 proves that the call wrote it. After the failed
    // call the old number is still there, which leaves the return value as the only sign of
    // failure.
    std::int32_t size = -5;
    EXPECT_TRUE(GetFileSize("C:\\a.bin", size));
    EXPECT_EQ(size, 1234);
    EXPECT_FALSE(GetFileSize("C:\\missing.bin", size));
    EXPECT_EQ(size, 1234);
}

// The notice's path comes from putting " - to big" before each occurrence of the extension in the
// file name, which is why a.log.log receives it twice.
TEST_F(UtilsOnLaptop, FileToBigWritesANoticeBesideTheFile) {
    struct Case {
        const char* file;
        const char* notice;
    };
    const Case cases[] = {
        {"C:\\Logs\\report.json", "C:\\Logs\\report - to big.json"},
        {"C:\\Logs\\a.log.log", "C:\\Logs\\a - to big.log - to big.log"},
        // A folder name that looks like the extension is left alone.
        {"C:\\Logs\\old.zip\\archive.zip", "C:\\Logs\\old.zip\\archive - to big.zip"},
        // Without an extension the notice must not replace the file it stands for.
        {"C:\\Logs\\README", "C:\\Logs\\README - to big"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(ForceDirectories(ExtractFilePath(c.file)));
        WriteFileBytes(c.file, "original");
        EXPECT_EQ(FileToBig(c.file), c.notice);
        // Reading the original back shows that the notice is a second file and has not overwritten
        // it.
        EXPECT_EQ(ReadFileBytes(c.file).value_or(""), "original");
        EXPECT_EQ(ReadFileBytes(c.notice).value_or(""),
                  std::string("The file size of ") + c.file +
                      " is to big. The file could not be sent.\r\n");
    }
    // When the notice cannot be written, the file itself is the answer.
    EXPECT_EQ(FileToBig("C:\\Missing\\big.json"), "C:\\Missing\\big.json");
}

}  // namespace
}  // namespace mv

// The pattern must cover the whole name. A star takes any run of characters, even none, and a
// question mark takes exactly one. For "abcabd" against "*abd" the first "ab" leads nowhere, so
// the star has to take "abc" before the rest fits.
TEST(MatchesWildcard, StarsQuestionMarksAndLetterCase) {
    const struct {
        const char* name;
        const char* pattern;
        bool matches;
    } cases[] = {
        {"report.JSON", "*.json", true},
        {"report.json.bak", "*.json", false},
        {"AppCrash_SchoolyearExams_1a2b", "AppCrash_SchoolyearExams*", true},
        {"AppCrash_Other", "AppCrash_SchoolyearExams*", false},
        {"a.b", "?.?", true},
        {"ab.b", "?.?", false},
        {"aXbXc", "a*b*c", true},
        {"abcabd", "*abd", true},
        {"", "*", true},
        {"", "?", false},
        {"x", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mv::MatchesWildcard(c.name, c.pattern), c.matches)
            << c.name << " ~ " << c.pattern;
}
