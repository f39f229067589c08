// Identity of the machine and the user's standard folders.
#pragma once

#include <string>

namespace mv {

// 0: the computer name, 1: the domain or workgroup; anything else or a failure: empty.
std::string GetNetParam(int AParam);
std::string ComputerName();
std::string DomainName();
std::string UserName();
std::string GetAppDataPath();        // without a trailing "\"
std::string GetAppDataLocalPath();   // with a trailing "\"
std::string GetCommonDesktopPath();  // with a trailing "\"
std::string GetTempDirectory();      // with a trailing "\"

}  // namespace mv
