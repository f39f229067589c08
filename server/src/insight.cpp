/*
 * Turns a report's stored diagnose document into the view staff read: result rows, page advice and
 * labelled facts. ViewOfReport parses the text; when that cannot be used it returns early with a
 * state, a problem and three facts taken from the report itself. Otherwise FindingsFromDocument
 * fills the results, rules::Evaluate judges them, and the rows it gives are mapped through kPages
 * to page names and advice. The text helpers put raw sub-records of the document in words, and a
 * record whose shape they do not know falls back to Plain, so its content still shows. Nothing is
 * kept between calls.
 */
#include "insight.h"

#include <algorithm>

#include "advice_texts.h"
#include "core/diagnose_document.h"
#include "core/evaluation.h"
#include "core/json.h"
#include "core/text.h"
#include "ui/rtf_text.h"

namespace mv::server {

namespace {

// The page a row's key leads to, as the student's window names it, and the view that
// holds that page's advice.
struct PageOfRow {
    // An empty view marks a page without advice here; ViewOfReport then shows the row and looks up
    // no advice for it.
    std::string_view key, name, view;
};
// The entry with the empty key must stay last, since PageOf falls back to the last element for
// keys it does not find. The order of the others does not matter.
constexpr PageOfRow kPages[] = {
    {"schoolyear", "Schoolyear", "redSchoolyearIntro"},
    {"virusscanner", "Virusscanner", "redVirusscannerIntro"},
    {"timezone", "Date and time settings", ""},
    {"spares", "Spares", ""},
    {"tools", "Tools", ""},
    {"", "Results", ""},
};

// The reference points into the constant table, so it and the views in it stay valid after the
// call.
const PageOfRow& PageOf(std::string_view key) {
    for (const PageOfRow& page : kPages) {
        if (page.key == key)
            return page;
    }
    // An empty key has already matched in the loop; this line catches unknown keys, which so lead
    // to "Results" too.
    return kPages[std::size(kPages) - 1];
}

// An absent pair and one holding an empty string both come back empty, so a caller cannot tell
// them apart.
std::string Pair(const json::Value& document, std::string_view key) {
    const json::Value* value = document.find(key);
    if (value == nullptr)
        return {};
    // A string is taken as it stands; a number, a boolean or a nested value goes through PairText.
    return value->isString() ? value->asString() : PairText(*value);
}

// The divider is left out as long as the result is empty, so empty parts at the front vanish,
// while one in the middle leaves two dividers in a row: "", "a", "", "b" with "; " gives "a; ; b".
std::string Joined(const std::vector<std::string>& parts, std::string_view divider) {
    std::string out;
    for (const std::string& part : parts)
        out += (out.empty() ? "" : std::string(divider)) + part;
    return out;
}

// A sub-record whose shape is not one of those below: its pairs as "name: value", a
// nested record's in brackets.
std::string Plain(const json::Value& value) {
    // A value that is not a record ends the recursion: Plain calls itself for the members below
    // and stops here.
    if (!value.isObject())
        return value.isString() ? value.asString() : PairText(value);
    std::vector<std::string> parts;
    for (const auto& [name, member] : value.members()) {
        // {"A": "1", "B": {"C": "2"}, "D": ""} reads "A: 1; B: (C: 2); D". A member without text
        // leaves its bare name, with no colon after it.
        const std::string text =
            member.isObject() ? "(" + Plain(member) + ")" : Trim(Plain(member));
        parts.push_back(text.empty() ? Trim(name) : Trim(name) + ": " + text);
    }
    return Joined(parts, "; ");
}

// The antivirus products Windows knows, each with its state in words:
// "Kaspersky Plus (enabled, up to date)".
std::string AntivirusText(const json::Value* record) {
    // No record gives an empty text, which differs from a record without products: that one reads
    // "none registered" at the end.
    if (record == nullptr || !record->isObject())
        return record == nullptr ? std::string() : Plain(*record);
    std::vector<std::string> products;
    for (const auto& [name, state] : record->members()) {
        // A product whose state is not a record is still listed, by its name alone.
        if (!state.isObject()) {
            products.push_back(Trim(name));
            continue;
        }
        std::vector<std::string> words;
        for (const auto& [word, value] : state.members()) {
            // Brings the JSON boolean true and the string "true" to one text, so the comparisons
            // below need not care which of them the document holds.
            const std::string v = value.isString() ? value.asString() : PairText(value);
            // A value other than true or false is shown as it stands, and a state word not known
            // here is kept with its value, so nothing in the record is lost.
            if (word == "enabled")
                words.push_back(v == "true" ? "enabled" : v == "false" ? "not enabled" : v);
            else if (word == "up-to-date")
                words.push_back(v == "true" ? "up to date" : v == "false" ? "out of date" : v);
            else
                words.push_back(v.empty() ? word : word + " " + v);
        }
        products.push_back(Trim(name) + (words.empty() ? "" : " (" + Joined(words, ", ") + ")"));
    }
    return products.empty() ? "none registered" : Joined(products, "; ");
}

// The VPN adapters (each a "Name", "IPAddress" and "Version" pair) and whether one is
// connected: "Connected: Kaspersky VPN (address 10.8.0.2)".
std::string VpnText(const json::Value* record, bool connected) {
    // Whether a VPN is connected comes from the caller, not from the record; the record adds the
    // adapters only.
    const std::string state = connected ? "Connected" : "Not connected";
    if (record == nullptr || !record->isObject())
        return record == nullptr ? state : state + ": " + Plain(*record);
    struct Adapter {
        std::string name, address, driver;
    };
    // The record is flat: a "Name" starts a new adapter, and the "IPAddress" and "Version" pairs
    // after it belong to that one. The order of the members therefore decides what goes with what.
    std::vector<Adapter> adapters;
    for (const auto& [key, value] : record->members()) {
        // An address or version before the first "Name" has no adapter to go to. Refusing it here
        // also keeps adapters.back() below from being called on an empty vector.
        const bool known =
            value.isString() &&
            (key == "Name" || (!adapters.empty() && (key == "IPAddress" || key == "Version")));
        // One pair that does not fit gives up the whole layout, also the adapters gathered so far,
        // and shows the record pair by pair instead.
        if (!known)
            return state + ": " + Plain(*record);
        if (key == "Name")
            adapters.push_back({value.asString(), "", ""});
        else if (key == "IPAddress")
            adapters.back().address = value.asString();
        else
            adapters.back().driver = value.asString();
    }
    // Reached for an empty record: "None" when not connected, but a connection reported elsewhere
    // is not denied.
    if (adapters.empty())
        return connected ? state : "None";
    std::vector<std::string> parts;
    for (Adapter& a : adapters) {
        // A list of addresses reads "[a|b]".
        if (a.address.size() >= 2 && a.address.front() == '[' && a.address.back() == ']')
            a.address = a.address.substr(1, a.address.size() - 2);
        const bool several = a.address.find('|') != std::string::npos;
        std::string addresses;
        for (const char c : a.address)
            addresses += c == '|' ? std::string(", ") : std::string(1, c);
        // The bracket opened here is closed below, after the driver, which is left out when the
        // adapter has no "Version".
        std::string text =
            a.name + " (" +
            (addresses.empty() ? "no address" : (several ? "addresses " : "address ") + addresses);
        parts.push_back(text + (a.driver.empty() ? "" : ", driver " + a.driver) + ")");
    }
    return state + ": " + Joined(parts, "; ");
}

// The connections that carry the default route: "Wi-Fi: Connected, IPv4, DHCP Enabled".
std::string ConnectionText(const json::Value* record) {
    if (record == nullptr || !record->isObject())
        return record == nullptr ? std::string() : Plain(*record);
    std::vector<std::string> parts;
    for (const auto& [alias, details] : record->members()) {
        const json::Value* state = details.find("ConnectionState");
        const json::Value* family = details.find("AddressFamily");
        const json::Value* dhcp = details.find("Dhcp");
        // Without a state in words the usual sentence cannot be made, so the alias is shown with
        // whatever its details hold.
        if (state == nullptr || !state->isString()) {
            parts.push_back(Trim(alias) + (details.isObject() ? " (" + Plain(details) + ")" : ""));
            continue;
        }
        std::string text = Trim(alias) + ": " + state->asString();
        // Family and DHCP are optional: a missing one shortens the line and does not drop the
        // connection.
        if (family != nullptr && family->isString())
            text += ", " + family->asString();
        if (dhcp != nullptr && dhcp->isString())
            text += ", DHCP " + dhcp->asString();
        parts.push_back(text);
    }
    return parts.empty() ? "none with a default route" : Joined(parts, "; ");
}

// The laptop's clock at the run and the time server's answer.
std::string RunTimeText(const json::Value* record) {
    // The null check on the record carries on to the lines below: a local time that was found
    // proves that the record exists, so reading "Remote" needs no second check.
    const json::Value* local = record != nullptr ? record->find("Local") : nullptr;
    if (local == nullptr || !local->isString())
        return record == nullptr ? std::string() : Plain(*record);
    const json::Value* remote = record->find("Remote");
    // A missing "Remote", one that is not a string and an empty one all count as no answer from
    // the time server.
    const std::string server = remote != nullptr && remote->isString() ? remote->asString() : "";
    return local->asString() + " on the laptop's clock" +
           (server.empty() ? " (no answer from the time server)"
                           : "; " + server + " from the time server");
}

}  // namespace

// The name is a view of a constant in kPages, so callers may keep it without copying.
std::string_view PageName(std::string_view key) {
    return PageOf(key).name;
}

// Bad input is reported through state and problem, also when parsing throws. The document is
// checked in steps: present, valid JSON, an object, and holding at least one finding that tells it
// from an old one.
StudentView ViewOfReport(const Report& report, const std::string& text,
                         const std::string& expectedTimeZone) {
    StudentView view;
    json::Value document;
    if (text.empty()) {
        view.state = DocumentState::Missing;
        view.problem = "The report has no diagnose document.";
    } else {
        try {
            document = json::parse(text);
            // Valid JSON such as a list or a number does not throw, so it needs this check of its
            // own to be called damaged.
            if (!document.isObject()) {
                view.state = DocumentState::Damaged;
                view.problem = "The diagnose document is damaged: it is not a JSON object.";
            }
        } catch (const std::exception& e) {
            view.state = DocumentState::Damaged;
            view.problem = std::string("The diagnose document is damaged: ") + e.what();
        }
    }
    // Set before the early returns, so that staff can tell which laptop and upload it is even when
    // the document is of no use. A readable document replaces the whole list further down.
    view.facts = {{"Computer", report.computerName},
                  {"Program version", report.programVersion},
                  {"Uploaded (UTC)", report.received}};
    if (!view.problem.empty())
        return view;
    // One of the two pairs is enough to go on; the document counts as old only when both are
    // missing or empty.
    if (Pair(document, "SchoolyearStatus").empty() && Pair(document, "OS").empty()) {
        view.state = DocumentState::Old;
        view.problem =
            "The diagnose document is from an older program or damaged: it holds "
            "none of the findings the rules read.";
        return view;
    }

    const DocumentFindings findings = FindingsFromDocument(document);
    // A reference into findings, which therefore has to live as long as r is used.
    const TDiagnoseResults& r = findings.results;
    view.spares = findings.spares;
    view.location = r.Location;
    rules::Facts facts;
    facts.expectedTimeZone = expectedTimeZone;
    // The document does not say; Schoolyear has its uninstall entry when it is installed.
    facts.schoolyearUninstallKnown = r.SchoolyearStatus != "unavailable";
    facts.spares = findings.spares;
    const rules::Evaluation evaluation = rules::Evaluate(r, facts, rules::Mode::Run);
    // Rows keep the order in which the evaluation gives them, and the advice follows the first row
    // of its page.
    for (const auto& [rule, row] : evaluation.RowsWithRule()) {
        const PageOfRow& page = PageOf(row.page);
        view.rows.push_back({std::string(page.name), row.text, rule, row.page});
        if (page.view.empty())
            continue;
        // Several rows can lead to the same page; its advice is added once, found again by page
        // name.
        const bool shown = std::any_of(view.advice.begin(), view.advice.end(),
                                       [&](const auto& a) { return a.first == page.name; });
        const std::string file = evaluation.Advice(page.view);
        if (!shown && !file.empty())
            view.advice.emplace_back(page.name, ui::RtfPlainText(AdviceRtf(file)));
    }
    // The document's own computer name goes before the one stored with the report, which fills in
    // when the document has none.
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
        {"Network connection", ConnectionText(document.find("NetworkConnection"))},
        {"VPN", VpnText(document.find("VPN"), r.IsVPNConnected)},
        {"Antivirus", AntivirusText(document.find("VirusScanner"))},
        {"Location", view.spares ? (r.Location.empty() ? "(not registered)" : r.Location)
                                 : "(not a spare laptop)"},
        {"Time zone", r.TimeZone},
        {"Program version", Pair(document, "Morvane")},
        {"Time of the run", RunTimeText(document.find("CurrentTime"))},
        {"Uploaded (UTC)", report.received},
    };
    return view;
}

// Leaves the work to the overload above and then only sharpens the problem text. The state stays
// Missing, and the facts from the report stay as well.
StudentView ViewOfReport(const Report& report, const DiagnoseDocument& document,
                         const std::string& expectedTimeZone) {
    StudentView view = ViewOfReport(report, document.text, expectedTimeZone);
    // Without an index the message that the report has no document stands; with text there is
    // nothing to add.
    if (!document.index || !document.text.empty())
        return view;
    // A read error is named first, then the size limit. What is left is a document that was found
    // but has no text.
    if (!document.unreadable.empty())
        view.problem = "The diagnose document cannot be read: " + document.unreadable + ".";
    else if (document.size > kMaxDiagnoseDocumentBytes)
        view.problem = "The diagnose document is too large to read here (" +
                       std::to_string(document.size) + " bytes, at most " +
                       std::to_string(kMaxDiagnoseDocumentBytes) + ").";
    else
        view.problem = "The diagnose document is empty.";
    return view;
}

}  // namespace mv::server
