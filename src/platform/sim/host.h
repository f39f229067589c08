// Starts a native program on the simulated laptop: reads the host options from the
// command line, loads the machine profile, prepares the sandbox and installs the machine.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/sim/sim_machine.h"

namespace mv::sim {

class Host {
  public:
    // Options of the host, taken out of the command line:
    //   --profile FILE   machine profile (default: the embedded exam laptop)
    //   --sandbox DIR    folder that holds the laptop's drives
    //   --ca-file FILE   extra CA certificates for the HTTP layer (http::SetExtraCaFile)
    //   --server URL     support server base address (SetServerBaseOverride)
    //   --code-signing-ca FILE  code-signing roots the laptop trusts (SimShell::
    //                    TrustCodeSigningRoots)
    //   --help
    // Everything else is the program's own command line. Throws ProfileError.
    Host(const std::string& programName, int argc, char** argv);
    ~Host();

    // The program's command line; argument 0 is its Windows path on the laptop.
    const std::vector<std::string>& arguments() const { return arguments_; }
    bool exitNow() const { return exitNow_; }
    int exitCode() const { return exitCode_; }
    SimMachine& machine() { return *machine_; }

  private:
    platform::Machine previous_;
    std::unique_ptr<SimMachine> machine_;
    std::vector<std::string> arguments_;
    std::string caFile_, serverBase_;
    bool exitNow_ = false;
    int exitCode_ = 0;
};

}  // namespace mv::sim
