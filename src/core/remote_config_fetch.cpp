/*
 * Collects the download in a memory stream and hands over whatever arrived, so callers must check
 * the result before using body.
 */
#include "core/remote_config_fetch.h"

#include <sstream>

#include "core/transfer.h"

namespace mv {

ConfigFetcher DownloadFetcher() {
    return [](const std::string& url, std::int32_t logLevel, std::string& body) {
        std::stringstream buffer;
        const bool ok = DownloadToStream(url, buffer, logLevel, {}, kMaxRemoteConfigBytes);
        body = buffer.str();
        return ok;
    };
}

}  // namespace mv
