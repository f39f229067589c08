#include "platform/errors.h"
#include "platform/sim/sim_probes.h"

namespace mv::sim {

namespace {
class NoWmi final : public platform::IWmi {
  public:
    std::unique_ptr<platform::IWmiService> Connect(std::string_view) override {
        throw WmiError("WMI is not available on this laptop");
    }
};
}  // namespace

std::unique_ptr<platform::IWmi> MakeSimWmi(const Profile&) {
    return std::make_unique<NoWmi>();
}

}  // namespace mv::sim
