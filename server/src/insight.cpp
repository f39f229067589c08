#include "insight.h"

#include <algorithm>

#include "advice_texts.h"
#include "core/diagnose_document.h"
#include "core/evaluation.h"
#include "core/json.h"
#include "ui/rtf_text.h"

namespace mv::server {

namespace {

// The page a row's key leads to, as the student's window names it, and the view that
// holds that page's advice.
struct PageOfRow {
    std::string_view key, name, view;
};
constexpr PageOfRow kPages[] = {
    {"schoolyear", "Schoolyear", "redSchoolyearIntro"},
    {"virusscanner", "Virusscanner", "redVirusscannerIntro"},
    {"timezone", "Date and time settings", ""},
    {"spares", "Spares", ""},
    {"tools", "Tools", ""},
    {"", "Results", ""},
};

const PageOfRow& PageOf(std::string_view key) {
    for (const PageOfRow& page : kPages) {
        if (page.key == key)
            return page;
    }
    return kPages[std::size(kPages) - 1];
}

std::string Pair(const json::Value& document, std::string_view key) {
    for (const auto& [name, value] : document.members()) {
        if (name == key)
            return value.isString() ? value.asString() : PairText(value);
    }
    return {};
}

}  // namespace

StudentView ViewOfReport(const Report& report, const std::string& text,
                         const std::string& expectedTimeZone) {
    StudentView view;
    json::Value document;
    if (text.empty()) {
        view.problem = "The report has no diagnose document (or one too large to read here).";
    } else {
        try {
            document = json::parse(text);
            if (!document.isObject())
                view.problem = "The diagnose document is damaged: it is not a JSON object.";
        } catch (const std::exception& e) {
            view.problem = std::string("The diagnose document is damaged: ") + e.what();
        }
    }
    view.facts = {{"Computer", report.computerName},
                  {"Program version", report.programVersion},
                  {"Uploaded (UTC)", report.received}};
    if (!view.problem.empty())
        return view;
    if (Pair(document, "SchoolyearStatus").empty() && Pair(document, "OS").empty()) {
        view.problem =
            "The diagnose document is from an older program or damaged: it holds "
            "none of the findings the rules read.";
        return view;
    }

    const DocumentFindings findings = FindingsFromDocument(document);
    const TDiagnoseResults& r = findings.results;
    view.spares = findings.spares;
    rules::Facts facts;
    facts.expectedTimeZone = expectedTimeZone;
    // The document does not say; Schoolyear has its uninstall entry when it is installed.
    facts.schoolyearUninstallKnown = r.SchoolyearStatus != "unavailable";
    facts.spares = findings.spares;
    const rules::Evaluation evaluation = rules::Evaluate(r, facts, rules::Mode::Run);
    for (const rules::ResultRow& row : evaluation.Rows()) {
        const PageOfRow& page = PageOf(row.page);
        view.rows.push_back({std::string(page.name), row.text});
        if (page.view.empty())
            continue;
        const bool shown = std::any_of(view.advice.begin(), view.advice.end(),
                                       [&](const auto& a) { return a.first == page.name; });
        const std::string file = evaluation.Advice(page.view);
        if (!shown && !file.empty())
            view.advice.emplace_back(page.name, ui::RtfPlainText(AdviceRtf(file)));
    }
    const std::string computer = Pair(document, "ComputerName");
    view.facts = {
        {"Computer", computer.empty() ? report.computerName : computer},
        {"User rights", r.IsAdmin      ? "administrator"
                        : r.IsElevated ? "elevated"
                                       : "standard user"},
        {"Windows", r.OSDetails},
        {"Schoolyear service",
         r.SchoolyearStatus + (r.SchoolyearReachable ? ", reachable" : ", not reachable")},
        {"WiFi network (SSID)", r.SSID.empty() ? "(none)" : r.SSID},
        {"Network connection", Pair(document, "NetworkConnection")},
        {"VPN", r.VPNName + (r.IsVPNConnected ? " (connected)" : "")},
        {"Antivirus", r.VirusScanner},
        {"Location", view.spares ? (r.Location.empty() ? "(not registered)" : r.Location)
                                 : "(not a spare laptop)"},
        {"Time zone", r.TimeZone},
        {"Program version", Pair(document, "Morvane")},
        {"Time of the run", Pair(document, "CurrentTime")},
        {"Uploaded (UTC)", report.received},
    };
    return view;
}

}  // namespace mv::server
