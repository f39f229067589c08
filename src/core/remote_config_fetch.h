// The remote configuration's fetcher of a real run: the program's download into memory.
#pragma once

#include "core/remote_config.h"

namespace mv {

// A fetcher that GETs the address with DownloadToStream (no replies tolerated) into a
// string; true exactly when the download counts as successful.
ConfigFetcher DownloadFetcher();

}  // namespace mv
