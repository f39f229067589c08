// Moving a server from its SQLite data folder to a PostgreSQL database that several servers
// share (--export-to): the reports with their files, codes, index and hand-in mark, the
// logins and the webhook notices still waiting, each under the id it had, so the links and
// report codes staff have stay valid. The data folder is only read, so a server may go on
// running on it. Each report is copied in one transaction of its own and one that is there
// already is skipped: a run that was cut off is continued by the next. At the end every
// file is read back from the database and checked against its SHA-256 and the file in the
// data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace mv::server {

// The export cannot begin or cannot go on: the database holds what is not from this data
// folder, another export into it is under way, the database stopped answering.
class ExportError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ExportOptions {
    std::filesystem::path source;  // the server's data folder, with morvane.sqlite
    std::string database;          // postgresql://USER@HOST:PORT/DATABASE, no password in it
    std::string password;          // for that address, when it needs one
    // Where the progress goes: on a terminal one line written over, else a line at times.
    std::ostream* progress = nullptr;
    bool terminal = false;
    // Copies at most this many reports in this run (0: all), as a run cut off there would.
    std::int64_t reportLimit = 0;
};

struct ExportSummary {
    std::int64_t reports = 0;  // in the data folder when the run began
    std::int64_t copied = 0;   // by this run
    std::int64_t found = 0;    // copied by an earlier run
    std::uint64_t bytes = 0;   // the size of the reports' files
    std::int64_t files = 0;    // checked at the end
    std::int64_t logins = 0;   // in the data folder
    std::int64_t notices = 0;  // waiting notices copied by this run
    // What did not arrive or does not match, each with its report's id and file name;
    // empty when everything is in the database and matches.
    std::vector<std::string> problems;
};

// Runs the export and the check. Throws ExportError (or StoreError when a database cannot
// be opened) when it cannot begin or go on; what it copied stays, for the next run.
ExportSummary ExportToDatabase(const ExportOptions& options);

// The summary as lines for the operator: the counts, then every problem.
std::string SummaryText(const ExportSummary& summary, const std::string& database);

}  // namespace mv::server
