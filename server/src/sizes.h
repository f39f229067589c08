// Counts and sizes as people read them, in the log, the operator's lines and the staff
// pages: "1,234"; "1023 bytes", "1.5 KiB", "812 MiB".
#pragma once

#include <cstdint>
#include <string>

namespace mv::server {

std::string GroupedNumber(std::int64_t n);
// In the largest unit that leaves at least 1, with one decimal below 10.
std::string ByteSize(std::uint64_t bytes);

}  // namespace mv::server
