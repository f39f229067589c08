// The probes of rights, language, services, memory and processor on Wine's Windows:
// they answer without failing, and agree with what Wine's token and service manager say.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <iostream>
#include <string>
#include <thread>

#include "core/smbios.h"
#include "core/system_probes.h"
#include "platform/errors.h"
#include "platform/platform.h"
#include "platform/probes.h"
#include "platform/win32/win32_machine.h"

namespace {

using mv::platform::Current;

// ---- a service made for the test ----------------------------------------------------
// The service is this very test program: started by the service control manager with
// the switch below, it runs as a service that stops when told instead of the tests.

constexpr wchar_t kServiceName[] = L"MorvaneProbeTestService";
constexpr wchar_t kServiceSwitch[] = L"--morvane-probe-test-service";

SERVICE_STATUS_HANDLE serviceStatus = nullptr;
HANDLE stopRequested = nullptr;

void ReportState(DWORD state) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    SetServiceStatus(serviceStatus, &status);
}

DWORD WINAPI ServiceControl(DWORD control, DWORD, void*, void*) {
    if (control == SERVICE_CONTROL_STOP) {
        ReportState(SERVICE_STOP_PENDING);
        SetEvent(stopRequested);
    }
    return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
    serviceStatus = RegisterServiceCtrlHandlerExW(kServiceName, ServiceControl, nullptr);
    if (serviceStatus == nullptr)
        return;
    stopRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ReportState(SERVICE_RUNNING);
    WaitForSingleObject(stopRequested, 60000);
    ReportState(SERVICE_STOPPED);
}

// Runs before the tests' main: as the service, the process ends here.
const bool runAsService = [] {
    if (std::wcsstr(GetCommandLineW(), kServiceSwitch) == nullptr)
        return false;
    wchar_t name[std::size(kServiceName)];
    std::wcscpy(name, kServiceName);
    const SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    StartServiceCtrlDispatcherW(table);
    ExitProcess(0);
}();

class ScopedService {
  public:
    explicit ScopedService(SC_HANDLE handle) : handle_(handle) {}
    ~ScopedService() {
        if (handle_ != nullptr)
            CloseServiceHandle(handle_);
    }
    ScopedService(const ScopedService&) = delete;
    ScopedService& operator=(const ScopedService&) = delete;
    SC_HANDLE Get() const { return handle_; }

  private:
    SC_HANDLE handle_;
};

std::wstring ThisProgram() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, length);
}

// The probe's answer once it is one of `wanted`, polled for up to ten seconds.
int WaitForState(std::initializer_list<int> wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int state = 0;
    do {
        state = mv::ServiceGetStatus("", "MorvaneProbeTestService");
        if (std::find(wanted.begin(), wanted.end(), state) != wanted.end())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return state;
}

class SystemProbesOnWindows : public ::testing::Test {
  protected:
    mv::platform::win32::Win32Machine machine;
};

TEST_F(SystemProbesOnWindows, RightsAgreeWithTheToken) {
    const auto sids = Current().security->TokenGroupSids();
    ASSERT_TRUE(sids.has_value());
    ASSERT_FALSE(sids->empty());
    for (const std::string& sid : *sids)
        EXPECT_EQ(sid.rfind("S-1-", 0), 0u) << sid;
    // Wine runs its user as an administrator.
    EXPECT_NE(std::find(sids->begin(), sids->end(), "S-1-5-32-544"), sids->end());
    EXPECT_TRUE(mv::IsAdmin());

    ASSERT_GE(Current().systemInfo->OsMajorVersion(), 6);
    const auto elevated = Current().security->TokenElevated();
    ASSERT_TRUE(elevated.has_value());
    EXPECT_EQ(mv::IsElevated(), *elevated);
}

TEST_F(SystemProbesOnWindows, ServiceStatesOfAServiceMadeForTheTest) {
    ScopedService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ASSERT_NE(manager.Get(), nullptr) << GetLastError();
    const std::wstring command = L"\"" + ThisProgram() + L"\" " + kServiceSwitch;
    ScopedService service(
        CreateServiceW(manager.Get(), kServiceName, L"Morvane probe test", SERVICE_ALL_ACCESS,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                       command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(service.Get(), nullptr) << GetLastError();

    EXPECT_EQ(mv::ServiceGetStatus("", "MorvaneProbeTestService"), 1);
    EXPECT_EQ(mv::ServiceGetStatus("", "morvaneprobetestservice"), 1);
    if (StartServiceW(service.Get(), 0, nullptr)) {
        EXPECT_EQ(WaitForState({4}), 4);
        SERVICE_STATUS status{};
        EXPECT_TRUE(ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
        EXPECT_EQ(WaitForState({1}), 1);
    } else {
        ADD_FAILURE() << "the service did not start: " << GetLastError();
    }

    EXPECT_TRUE(DeleteService(service.Get())) << GetLastError();
}

// Another machine's name is not tried here: Wine's service manager answers for the
// local machine whatever name it is given.
TEST_F(SystemProbesOnWindows, MissingServiceIsZero) {
    EXPECT_EQ(mv::ServiceGetStatus("", "MorvaneNoSuchService"), 0);
    EXPECT_EQ(mv::ServiceGetStatus("", ""), 0);
}

TEST_F(SystemProbesOnWindows, MemoryLanguageAndSystemFacts) {
    const std::string memory = mv::GetSystemMem();
    ASSERT_GT(memory.size(), 3u);
    EXPECT_EQ(memory.substr(memory.size() - 3), " GB");
    EXPECT_NE(memory[0], '0') << memory;  // any machine that runs Wine has a gibibyte

    EXPECT_FALSE(mv::GetSystemLanguage().empty());
    auto& info = *Current().systemInfo;
    EXPECT_TRUE(info.TimeZoneBias().has_value());
    const std::string os = info.OsDescription();
    EXPECT_NE(os.find(" (Build "), std::string::npos) << os;
    EXPECT_NE(os.find(") 64-bit"), std::string::npos) << os;
    // The numbers a diagnose run puts beside the description are the description's own.
    const auto [major, minor, build] = info.OsVersionNumbers();
    EXPECT_EQ(major, info.OsMajorVersion());
    EXPECT_NE(os.find(" " + std::to_string(major) + "." + std::to_string(minor) + " (Build " +
                      std::to_string(build) + ")"),
              std::string::npos)
        << os;
    EXPECT_FALSE(info.ShortDateFormat().empty());
    EXPECT_FALSE(info.LongTimeFormat().empty());
}

// Wine builds its table from what the host's firmware tells Linux, which may be little.
TEST_F(SystemProbesOnWindows, ProcessorInfoFromWhateverTableWinePublishes) {
    const auto table = Current().systemInfo->SmbiosTable();
    std::string info;
    ASSERT_NO_THROW(info = mv::GetProcessorInfo());
    if (!table) {
        EXPECT_EQ(info, "");
        return;
    }
    const auto structures = mv::ParseSmbiosTable(*table);
    ASSERT_FALSE(structures.empty());
    EXPECT_EQ(structures.back().type, mv::kSmbiosEndOfTable);
    const bool hasProcessor = std::any_of(
        structures.begin(), structures.end(),
        [](const mv::SmbiosStructure& s) { return s.type == mv::kSmbiosProcessorInformation; });
    if (!hasProcessor) {
        EXPECT_EQ(info, "");
    }
    std::string types;
    for (const auto& s : structures)
        types += " " + std::to_string(s.type);
    std::cout << "SMBIOS: " << table->size() << " bytes, types" << types << "; processor: \""
              << info << "\"\n";
}

}  // namespace
