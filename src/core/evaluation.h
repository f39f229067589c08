// The evaluation rules: a diagnose run's findings in, the advice out. Each rule is a pure
// function that says, in order, what the window is to do: add a result row (with its page
// key), load an advice text into a page's rich-text view, change a button's caption,
// visibility, state or mark, or log a failure. The main window carries the effects out;
// the support server reads the rows and advice of a report from them, so staff see what
// the student was told.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/diagnose_results.h"

namespace mv::rules {

// The picture a button of the Spares page carries.
enum class Mark { None, Warning, Checked };

struct Effect {
    enum class Kind { AddRow, LoadAdvice, SetCaption, SetVisible, SetEnabled, SetMark, LogError };
    Kind kind = Kind::AddRow;
    // AddRow: the page key; LoadAdvice: the view; SetX: the control; LogError: the label.
    std::string target;
    // AddRow: the row's text; LoadAdvice: the advice file's name (in the text folder);
    // SetCaption: the caption; LogError: the text.
    std::string text;
    bool on = false;  // SetVisible, SetEnabled
    Mark mark = Mark::None;
    bool operator==(const Effect&) const = default;
};

struct ResultRow {
    std::string page;  // "schoolyear", "virusscanner", "timezone", "spares", or empty
    std::string text;
    bool operator==(const ResultRow&) const = default;
};

// A result row with the rule that added it ("schoolyear", "timezone", "network", "vpn",
// "virusscanner", "intune-connection", "location"): a name that stays when the row's
// text is reworded, for the support server's index.
struct RuleRow {
    std::string rule;
    ResultRow row;
};

struct Evaluation {
    std::vector<Effect> effects;
    // Where each rule's effects begin, in order: the rule's name and its first effect.
    std::vector<std::pair<std::string_view, std::size_t>> ruleStarts;
    // The rows in the order they were added.
    std::vector<ResultRow> Rows() const;
    std::vector<RuleRow> RowsWithRule() const;
    // The advice file last loaded into `view`; empty when none was.
    std::string Advice(std::string_view view) const;
    // The mark last set on `control`, None when none was set.
    Mark MarkOf(std::string_view control) const;
};

// What the rules read besides the findings.
struct Facts {
    std::string expectedTimeZone;           // LocalConfig.TimeZone
    bool schoolyearUninstallKnown = false;  // LocalConfig.SchoolyearUninstall is not empty
    bool spares = false;                    // LocalConfig.IsSparesUpdater
};

// The rules one by one; each appends its effects to `out`.
void EvaluateSchoolyear(const TDiagnoseResults& r, const Facts& f, Evaluation& out);
void EvaluateTimeZone(const TDiagnoseResults& r, const Facts& f, Evaluation& out);
void EvaluateNetwork(const TDiagnoseResults& r, const Facts& f, Evaluation& out);
void EvaluateWindowsUpdates(const TDiagnoseResults& r, const Facts& f, Evaluation& out);
void EvaluateVPN(const TDiagnoseResults& r, const Facts& f, Evaluation& out);
void EvaluateVirusscanner(const TDiagnoseResults& r, const Facts& f, Evaluation& out);
void EvaluateIntuneConnection(const TDiagnoseResults& r, const Facts& f, Evaluation& out);
void EvaluateLocation(const TDiagnoseResults& r, const Facts& f, Evaluation& out);

// Which set of rules, in which order: a diagnose run (spares mode when Facts::spares says
// so; the browser rule of spares mode is not among them: it looks at the laptop itself),
// or the analysis of a diagnose document.
enum class Mode { Run, Analysis };
Evaluation Evaluate(const TDiagnoseResults& r, const Facts& f, Mode mode);

}  // namespace mv::rules
