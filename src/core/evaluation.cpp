/*
 * Turns the results record and a few outside facts into an ordered list of effects: result rows,
 * advice texts, captions, visibility, marks and log errors. Nothing is shown or written here; the
 * rules only append to the Evaluation through Out. Evaluate picks the rules for the mode and the
 * kind of laptop and notes where each one starts in the list. Order carries meaning: Advice and
 * MarkOf let the last effect for a target win, so a rule may set a default first and replace it
 * further down.
 */
#include "core/evaluation.h"

#include <algorithm>
#include <iterator>

#include "core/numbers.h"
#include "core/text.h"
#include "platform/errors.h"

namespace mv::rules {

namespace {

// Compares in exact case; callers looking for a product name pass text already put through Upper.
bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The SSIDs a spare laptop may be on; other laptops must be on eduroam.
constexpr std::string_view kSparesNetworks[] = {"KVX", "KVX_IOT", "KVXNET"};

// The date part "yyyyMMdd" of a "yyyyMMddHHmm" text as a number.
std::int64_t DatePart(std::string_view stamp) {
    // "202401150900" gives "20240115" and so the number 20240115. A shorter text is taken whole.
    const std::string part(stamp.substr(0, 8));
    const auto value = ReadPlatformInteger(part);
    // The exception ends in EvaluateWindowsUpdates, which turns it into a log effect.
    if (!value)
        throw ConvertError("'" + part + "' is not a valid integer value");
    return *value;
}

// The effects in the words of the rules.
class Out {
  public:
    // Keeps a reference only, so the Evaluation must outlive the Out that writes to it.
    explicit Out(Evaluation& e) : e_(e) {}
    void AddResult(std::string_view page, std::string_view text) {
        Add({Effect::Kind::AddRow, std::string(page), std::string(text)});
    }
    void LoadText(std::string_view view, std::string_view file) {
        Add({Effect::Kind::LoadAdvice, std::string(view), std::string(file)});
    }
    void SetCaption(std::string_view control, std::string_view caption) {
        Add({Effect::Kind::SetCaption, std::string(control), std::string(caption)});
    }
    void SetVisible(std::string_view control, bool on) {
        // The empty text fills the place before the flag, as the values are given in the order of
        // Effect's fields.
        Add({Effect::Kind::SetVisible, std::string(control), "", on});
    }
    void SetEnabled(std::string_view control, bool on) {
        Add({Effect::Kind::SetEnabled, std::string(control), "", on});
    }
    void SetMark(std::string_view control, Mark mark) {
        // Text and flag are only placeholders here, needed to reach the mark.
        Add({Effect::Kind::SetMark, std::string(control), "", false, mark});
    }
    void LogError(std::string_view label, std::string_view text) {
        Add({Effect::Kind::LogError, std::string(label), std::string(text)});
    }

  private:
    void Add(Effect effect) { e_.effects.push_back(std::move(effect)); }
    Evaluation& e_;
};

}  // namespace

std::vector<ResultRow> Evaluation::Rows() const {
    std::vector<ResultRow> rows;
    for (const Effect& e : effects) {
        if (e.kind == Effect::Kind::AddRow)
            rows.push_back({e.target, e.text});
    }
    return rows;
}

std::vector<RuleRow> Evaluation::RowsWithRule() const {
    std::vector<RuleRow> rows;
    // Effects before the first rule's start (or of an evaluation built by hand) have none.
    std::string_view rule;
    // Index of the first rule start not yet passed. It only moves forward, which relies on
    // ruleStarts being in rising order, as Evaluate writes them.
    std::size_t next = 0;
    for (std::size_t i = 0; i < effects.size(); ++i) {
        // A loop, because a rule without effects shares its start with the next one. With
        // "schoolyear" at 0 and both "timezone" and "network" at 8, effect 8 must step past
        // "timezone" to be credited to "network".
        while (next < ruleStarts.size() && ruleStarts[next].second <= i)
            rule = ruleStarts[next++].first;
        if (effects[i].kind == Effect::Kind::AddRow)
            rows.push_back({std::string(rule), {effects[i].target, effects[i].text}});
    }
    return rows;
}

// The last matching load wins, and the result is empty when no rule loaded a text for the view.
std::string Evaluation::Advice(std::string_view view) const {
    std::string file;
    for (const Effect& e : effects) {
        if (e.kind == Effect::Kind::LoadAdvice && e.target == view)
            file = e.text;
    }
    return file;
}

// A later None replaces an earlier mark, so the last effect decides here too.
Mark Evaluation::MarkOf(std::string_view control) const {
    Mark mark = Mark::None;
    for (const Effect& e : effects) {
        if (e.kind == Effect::Kind::SetMark && e.target == control)
            mark = e.mark;
    }
    return mark;
}

void EvaluateSchoolyear(const TDiagnoseResults& r, const Facts& f, Evaluation& evaluation) {
    Out out(evaluation);
    const std::string& S = r.SchoolyearStatus;
    const bool uninstallKnown = f.schoolyearUninstallKnown;
    const bool spares = f.spares;

    // Starting values for the page, given on every call before any condition is tested. The
    // branches below append further effects that override them, so these must stay first.
    out.LoadText("redSchoolyearIntro", "schoolyear_unreachable.rtf");
    out.SetCaption("btnSchoolyearReinstall", "Re-&install");
    out.SetVisible("btnSchoolyearReinstall", true);
    out.SetVisible("btnSchoolyearUninstall", true);
    out.SetEnabled("btnSparesSchoolyear", true);
    out.SetMark("btnSparesSchoolyear", Mark::None);

    // Without a known uninstall there is nothing for the uninstall button to start, so it is
    // hidden. The install caption needs the exact status "unavailable"; other states keep
    // "Re-install".
    if (!uninstallKnown) {
        out.SetVisible("btnSchoolyearUninstall", false);
        if (S == "unavailable") {
            out.SetCaption("btnSchoolyearReinstall", "&Install");
            if (spares)
                out.SetMark("btnSparesSchoolyear", Mark::Warning);
        } else if (spares && !r.SchoolyearUpdate && S == "running") {
            out.SetMark("btnSparesSchoolyear", Mark::Checked);
        }
    }
    // Ends the rule after the button effects above; a virtual computer gets this one row and no
    // advice on rights, updates or reinstalling.
    if (r.IsVirtual) {
        out.AddResult("", "This is a virtual computer. Schoolyear will not work.");
        return;
    }
    // Given only when there is something to install or update and the user has neither form of
    // rights. A running, current Schoolyear gives no such row.
    if ((S != "running" || r.SchoolyearUpdate) && !r.IsAdmin && !r.IsElevated)
        out.AddResult("",
                      "You are not an administrator on this computer, some actions may not work.");
    if (uninstallKnown && S == "running") {
        if (r.SchoolyearUpdate) {
            out.SetCaption("btnSchoolyearReinstall", "&Update");
            out.LoadText("redSchoolyearIntro", "schoolyear_update.rtf");
            out.AddResult("schoolyear",
                          "There is an updated version available of Schoolyear. Use the update "
                          "button on the next page.");
            if (spares)
                out.SetMark("btnSparesSchoolyear", Mark::Warning);
        } else {
            // Running and up to date leaves nothing to install. The introduction is loaded first
            // and replaced when Schoolyear cannot be reached; only a reachable one earns a spare
            // laptop the check mark.
            out.SetVisible("btnSchoolyearReinstall", false);
            out.LoadText("redSchoolyearIntro", "schoolyear_introduction.rtf");
            if (!r.SchoolyearReachable)
                out.LoadText("redSchoolyearIntro", "schoolyear_unreachable.rtf");
            else if (spares)
                out.SetMark("btnSparesSchoolyear", Mark::Checked);
        }
    }
    // Covers each status other than "running", an empty one included, whether or not the uninstall
    // is known.
    if (S != "running")
        out.AddResult("schoolyear",
                      "Schoolyear is not working properly. Please use the (re)install button on "
                      "the next page.");
}

void EvaluateTimeZone(const TDiagnoseResults& r, const Facts& f, Evaluation& evaluation) {
    // An exact comparison, so a time zone that was not read and is empty also gives the row when
    // another one is expected.
    if (r.TimeZone != f.expectedTimeZone)
        Out(evaluation)
            .AddResult("timezone",
                       "Your TimeZone configuration is not correct. This should be " +
                           f.expectedTimeZone +
                           " (UTC+1, Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna etc.).");
}

void EvaluateNetwork(const TDiagnoseResults& r, const Facts& f, Evaluation& evaluation) {
    Out out(evaluation);
    // Upper case makes "eduroam" and "Eduroam" equal to the names compared below. Without a WiFi
    // connection the SSID is empty and matches none of them, so the row appears.
    const std::string ssid = Upper(r.SSID);
    if (f.spares) {
        // The whole name has to match: "KVX_GUEST" is not accepted for beginning with "KVX".
        if (std::ranges::find(kSparesNetworks, ssid) == std::end(kSparesNetworks))
            out.AddResult("", "The spare computers should be connected to the KVX WiFi network.");
    } else if (ssid != "EDUROAM") {
        out.AddResult("",
                      "For taking an exam you should be connected to the EDUROAM WiFi network.");
    }
}

void EvaluateWindowsUpdates(const TDiagnoseResults& r, const Facts&, Evaluation& evaluation) {
    // One missing date leaves nothing to compare, so no mark is set and no error logged.
    if (r.UpdatesSearched.empty() || r.UpdatesInstalled.empty())
        return;
    Out out(evaluation);
    // Searched 20240124 and installed 20240110 differ by 14 and give no mark; 20240125 gives 15
    // and the warning.
    try {
        // A difference of the two numbers, not of calendar days: across a month's change
        // it is far larger than the days between them.
        if (DatePart(r.UpdatesSearched) - DatePart(r.UpdatesInstalled) > 14)
            out.SetMark("btnSparesUpdates", Mark::Warning);
    } catch (const std::exception& e) {
        // The failure becomes an effect and does not leave the rule, so Evaluate goes on with the
        // rules after this one.
        out.LogError("WindowsUpdates", std::string(ClassNameOf(e)) + "; " + e.what());
    }
}

void EvaluateVPN(const TDiagnoseResults& r, const Facts&, Evaluation& evaluation) {
    // With Kaspersky present this row is left out; EvaluateVirusscanner has its own VPN row for
    // that case.
    if (r.IsVPNConnected && !Contains(Upper(r.VirusScanner), "KASPERSKY"))
        Out(evaluation)
            .AddResult("",
                       "There is a VPN connection active. Schoolyear does not work. "
                       "Disconnect the VPN.");
}

void EvaluateVirusscanner(const TDiagnoseResults& r, const Facts&, Evaluation& evaluation) {
    Out out(evaluation);
    const std::string V = Upper(r.VirusScanner);
    // The tests run one after another, not as alternatives. When several scanners are listed, the
    // last load wins: Levix over Defender, and Kaspersky over both.
    if (Contains(V, "DEFENDER"))
        out.LoadText("redVirusscannerIntro", "virusscanner_defender.rtf");
    // The blank belongs to the search text: "LEVIX" at the very end of the scanner text does not
    // match.
    if (Contains(V, "LEVIX "))
        out.LoadText("redVirusscannerIntro", "virusscanner_levix.rtf");
    if (!Contains(V, "KASPERSKY"))
        return;
    out.LoadText("redVirusscannerIntro", "virusscanner_kaspersky.rtf");
    // Kaspersky gives a row whether active or not; only the wording depends on VirusScannerActive.
    out.AddResult("virusscanner", r.VirusScannerActive
                                      ? "The Kaspersky virusscanner is known to block Schoolyear. "
                                        "Use the next button twice to go to the solution page."
                                      : "The Kaspersky virusscanner is known to block Schoolyear "
                                        "but is not active at this time.");
    // Adds a second row and replaces the Kaspersky advice loaded above, so this has to stay after
    // it. Both conditions are needed: with Schoolyear reachable, the VPN is not blamed.
    if (!r.SchoolyearReachable && r.IsVPNConnected) {
        out.LoadText("redVirusscannerIntro", "vpn_kaspersky.rtf");
        out.AddResult("virusscanner",
                      "The Kaspersky VPN is blocking Schoolyear. Use the next button twice to go "
                      "to the solution page.");
    }
}

void EvaluateIntuneConnection(const TDiagnoseResults& r, const Facts&, Evaluation& evaluation) {
    Out out(evaluation);
    // Administrator membership is taken as the sign that the laptop is synced.
    if (r.IsAdmin) {
        out.SetMark("btnSparesConnect", Mark::Checked);
        return;
    }
    out.AddResult("spares",
                  "The laptop is not synced to the network. Please use the Connect button to "
                  "force sync.");
    out.SetMark("btnSparesConnect", Mark::Warning);
}

void EvaluateLocation(const TDiagnoseResults& r, const Facts& f, Evaluation& evaluation) {
    // Without administrator or elevated rights the rule adds nothing at all: no button, mark or
    // row.
    if (!r.IsAdmin && !r.IsElevated)
        return;
    Out out(evaluation);
    if (f.spares)
        out.SetVisible("btnSparesLocation", true);
    // Any text counts as a registered location; its content is not checked.
    if (!r.Location.empty()) {
        out.SetMark("btnSparesLocation", Mark::Checked);
        return;
    }
    out.SetMark("btnSparesLocation", Mark::Warning);
    out.AddResult("spares",
                  "The location of this laptop is not registered. Please use the Location "
                  "button.");
}

Evaluation Evaluate(const TDiagnoseResults& r, const Facts& f, Mode mode) {
    Evaluation out;
    // The start is noted before the rule runs, so it is the index of the rule's first effect.
    // RowsWithRule depends on this order.
    const auto apply = [&](std::string_view name, auto rule) {
        out.ruleStarts.emplace_back(name, out.effects.size());
        rule(r, f, out);
    };
    // The analysis of a document leaves out the time zone and the two rules for spare laptops. The
    // facts still reach each rule, so the Schoolyear and network rules can treat a spare laptop
    // differently here too.
    if (mode == Mode::Analysis) {
        apply("schoolyear", EvaluateSchoolyear);
        apply("network", EvaluateNetwork);
        apply("windows-updates", EvaluateWindowsUpdates);
        apply("vpn", EvaluateVPN);
        apply("virusscanner", EvaluateVirusscanner);
        return out;
    }
    apply("schoolyear", EvaluateSchoolyear);
    apply("timezone", EvaluateTimeZone);
    apply("network", EvaluateNetwork);
    apply("windows-updates", EvaluateWindowsUpdates);
    // Spare laptops get the sync and location rules in place of the VPN and virus-scanner rules,
    // just as their run drops those steps.
    if (!f.spares) {
        apply("vpn", EvaluateVPN);
        apply("virusscanner", EvaluateVirusscanner);
    } else {
        apply("intune-connection", EvaluateIntuneConnection);
        apply("location", EvaluateLocation);
    }
    return out;
}

}  // namespace mv::rules
