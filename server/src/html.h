// HTML for the staff pages. Everything a report holds came from outside, so every text
// goes through Escape on its way into a page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store.h"

namespace mv::server::html {

std::string Escape(std::string_view text);
// For a query-string value in a link.
std::string UrlEncode(std::string_view text);

// The page frame. With a CSRF token the navigation and the sign-out button are shown.
std::string Page(std::string_view title, const std::string& body, const std::string& csrf = {});

std::string SignInPage(const std::string& loginToken, std::string_view error);
std::string ReportsPage(const std::vector<Report>& reports, std::string_view search, int page,
                        bool more, const std::string& csrf);
// `diagnose` is the diagnose document's text, empty when the report has none.
std::string ReportPage(const Report& report, const std::string& diagnose, const std::string& csrf);
std::string LoginsPage(const std::vector<Login>& logins, int page, bool more,
                       const std::string& csrf);

// The diagnose document as tables: one per top-level object, nested members as dotted
// names, arrays by index. A text that is not JSON gives a note instead.
std::string DiagnoseTables(const std::string& document);

}  // namespace mv::server::html
