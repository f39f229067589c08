// The diagnose document: the results record of a run as one JSON object, written at the
// end of every completed run and read back by the file analysis.
//
// Writing: string values and nested objects of strings, keys in a fixed order, repeated
// keys kept, compact, UTF-8 without a byte-order mark. Reading: the file's text is
// decoded by its byte-order mark (or the ANSI code page), cut to 7-bit ASCII and parsed;
// its pairs are read as texts with their quotes removed.
#pragma once

#include <string>
#include <string_view>

#include "core/config.h"
#include "core/diagnose_results.h"
#include "core/json.h"
#include "platform/errors.h"

namespace mv {

// A file the analysis cannot read as a diagnose document (not JSON, or JSON that is not
// an object). The message names the file and the problem.
class DocumentError : public Error {
  public:
    using Error::Error;
    const char* className() const noexcept override { return "DocumentError"; }
};

// ---- writing --------------------------------------------------------------------------

// An entry text ("a=1;b^c=2|d=3") as an object: elements divided by `chrDelim`; "name^
// nested" gives a nested object of the nested text divided by "|" (parts after a second
// caret are dropped); "name=value" a pair, "name" a pair with an empty value; elements
// with two or more "=", empty elements and empty names add nothing. Repeated names stay.
json::Value AddSubRecord(std::string_view strRecord, char chrDelim);

std::string BoolToString(bool value);  // "1" or "0"

// The document of a run: its 28 pairs in their order ("Location" only in spares mode),
// then "ReportCode" when a report is being sent. The version and computer name are read
// now.
json::Value BuildDiagnoseDocument(const TLConfig& LocalConfig,
                                  const TDiagnoseResults& DiagnoseResults);

// The compact text of a document: '"', '\', '/' and the controls with a short escape
// written escaped, other control characters as \u00XX (so the text stays JSON), every
// other character as it is. Throws std::invalid_argument for text that is not UTF-8.
std::string DiagnoseDocumentText(const json::Value& document);

// Builds the document and writes it over LocalConfig.DiagnoseFile. A failure is logged
// (tag "SaveDiagnoseAsJSON", class and message) and gives false.
bool SaveDiagnoseAsJSON(TLConfig& LocalConfig, const TDiagnoseResults& DiagnoseResults);

// ---- reading --------------------------------------------------------------------------

// A document file's bytes as the analysis sees them: decoded by the byte-order mark
// (UTF-8, UTF-16 LE or BE) or, without one, in the system's ANSI code page; then every
// character outside 7-bit ASCII replaced by one "?".
std::string DocumentTextToAscii(std::string_view bytes);

// Reads and parses a document file. Throws FileError when the file cannot be read and
// DocumentError when it is not a JSON object.
json::Value ReadDiagnoseDocument(std::string_view fileName);

// A pair's name or value as the analysis takes it: its JSON text with every double
// quote removed (a nested object arrives as its JSON text; escapes stay as they are).
std::string PairText(const json::Value& value);

// Stores the known keys of a document's pairs in the record, in the pairs' order; a
// flag is true exactly when its text is "1". Other keys are ignored.
void ApplyDiagnoseDocument(const json::Value& document, TDiagnoseResults& DiagnoseResults);

// The document as text indented by 4 blanks per level, lines divided by CR LF.
std::string FormatDiagnoseDocument(const json::Value& document);

// What the checks conclude from the computer's details and from the virus scanner's
// text; shared with the reading below.
bool IsVirtualMachine(std::string_view SysDetails);
bool IsVirusScannerActive(std::string_view VirusScanner);

// A document read back as far as it tells what the run found: the pairs the analysis
// reads, and besides them the update dates, the location, and what the checks conclude
// from the computer's details and the virus scanner's text. Whether a newer Schoolyear
// was offered is not in a document.
struct DocumentFindings {
    TDiagnoseResults results;
    bool spares = false;  // the document of a spare laptop's run (it has a location)
};
DocumentFindings FindingsFromDocument(const json::Value& document);

}  // namespace mv
