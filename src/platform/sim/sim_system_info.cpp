#include "platform/sim/sim_probes.h"

namespace mv::sim {

namespace {
class NoSecurity final : public platform::ISecurity {
  public:
    std::optional<std::vector<std::string>> TokenGroupSids() override { return std::nullopt; }
    std::optional<bool> TokenElevated() override { return std::nullopt; }
};
class NoServices final : public platform::IServices {
  public:
    int ServiceState(std::string_view, std::string_view) override { return 0; }
};
class NoSystemInfo final : public platform::ISystemInfo {
  public:
    std::string LanguageEnglishName() override { return {}; }
    std::optional<int> TimeZoneBias() override { return std::nullopt; }
    std::string OsDescription() override { return {}; }
    int OsMajorVersion() override { return 10; }
    std::optional<std::uint64_t> TotalPhysicalMemory() override { return std::nullopt; }
    std::optional<std::string> SmbiosTable() override { return std::nullopt; }
    std::string ShortDateFormat() override { return "M/d/yyyy"; }
    std::string LongTimeFormat() override { return "HH:mm:ss"; }
};
}  // namespace

std::unique_ptr<platform::ISecurity> MakeSimSecurity(const Profile&) {
    return std::make_unique<NoSecurity>();
}
std::unique_ptr<platform::IServices> MakeSimServices(const Profile&) {
    return std::make_unique<NoServices>();
}
std::unique_ptr<platform::ISystemInfo> MakeSimSystemInfo(const Profile&) {
    return std::make_unique<NoSystemInfo>();
}

}  // namespace mv::sim
