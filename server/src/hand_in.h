// Reports handed in on a file: the zip the program saves when it cannot reach the
// server (README.txt and the report's files), added by staff from the report list. The
// zip is read from memory with every size bounded, its entries must be the plain names
// of report files, and no name from the zip is ever used as a path: each file goes
// through the same staging as an upload's part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/report_copy_text.h"
#include "store.h"
#include "upload.h"

namespace mv::server {

struct HandInLimits {
    std::uint64_t zipBytes = 64ull << 20;    // the zip file itself
    std::uint64_t entryBytes = 32ull << 20;  // one file, unpacked
    std::uint64_t totalBytes = 64ull << 20;  // all files, unpacked
    std::size_t entries = 32;
};

// The form "Add a report from a file": its CSRF token and the zip sent with it.
struct HandInForm {
    Refusal refusal;
    std::string csrf;
    std::string fileName;  // as the browser sent it, for messages only
    std::string zip;
};

// Reads the multipart form body (fields "csrf" and "report").
HandInForm ReadHandInForm(std::string_view contentType, std::string_view body,
                          const HandInLimits& limits = {});

// Unpacks `zip` into `incoming`, one part a file in the zip's order, README.txt left
// out and read into `facts`. Refuses (400) a zip that is damaged, encrypted, ZIP64, made
// of folders, holds a name that is not a plain report file name or comes twice, lacks
// README.txt or a report file, passes a limit, or unpacks to other bytes than it says.
// The report's code must be the same in README.txt and in the diagnose document.
Refusal ReadHandInZip(std::string_view zip, IncomingReport& incoming, ReportCopyFacts& facts,
                      const HandInLimits& limits = {});

// The report to store for a zip read into `incoming`: its files, sender, description
// and code, the computer, program version and time from README.txt, marked handed in.
// `received` and `channel` are left to the caller.
Report HandedInReport(const IncomingReport& incoming, const ReportCopyFacts& facts);

namespace html {

// The form on the report list.
std::string HandInFormHtml(const std::string& csrf);
// The answer when a zip was refused, or when its report was here already (`existing`).
std::string HandInRefusedPage(const std::string& fileName, const std::string& why,
                              const std::string& csrf);
std::string HandInKnownPage(const std::string& code, std::int64_t existing,
                            const std::string& csrf);

}  // namespace html

}  // namespace mv::server
