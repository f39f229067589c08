// A report saved as a file to hand in: one zip with the report's files, as they would
// have been sent, and a README.txt that tells the student and the support desk what it
// is. The program writes it; the support server reads it back when staff add it.
#pragma once

#include <string>
#include <string_view>

namespace mv {

inline constexpr std::string_view kReportCopyReadme = "README.txt";

// What the README says of the report, each on a line of its own ("Report code: ...").
struct ReportCopyFacts {
    std::string code;      // "K7QM-4ZP2"
    std::string saved;     // local time of the laptop, "yyyy-mm-dd hh:nn"
    std::string computer;  // the computer name
    std::string program;   // "Morvane 3.1.0.0"
};

// The README: the facts, then what to do with the file; lines end in CR LF.
std::string ReportCopyReadmeText(const ReportCopyFacts& facts);
// The facts of a README as ReportCopyReadmeText writes it; a fact it lacks stays empty.
ReportCopyFacts ReadReportCopyReadme(std::string_view text);

// The name the save dialog offers: "Morvane-report-K7QM-4ZP2.zip".
std::string ReportCopyFileName(std::string_view code);

// A plain file name (no folder) of a kind a report holds: ".address", ".body", ".json",
// ".events", ".log", ".txt", ".zip", ".html", ".htm", ".xml" or ".csv", any letter case.
bool IsReportFileName(std::string_view name);

}  // namespace mv
