// The remote configuration's fetcher of a real run: the program's download into memory.
#pragma once

#include "core/remote_config.h"

namespace mv {

// The configuration text is a few kilobytes; a longer answer is a failed download and
// the defaults apply.
inline constexpr std::int64_t kMaxRemoteConfigBytes = std::int64_t{1} << 20;

// A fetcher that GETs the address with DownloadToStream (no replies tolerated) into a
// string; true exactly when the download counts as successful.
ConfigFetcher DownloadFetcher();

}  // namespace mv
