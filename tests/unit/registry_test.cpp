/*
 * Checks the text-based registry functions and the uninstall lookup against a simulated registry.
 * Tests put values straight into the simulation, call the function and then compare its result, or
 * look into the simulation again where the result alone cannot tell two states apart. The main
 * distinction throughout is between what reads as an empty string (a missing key, a missing value,
 * a locked key) and what throws RegistryError (a value of the wrong type, a refused write). The
 * uninstall tests add installer entries in the order in which the search is expected to meet them.
 */
#include <gtest/gtest.h>

#include "core/log.h"
#include "core/registry.h"
#include "platform/errors.h"
#include "sim_laptop.h"

namespace mv {
namespace {

// Starts with a separator on purpose. The simulation is addressed without one, so the direct
// checks below spell the path out.
constexpr const char* kKey = "\\SOFTWARE\\KVX_Proctane\\Diagnostics";

class RegistryTest : public ::testing::Test {
  protected:
    // Direct access to the simulated registry, past the functions under test. It shows whether a
    // value exists, which ReadRegistryKey cannot, as it returns an empty string both for a missing
    // and for an empty value.
    sim::SimRegistry& Reg() { return laptop.machine->registry(); }
    // Places a value of a chosen type without the permission check that WriteRegistryKey meets, so
    // the machine's keys can be filled although this user may not write there. For DWord and
    // Binary the text stays empty, because those tests depend on the type alone.
    void Set(RegRoot root, const std::string& path, const std::string& name, platform::RegType type,
             const std::string& text = {}) {
        sim::RegistryValueSpec v;
        v.name = name;
        v.type = type;
        v.text = text;
        Reg().SetValue(root, path, v);
    }

    test::SimLaptop laptop;
};

TEST_F(RegistryTest, ReadWriteDeleteRoundTrip) {
    WriteRegistryKey(RegRoot::CurrentUser, kKey, "LastStep", "Checking Windows");
    EXPECT_EQ(ReadRegistryKey(RegRoot::CurrentUser, kKey, "LastStep"), "Checking Windows");
    // With and without the leading separator the key is the same.
    EXPECT_EQ(
        ReadRegistryKey(RegRoot::CurrentUser, "SOFTWARE\\KVX_Proctane\\Diagnostics", "LastStep"),
        "Checking Windows");
    WriteRegistryKey(RegRoot::CurrentUser, "SOFTWARE\\KVX_Proctane\\Diagnostics", "LastStep", "");
    EXPECT_EQ(ReadRegistryKey(RegRoot::CurrentUser, kKey, "LastStep"), "");
    EXPECT_TRUE(Reg().ReadValue(RegRoot::CurrentUser, "SOFTWARE\\KVX_Proctane\\Diagnostics",
                                "LastStep"));  // an empty value still exists

    DeleteRegistryKey(RegRoot::CurrentUser, kKey, "LastStep");
    EXPECT_FALSE(
        Reg().ReadValue(RegRoot::CurrentUser, "SOFTWARE\\KVX_Proctane\\Diagnostics", "LastStep"));
    // Deleting a value or key that does not exist passes without an exception, and removing the
    // last value leaves the key itself in place.
    DeleteRegistryKey(RegRoot::CurrentUser, kKey, "NoSuchValue");
    DeleteRegistryKey(RegRoot::CurrentUser, "\\SOFTWARE\\Nothing", "X");
    EXPECT_TRUE(Reg().KeyExists(RegRoot::CurrentUser, "SOFTWARE\\KVX_Proctane\\Diagnostics"));

    EXPECT_EQ(ReadRegistryKey(RegRoot::CurrentUser, "\\SOFTWARE\\Nothing", "X"), "");
    EXPECT_EQ(ReadRegistryKey(RegRoot::CurrentUser, kKey, "Missing"), "");
}

// An empty value name means the key's default value. Variables such as %ProgramFiles% come back as
// stored, so a caller that needs a real path has to expand them.
TEST_F(RegistryTest, ReadsTheDefaultValueAndExpandStringsUnexpanded) {
    Set(RegRoot::LocalMachine, "SOFTWARE\\Clients\\StartMenuInternet\\Firefox", "",
        platform::RegType::String, "Mozilla Firefox");
    Set(RegRoot::LocalMachine, "SOFTWARE\\X", "Path", platform::RegType::ExpandString,
        "%ProgramFiles%\\X");
    EXPECT_EQ(
        ReadRegistryKey(RegRoot::LocalMachine, "SOFTWARE\\Clients\\StartMenuInternet\\Firefox", ""),
        "Mozilla Firefox");
    EXPECT_EQ(ReadRegistryKey(RegRoot::LocalMachine, "\\SOFTWARE\\X", "Path"), "%ProgramFiles%\\X");
}

TEST_F(RegistryTest, AValueOfAnotherTypeIsAReadError) {
    Set(RegRoot::LocalMachine, "SOFTWARE\\X", "Count", platform::RegType::DWord);
    Set(RegRoot::LocalMachine, "SOFTWARE\\X", "Blob", platform::RegType::Binary);
    // A wrong type throws, whereas a missing value reads as empty. Callers that read values of
    // uncertain type must be ready for the exception.
    EXPECT_THROW(ReadRegistryKey(RegRoot::LocalMachine, "SOFTWARE\\X", "Count"), RegistryError);
    EXPECT_THROW(ReadRegistryKey(RegRoot::LocalMachine, "SOFTWARE\\X", "Blob"), RegistryError);
    // Writing replaces a value of another type.
    WriteRegistryKey(RegRoot::CurrentUser, "SOFTWARE\\Y", "V", "x");
    Set(RegRoot::CurrentUser, "SOFTWARE\\Y", "V", platform::RegType::DWord);
    WriteRegistryKey(RegRoot::CurrentUser, "SOFTWARE\\Y", "V", "text again");
    EXPECT_EQ(ReadRegistryKey(RegRoot::CurrentUser, "SOFTWARE\\Y", "V"), "text again");
}

// A locked key looks to the caller just like a missing one: the result is empty and nothing is
// thrown, although the value is there.
TEST_F(RegistryTest, AKeyThatCannotBeOpenedReadsAsEmpty) {
    Set(RegRoot::LocalMachine, "SOFTWARE\\Locked", "V", platform::RegType::String, "secret");
    Reg().SetReadable(RegRoot::LocalMachine, "SOFTWARE\\Locked", false);
    EXPECT_EQ(ReadRegistryKey(RegRoot::LocalMachine, "SOFTWARE\\Locked", "V"), "");
}

TEST_F(RegistryTest, ReadRegistryKeysAppendsToTheList) {
    for (const char* name : {"Firefox", "Google Chrome", "Microsoft Edge"}) {
        Set(RegRoot::LocalMachine, std::string("SOFTWARE\\Clients\\StartMenuInternet\\") + name, "",
            platform::RegType::String, name);
    }
    // The list starts with two entries to show that the subkey names are added behind them. A
    // missing key then adds nothing and clears nothing, so the size stays at 2 + 3 = 5.
    TStringList list = {"one", "two"};
    ReadRegistryKeys(RegRoot::LocalMachine, "\\SOFTWARE\\Clients\\StartMenuInternet", list);
    EXPECT_EQ(list, (TStringList{"one", "two", "Firefox", "Google Chrome", "Microsoft Edge"}));
    ReadRegistryKeys(RegRoot::LocalMachine, "\\SOFTWARE\\Missing", list);
    EXPECT_EQ(list.size(), 5u);
}

TEST_F(RegistryTest, AWriteThatIsRefusedWritesNothingAnywhere) {
    // A student without administrator rights cannot write the machine's keys.
    EXPECT_THROW(WriteRegistryKey(RegRoot::LocalMachine, kKey, "Location", "Lab 2"), RegistryError);
    // The refusal must not leave traces: no parent key created on the way to the full path, and no
    // value that landed in the root because opening the key failed.
    EXPECT_FALSE(Reg().KeyExists(RegRoot::LocalMachine, "SOFTWARE\\KVX_Proctane"));
    EXPECT_TRUE(Reg().SubKeys(RegRoot::LocalMachine, "").empty());
    EXPECT_FALSE(Reg().ReadValue(RegRoot::LocalMachine, "", "Location"));
}

class UninstallTest : public RegistryTest {
  protected:
    // Writes one product the way Windows Installer stores it, by user and product code. A null
    // uninstall leaves UninstallString out entirely, which is not the same as an empty one, and
    // another nameType makes the name unreadable as text.
    void Product(const std::string& user, const std::string& code, const std::string& name,
                 const char* uninstall, platform::RegType nameType = platform::RegType::String) {
        const std::string key =
            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\" + user +
            "\\Products\\" + code + "\\InstallProperties";
        Set(RegRoot::LocalMachine, key, "DisplayName", nameType, name);
        if (uninstall != nullptr) {
            Set(RegRoot::LocalMachine, key, "UninstallString", platform::RegType::String,
                uninstall);
        }
    }
};

// With a "*" at the end, the text before it may stand anywhere in the name, but letter case
// counts. "KVX Morvane version*" therefore finds A1 and B2 and returns B2, the later one. It skips
// C3, which is in lower case and would otherwise have won as the last match, and D4, which lacks
// the word version.
TEST_F(UninstallTest, MatchesExactNamesOrContainedPatterns) {
    Product("S-1-5-18", "A1", "KVX Morvane version 1.0.20", "MsiExec.exe /X{A1}");
    Product("S-1-5-18", "B2", "Old KVX Morvane version 2", "MsiExec.exe /X{B2}");
    Product("S-1-5-18", "C3", "kvx morvane version 1", "MsiExec.exe /X{C3}");
    Product("S-1-5-18", "D4", "KVX Morvane 1.0", "MsiExec.exe /X{D4}");
    Product("S-1-5-21-1", "E5", "Schoolyear Exams", "MsiExec.exe /X{E5}");
    Product("S-1-5-21-1", "F6", "Schoolyear", "MsiExec.exe /X{F6}");
    Product("S-1-5-21-1", "G7", "Something else", "MsiExec.exe /X{G7}");

    struct Case {
        const char* name;
        const char* command;
    };
    const Case cases[] = {
        {"KVX Morvane version*", "MsiExec.exe /X{B2}"},  // the last match wins
        {"Schoolyear", "MsiExec.exe /X{F6}"},            // exact: not "Schoolyear Exams"
        {"Schoolyear Exams", "MsiExec.exe /X{E5}"},
        {"kvx morvane version 1", "MsiExec.exe /X{C3}"},
        {"KVX Morvane", ""},  // without "*" only the whole name matches
        {"Nothing*", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetUnInstallString(c.name), c.command) << c.name;
}

// The last match decides even when it has no command: B2 replaces the command already found for A1
// with an empty one.
TEST_F(UninstallTest, AMatchWithoutUninstallCommandGivesEmpty) {
    Product("S-1-5-18", "A1", "Schoolyear", "MsiExec.exe /X{A1}");
    Product("S-1-5-18", "B2", "Schoolyear", nullptr);
    EXPECT_EQ(GetUnInstallString("Schoolyear"), "");
}

// The unreadable name of B2 ends the search but keeps the result so far. Had the search gone on,
// C3 would have been the last match, so getting A1 proves that it stopped.
TEST_F(UninstallTest, AReadErrorStopsTheSearchAndIsLogged) {
    TLogView view;
    ScopedLogView installed(view);
    Product("S-1-5-18", "A1", "Schoolyear", "MsiExec.exe /X{A1}");
    Product("S-1-5-18", "B2", "", "MsiExec.exe /X{B2}", platform::RegType::DWord);
    Product("S-1-5-18", "C3", "Schoolyear", "MsiExec.exe /X{C3}");
    EXPECT_EQ(GetUnInstallString("Schoolyear"), "MsiExec.exe /X{A1}");
    ASSERT_EQ(view.Lines().size(), 1u);
    EXPECT_EQ(view.Lines()[0],
              "2024-03-02;09:05:07;ERROR;GetUnInstallString;Error reading registry keys: "
              "RegistryError; Invalid data type for 'DisplayName'");
}

// Here the whole UserData key is missing, and that counts as no match, not as an error.
TEST_F(UninstallTest, NoInstallerDataGivesEmpty) {
    EXPECT_EQ(GetUnInstallString("Schoolyear"), "");
}

}  // namespace
}  // namespace mv
