#include "platform/errors.h"
#include "platform/win32/win32_probes.h"

namespace mv::platform::win32 {

namespace {
class NoWmi final : public IWmi {
  public:
    std::unique_ptr<IWmiService> Connect(std::string_view) override {
        throw WmiError("WMI is not available");
    }
};
}  // namespace

std::unique_ptr<IWmi> MakeWin32Wmi() {
    return std::make_unique<NoWmi>();
}

}  // namespace mv::platform::win32
