// The staff API's list of reports: the report list's filters, sorting and paging, for a
// program. A parameter it does not know, or a value it cannot read, is an error with a
// message (the pages quietly take the default instead); times are ISO 8601 with the
// school's offset; findings by their stable keys.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "report_list.h"
#include "school_time.h"
#include "url.h"

namespace mv::server {

// A parameter of a staff page or of the API that cannot be read: answered 400 with this.
class BadParameter : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "yyyy-mm-dd" of a day that exists (no 30 February).
bool IsRealDate(const std::string& text);

// What is wrong with the parameters, for a 400 answer; nullopt when they are all good.
std::optional<std::string> ReportListParamsProblem(const Params& params);

// "2026-12-16T08:41:12+01:00" for a stored UTC time; the text as it is when it is none.
std::string IsoTime(const SchoolTime& zone, const std::string& utc);

std::string ReportListJson(const ReportList& list, const SchoolTime& zone);

}  // namespace mv::server
