// What staff see first on a report: the result rows the student saw, in their order,
// with their page and that page's advice as plain text, and the facts staff ask first.
// Worked out from the report's diagnose document with the programs' own rules.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report_document.h"
#include "store.h"

namespace mv::server {

struct SeenRow {
    std::string page;  // the page the row leads to: "Schoolyear", "Virusscanner", ...
    std::string text;
    std::string rule;     // the rule that added it: "schoolyear", "timezone", ...
    std::string pageKey;  // the page's key in the program: "schoolyear", "timezone", "", ...
};

// Whether the rules could be applied to the report's diagnose document.
enum class DocumentState { Read, Missing, Damaged, Old };

struct StudentView {
    DocumentState state = DocumentState::Read;
    // Empty when the rules were applied; else why not (no document, a damaged one).
    std::string problem;
    std::vector<SeenRow> rows;
    // Per page that a row leads to: its advice, as plain text.
    std::vector<std::pair<std::string, std::string>> advice;
    // Label and value, in the order staff ask for them.
    std::vector<std::pair<std::string, std::string>> facts;
    bool spares = false;
    std::string location;  // a spare laptop's registered location as the document has it
};

// The page a row's key leads to, as the student's window names it ("Date and time
// settings" for "timezone"; "Results" for an empty or unknown key).
std::string_view PageName(std::string_view key);

// `document` is the diagnose document's text (empty when the report has none);
// `expectedTimeZone` the time zone the programs expect.
StudentView ViewOfReport(const Report& report, const std::string& document,
                         const std::string& expectedTimeZone);

// The same for the document as ReadDiagnoseDocument found it: one too large or unreadable
// is said so.
StudentView ViewOfReport(const Report& report, const DiagnoseDocument& document,
                         const std::string& expectedTimeZone);

}  // namespace mv::server
