#include "platform/sim/sim_probes.h"

namespace mv::sim {

namespace {
class NoProcesses final : public platform::IProcesses {
  public:
    bool RunCaptured(std::string_view, const std::function<void(std::string_view)>&,
                     const std::function<void()>&) override {
        return false;
    }
    int StartAndWait(std::string_view, std::string_view, int) override { return -1; }
};
}  // namespace

std::unique_ptr<platform::IProcesses> MakeSimProcesses(const Profile&) {
    return std::make_unique<NoProcesses>();
}

}  // namespace mv::sim
