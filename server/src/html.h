// HTML for the staff pages. Everything a report holds came from outside, so every text
// goes through Escape on its way into a page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "insight.h"
#include "overview.h"
#include "school_time.h"
#include "store.h"

namespace mv::server::html {

std::string Escape(std::string_view text);

// The <option> elements of a <select>: (value, text) pairs, `chosen` marked selected.
std::string Options(const std::vector<std::pair<std::string, std::string>>& options,
                    std::string_view chosen);

// The page frame. With a CSRF token the navigation and the sign-out button are shown.
// `current`: the path of the staff menu's entry that this page is (marked as the current
// page), empty for none.
std::string Page(std::string_view title, const std::string& body, const std::string& csrf = {},
                 std::string_view current = {});

// `next`: the staff page to go back to after signing in (checked); empty for none.
std::string SignInPage(const std::string& loginToken, std::string_view error,
                       std::string_view next = {});
// Larger diagnose documents are not shown as tables, only offered for download.
inline constexpr std::uint64_t kMaxDiagnoseTableBytes = 1 << 20;

// A report's diagnose document: its text (empty when too large to show or missing), its
// size and the address that downloads it (empty when the report has none).
struct DiagnoseSource {
    std::string text;
    std::uint64_t size = 0;
    std::string link;
};

// `seen`: what the student was told and the first facts, shown above the raw tables.
std::string ReportPage(const Report& report, const DiagnoseSource& diagnose,
                       const StudentView& seen, const std::string& csrf,
                       const SchoolTime& zone = {});
std::string OverviewPage(const Overview& overview, const std::string& csrf);

// A report's text file read in the browser: as much as was read (`shown` of `size`
// bytes), escaped, with a link to download the whole file.
inline constexpr std::uint64_t kMaxShownFileBytes = 1 << 20;
bool IsReadableTextFile(std::string_view name);
std::string FileTextPage(const Report& report, std::size_t index, const std::string& text,
                         std::uint64_t size, const std::string& csrf);
// Descriptions longer than this are folded on the report page.
inline constexpr std::size_t kFoldedDescriptionBytes = 3000;

std::string LoginsPage(const std::vector<Login>& logins, int page, bool more,
                       const std::string& csrf, const SchoolTime& zone = {});

// The laptop's clock as the User-Agent gives it ("hhmmss") as a time ("18:38:42").
std::string ClockText(const std::string& hhmmss);

// The diagnose document as tables: one per top-level object, nested members as dotted
// names, arrays by index. A text that is not JSON gives a note instead. Whatever the
// document holds, the tables stay small: names and values are cut with a visible mark,
// at most kMaxDiagnoseRows rows, nesting shown down to kMaxDiagnoseDepth levels; what is
// left out is said in a note with a link to `rawLink`, the whole document.
inline constexpr std::size_t kMaxDiagnoseRows = 2000;
inline constexpr std::size_t kMaxDiagnoseDepth = 12;
inline constexpr std::size_t kMaxKeyBytes = 160;   // each member name
inline constexpr std::size_t kMaxNameBytes = 400;  // a whole dotted name
inline constexpr std::size_t kMaxValueBytes = 400;
std::string DiagnoseTables(const std::string& document, const std::string& rawLink);

// `text` cut to at most `limit` bytes at a character boundary, with a mark that says how
// much was left out.
std::string Cut(std::string_view text, std::size_t limit);

}  // namespace mv::server::html
