// The school's time zone, by its IANA name ("Europe/Amsterdam"), read from the system's
// time zone files (TZif, RFC 8536, with the POSIX rule at their end for the years after
// their last transition). The staff pages show times in it and take days as its days.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mv::server {

class TimeZoneError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class SchoolTime {
  public:
    // UTC itself.
    SchoolTime() = default;
    // Throws TimeZoneError when `name` is no zone of `zoneinfo` or its file is not TZif.
    static SchoolTime Load(const std::string& name,
                           const std::filesystem::path& zoneinfo = "/usr/share/zoneinfo");

    const std::string& Name() const { return name_; }
    // Seconds east of UTC at the moment `utc` (seconds since 1970).
    std::int64_t OffsetAt(std::int64_t utc) const;
    // "yyyy-mm-dd hh:mm:ss" in UTC to the same form in this zone; other text as it is.
    std::string FromUtc(const std::string& utc) const;
    // A wall-clock time of this zone to UTC (a time that comes twice: the first).
    std::string ToUtc(const std::string& local) const;
    // "+01:00" at the moment `utc` ("yyyy-mm-dd hh:mm:ss").
    std::string OffsetText(const std::string& utc) const;

    // The POSIX rule of the years after the file's last transition.
    struct Rule {
        bool dst = false;
        std::int64_t stdOffset = 0, dstOffset = 0;  // seconds east of UTC
        int startMonth = 0, startWeek = 0, startDay = 0, endMonth = 0, endWeek = 0, endDay = 0;
        std::int64_t startTime = 7200, endTime = 7200;  // seconds after local midnight
    };

  private:
    std::string name_ = "UTC";
    std::vector<std::int64_t> transitions_;
    std::vector<std::int64_t> offsets_;  // of each transition
    std::int64_t firstOffset_ = 0;       // before the first transition
    bool haveRule_ = false;
    Rule rule_;
};

// "yyyy-mm-dd hh:mm:ss" (UTC) to seconds since 1970 and back; nothing for other text.
std::optional<std::int64_t> SecondsOf(const std::string& text);
std::string TextOf(std::int64_t seconds);

}  // namespace mv::server
