// The evaluation rules as core decides them, apart from any window: the rows, their page
// keys, the advice files and the marks, in each mode.
#include <gtest/gtest.h>

#include "core/diagnose_document.h"
#include "core/evaluation.h"
#include "sim_laptop.h"

namespace mv::rules {
namespace {

// A laptop with much wrong: a virtual machine in the wrong time zone on a guest network,
// with an active Kaspersky and a VPN, Schoolyear stopped and unreachable.
TDiagnoseResults Troubled() {
    TDiagnoseResults r;
    r.SysDetails = "Manufacturer=VMware, Inc.;Model=VMware7,1";
    r.IsVirtual = true;
    r.TimeZone = "GMT Standard Time";
    r.SSID = "Guest";
    // The scanner's name stands before the ^ and its state after it; the rules recognise Kaspersky
    // from this text.
    r.VirusScanner = "Kaspersky Endpoint Security^enabled=true";
    r.VirusScannerActive = true;
    r.IsVPNConnected = true;
    r.SchoolyearStatus = "stopped";
    // Only the first eight digits, the date, are used, and they are read as one whole number. The
    // time behind them plays no part.
    r.UpdatesSearched = "202403010900";
    r.UpdatesInstalled = "202402150900";
    return r;
}

// The first value is the time zone the laptop should have, the last one turns on spares mode. The
// two constants differ only in that last value.
const Facts kExamLaptop{"W. Europe Standard Time", true, false};
const Facts kSpareLaptop{"W. Europe Standard Time", true, true};

// The texts are written out in full here and not taken from core, so a change of wording there has
// to be made here as well.
constexpr const char* kVirtual = "This is a virtual computer. Schoolyear will not work.";
constexpr const char* kTimeZone =
    "Your TimeZone configuration is not correct. This should be W. Europe Standard Time "
    "(UTC+1, Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna etc.).";
constexpr const char* kEduroam =
    "For taking an exam you should be connected to the EDUROAM WiFi network.";
constexpr const char* kKaspersky =
    "The Kaspersky virusscanner is known to block Schoolyear. Use the next button twice to go "
    "to the solution page.";
constexpr const char* kKasperskyVpn =
    "The Kaspersky VPN is blocking Schoolyear. Use the next button twice to go to the solution "
    "page.";

// The findings are the same in the three cases; only the facts and the mode change, so a
// difference in rows comes from the choice of rules. A row is a page key and a text, with an empty
// key where no page is named. One rule can add several rows: the virus scanner rule adds one for
// the scanner and one for its VPN. The stopped Schoolyear adds no row of its own.
TEST(Rules, EachModeAppliesItsRulesInItsOrder) {
    const struct {
        const char* what;
        Facts facts;
        Mode mode;
        std::vector<ResultRow> rows;
        std::vector<std::string> rules;  // the rule that added each row
    } cases[] = {
        {"a run",
         kExamLaptop,
         Mode::Run,
         {{"", kVirtual},
          {"timezone", kTimeZone},
          {"", kEduroam},
          {"virusscanner", kKaspersky},
          {"virusscanner", kKasperskyVpn}},
         {"schoolyear", "timezone", "network", "virusscanner", "virusscanner"}},
        // The analysis judges a document from elsewhere: no time zone row.
        {"an analysis",
         kExamLaptop,
         Mode::Analysis,
         {{"", kVirtual},
          {"", kEduroam},
          {"virusscanner", kKaspersky},
          {"virusscanner", kKasperskyVpn}},
         {"schoolyear", "network", "virusscanner", "virusscanner"}},
        // Spares mode: its own network and the connection and location rules instead of
        // the VPN and the virus scanner.
        {"a spare laptop's run",
         kSpareLaptop,
         Mode::Run,
         {{"", kVirtual},
          {"timezone", kTimeZone},
          {"", "The spare computers should be connected to the KVX WiFi network."},
          {"spares",
           "The laptop is not synced to the network. Please use the Connect button to force "
           "sync."}},
         {"schoolyear", "timezone", "network", "intune-connection"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Evaluation e = Evaluate(Troubled(), c.facts, c.mode);
        EXPECT_EQ(e.Rows(), c.rows);
        std::vector<ResultRow> rows;
        std::vector<std::string> rules;
        // Rows() and RowsWithRule() must tell the same story, so the rows are taken out of the
        // second list and compared once more.
        for (const RuleRow& r : e.RowsWithRule()) {
            rows.push_back(r.row);
            rules.push_back(r.rule);
        }
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(rules, c.rules);
    }
}

// Several rules or steps may set the same advice or mark, and a later one replaces an earlier one.
// Asking for one that was not set gives an empty name or Mark::None.
TEST(Rules, AdviceAndMarksAreTheLastOnesSet) {
    Evaluation e = Evaluate(Troubled(), kSpareLaptop, Mode::Run);
    EXPECT_EQ(e.Advice("redSchoolyearIntro"), "schoolyear_unreachable.rtf");
    EXPECT_EQ(e.Advice("redVirusscannerIntro"), "") << "spares mode has no virus scanner rule";
    EXPECT_EQ(e.MarkOf("btnSparesUpdates"), Mark::Warning) << "20240301 - 20240215 = 86 > 14";
    EXPECT_EQ(e.MarkOf("btnSparesConnect"), Mark::Warning);
    EXPECT_EQ(e.MarkOf("btnSparesLocation"), Mark::None) << "not an administrator";

    e = Evaluate(Troubled(), kExamLaptop, Mode::Run);
    // Scanner and VPN both give a row here, but there is one place for advice, and it ends up with
    // the VPN's file.
    EXPECT_EQ(e.Advice("redVirusscannerIntro"), "vpn_kaspersky.rtf");

    // Starts from defaults, so each finding that would otherwise raise a row has to be filled in
    // with a good value.
    TDiagnoseResults healthy;
    healthy.SchoolyearStatus = "running";
    healthy.SchoolyearReachable = true;
    healthy.TimeZone = "W. Europe Standard Time";
    healthy.SSID = "eduroam";
    healthy.VirusScanner = "Windows Defender^enabled=true";
    healthy.IsAdmin = true;
    healthy.Location = "Hall 2";
    e = Evaluate(healthy, kExamLaptop, Mode::Run);
    EXPECT_TRUE(e.Rows().empty());
    EXPECT_EQ(e.Advice("redSchoolyearIntro"), "schoolyear_introduction.rtf");
    EXPECT_EQ(e.Advice("redVirusscannerIntro"), "virusscanner_defender.rtf");
    // Spares mode expects another network than eduroam; without this change the network rule would
    // add its row.
    healthy.SSID = "KVX_IOT";
    e = Evaluate(healthy, kSpareLaptop, Mode::Run);
    EXPECT_TRUE(e.Rows().empty());
    EXPECT_EQ(e.MarkOf("btnSparesSchoolyear"), Mark::Checked);
    // Differs from the troubled laptop in two findings: this one has an administrator and a known
    // location.
    EXPECT_EQ(e.MarkOf("btnSparesLocation"), Mark::Checked);
}

// Calls the one rule directly on an empty Evaluation, so what is found in effects can only come
// from it. The date part "2024xx01" cannot be read as a number. The rule does not throw but
// records an error to be logged, and as this is the single effect, no mark is set.
TEST(Rules, AnUnreadableUpdateDateIsLoggedAndChangesNothing) {
    TDiagnoseResults r;
    r.UpdatesSearched = "2024xx010900";
    r.UpdatesInstalled = "202402150900";
    Evaluation e;
    EvaluateWindowsUpdates(r, kExamLaptop, e);
    ASSERT_EQ(e.effects.size(), 1u);
    EXPECT_EQ(e.effects[0].kind, Effect::Kind::LogError);
    EXPECT_EQ(e.effects[0].target, "WindowsUpdates");
    EXPECT_EQ(e.effects[0].text, "ConvertError; '2024xx01' is not a valid integer value");
}

// The support server evaluates a report's diagnose document: read back, the document
// gives the rows the window showed for the same findings.
TEST(Rules, ADocumentReadBackGivesTheRowsOfItsRun) {
    test::SimLaptop laptop{test::kSmallProfile, test::VersionedOptions()};
    TDiagnoseResults healthy;
    healthy.SchoolyearStatus = "running";
    healthy.SchoolyearReachable = true;
    healthy.TimeZone = "W. Europe Standard Time";
    healthy.SSID = "eduroam";
    healthy.IsAdmin = true;
    // A copy of the healthy findings with two changes, so this case tests those two alone.
    TDiagnoseResults standardUser = healthy;
    standardUser.IsAdmin = false;
    standardUser.SchoolyearStatus = "stopped";
    TDiagnoseResults spare = Troubled();
    spare.Location = "";
    spare.IsElevated = true;
    TDiagnoseResults virtualMachine = healthy;
    virtualMachine.SysDetails = "Manufacturer=VMware, Inc.;Model=VMware7,1";
    virtualMachine.IsVirtual = true;
    const struct {
        const char* what;
        TDiagnoseResults results;
        bool spares;
    } cases[] = {
        {"healthy", healthy, false},
        {"troubled", Troubled(), false},
        {"standard user, Schoolyear stopped", standardUser, false},
        {"spare laptop", spare, true},
        {"virtual machine", virtualMachine, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TLConfig config;
        config.IsSparesUpdater = c.spares;
        // The findings go the whole way: into a document, to text, parsed again and back to
        // findings. A field that is lost or altered on the way shows as soon as it changes a row.
        const json::Value document = BuildDiagnoseDocument(config, c.results);
        const DocumentFindings read =
            FindingsFromDocument(json::parse(DiagnoseDocumentText(document)));
        // The document itself has to say whether it comes from a spare laptop, since that decides
        // which rules apply.
        EXPECT_EQ(read.spares, c.spares);
        // Both evaluations get the same facts, so only the findings can make them differ.
        const Facts facts{"W. Europe Standard Time", true, c.spares};
        // Mode::Run and not Analysis, because an analysis leaves out the time zone row and a time
        // zone lost in the document would go unnoticed.
        EXPECT_EQ(Evaluate(read.results, facts, Mode::Run).Rows(),
                  Evaluate(c.results, facts, Mode::Run).Rows());
    }
}

}  // namespace
}  // namespace mv::rules
