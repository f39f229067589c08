#include "platform/win32/win32_probes.h"

namespace mv::platform::win32 {

namespace {
class NoProcesses final : public IProcesses {
  public:
    bool RunCaptured(std::string_view, const std::function<void(std::string_view)>&,
                     const std::function<void()>&) override {
        return false;
    }
    int StartAndWait(std::string_view, std::string_view, int) override { return -1; }
};
}  // namespace

std::unique_ptr<IProcesses> MakeWin32Processes() {
    return std::make_unique<NoProcesses>();
}

}  // namespace mv::platform::win32
