#include <iostream>

#include "app/programs.h"
#include "core/config.h"
#include "core/log.h"
#include "core/remote_config.h"
#include "core/remote_config_fetch.h"
#include "core/utils.h"

namespace mv::app {

// Start-up as far as it is built: the local configuration, the run's first log line and
// the remote configuration, whose log level the run takes over.
int MorvaneMain(const std::vector<std::string>& /*args*/) {
    TLogView logView;
    SetLogView(&logView);
    TLConfig config = GetLocalConfig();
    std::cout << "Morvane " << GetApplicationVersion("", 3) << "\n" << DescribeConfig(config);
    config.LogLevel = LogToFile(config.LogFile, logInfo, config.LogLevel, "Diagnose",
                                "Getting the latest information from the server");
    const TRConfig remote = GetRemoteConfig(config, DownloadFetcher());
    std::cout << "remote: LogLevel=" << remote.LogLevel
              << " DiagnoseVersion=" << remote.DiagnoseVersion << "\n";
    config.LogLevel = remote.LogLevel;
    for (const auto& line : logView.Lines())
        std::cout << "log: " << line << "\n";
    SetLogView(nullptr);
    return 0;
}

}  // namespace mv::app
