// A machine that forwards every platform call to another one and counts the calls per
// service, so a benchmark can say how much a piece of work asks of the platform.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/probes.h"
#include "platform/shell.h"

namespace mv::bench {

// Tallies platform calls by service name while the real services keep doing the work. The wrappers
// in detail share one CallCounts: a call adds one under its service's fixed name, then goes on to
// the wrapped service with the same arguments. CountingMachine owns the tally and the wrappers,
// and its Install puts them in front of the program. A benchmark builds it around a working
// machine, installs it, resets the tally once its set-up is done, runs the work and then reads the
// totals. No lock guards the tally, so wrapped calls must not overlap on several threads.
class CallCounts {
  public:
    // A name seen for the first time starts at 0 in the map, so its first call leaves it at 1 and
    // no list of services has to be registered beforehand.
    void Count(const char* service) { ++counts_[service]; }
    // Summed afresh from the map on each call: 3 under "clock" and 4 under "files" give 7, and an
    // empty map gives 0.
    std::int64_t Total() const {
        std::int64_t total = 0;
        for (const auto& [service, count] : counts_)
            total += count;
        return total;
    }
    // Hands out the live map, not a copy, so later calls and Reset show through the reference. A
    // service that was not called since the last Reset has no entry, rather than an entry of 0.
    const std::map<std::string, std::int64_t>& PerService() const { return counts_; }
    // Removes the names as well as their numbers, so a service used only during set-up does not
    // turn up in the results as a zero.
    void Reset() { counts_.clear(); }

  private:
    std::map<std::string, std::int64_t> counts_;
};

namespace detail {

using namespace platform;

// Both methods count under the one name "clock": reading the time and converting it to local time
// makes 2 calls. The count comes before the forwarding, so a call that throws is counted too.
class Clock final : public IClock {
  public:
    Clock(IClock& inner, CallCounts& counts) : inner_(inner), counts_(counts) {}
    std::chrono::system_clock::time_point NowUtc() override {
        counts_.Count("clock");
        return inner_.NowUtc();
    }
    LocalTime ToLocal(std::chrono::system_clock::time_point utc) override {
        counts_.Count("clock");
        return inner_.ToLocal(utc);
    }

  private:
    IClock& inner_;
    CallCounts& counts_;
};

// The methods that return a value use the comma operator: its left side, the count, is finished
// before the right side runs, and the right side's value is what gets returned.
class System final : public ISystem {
  public:
    System(ISystem& inner, CallCounts& counts) : inner_(inner), counts_(counts) {}
    std::string ComputerName() override { return (counts_.Count("system"), inner_.ComputerName()); }
    std::optional<WorkstationInfo> Workstation() override {
        return (counts_.Count("system"), inner_.Workstation());
    }
    std::string UserName() override { return (counts_.Count("system"), inner_.UserName()); }
    std::string ShellFolderPath(ShellFolder folder) override {
        return (counts_.Count("system"), inner_.ShellFolderPath(folder));
    }
    std::string TempPath() override { return (counts_.Count("system"), inner_.TempPath()); }
    std::string ProgramPath() override { return (counts_.Count("system"), inner_.ProgramPath()); }
    // Nothing to return here, so the count is a statement of its own. One request adds one,
    // whatever the length of the span.
    void RandomBytes(std::span<std::uint8_t> out) override {
        counts_.Count("system");
        inner_.RandomBytes(out);
    }

  private:
    ISystem& inner_;
    CallCounts& counts_;
};

class Locale final : public ILocale {
  public:
    Locale(ILocale& inner, CallCounts& counts) : inner_(inner), counts_(counts) {}
    char DecimalSeparator() override {
        return (counts_.Count("locale"), inner_.DecimalSeparator());
    }
    char TimeSeparator() override { return (counts_.Count("locale"), inner_.TimeSeparator()); }
    unsigned AnsiCodePage() override { return (counts_.Count("locale"), inner_.AnsiCodePage()); }
    unsigned OemCodePage() override { return (counts_.Count("locale"), inner_.OemCodePage()); }
    // One conversion is one call, however long the text; the cost of converting does not show in
    // the tally.
    std::string FromUtf8(unsigned codePage, std::string_view utf8) override {
        return (counts_.Count("locale"), inner_.FromUtf8(codePage, utf8));
    }
    std::string ToUtf8(unsigned codePage, std::string_view bytes) override {
        return (counts_.Count("locale"), inner_.ToUtf8(codePage, bytes));
    }

  private:
    ILocale& inner_;
    CallCounts& counts_;
};

class Files final : public IFiles {
  public:
    Files(IFiles& inner, CallCounts& counts) : inner_(inner), counts_(counts) {}
    // Counts the mapping of the path. What the caller then does with the returned path through the
    // standard library does not pass this wrapper and is not counted.
    std::filesystem::path Native(std::string_view windowsPath) override {
        return (counts_.Count("files"), inner_.Native(windowsPath));
    }
    std::string Drives() override { return (counts_.Count("files"), inner_.Drives()); }
    void RestrictToUser(std::string_view folder) override {
        counts_.Count("files");
        inner_.RestrictToUser(folder);
    }

  private:
    IFiles& inner_;
    CallCounts& counts_;
};

// Counts requests, not the data they bring back: listing 5 subkeys and then reading one value from
// each adds 1 + 5 = 6. Reads that find nothing count the same as those that do.
class Registry final : public IRegistry {
  public:
    Registry(IRegistry& inner, CallCounts& counts) : inner_(inner), counts_(counts) {}
    bool KeyExists(RegRoot root, std::string_view path) override {
        return (counts_.Count("registry"), inner_.KeyExists(root, path));
    }
    std::optional<RegValue> ReadValue(RegRoot root, std::string_view path,
                                      std::string_view name) override {
        return (counts_.Count("registry"), inner_.ReadValue(root, path, name));
    }
    std::vector<std::string> SubKeys(RegRoot root, std::string_view path) override {
        return (counts_.Count("registry"), inner_.SubKeys(root, path));
    }
    void WriteString(RegRoot root, std::string_view path, std::string_view name,
                     std::string_view value) override {
        counts_.Count("registry");
        inner_.WriteString(root, path, name, value);
    }
    void DeleteValue(RegRoot root, std::string_view path, std::string_view name) override {
        counts_.Count("registry");
        inner_.DeleteValue(root, path, name);
    }

  private:
    IRegistry& inner_;
    CallCounts& counts_;
};

class Versions final : public IVersions {
  public:
    Versions(IVersions& inner, CallCounts& counts) : inner_(inner), counts_(counts) {}
    std::optional<FileVersion> Read(std::string_view fileName) override {
        return (counts_.Count("versions"), inner_.Read(fileName));
    }

  private:
    IVersions& inner_;
    CallCounts& counts_;
};

// Wraps a connection made by Wmi::Connect. Unlike the other wrappers it owns what it wraps,
// because a connection is handed over as a unique_ptr and has to live as long as its caller uses
// it.
class WmiService final : public IWmiService {
  public:
    WmiService(std::unique_ptr<IWmiService> inner, CallCounts& counts)
        : inner_(std::move(inner)), counts_(counts) {}
    // The rows go back unwrapped, so a query counts once and walking through its result adds
    // nothing.
    std::unique_ptr<IWmiRows> ExecQuery(std::string_view wql) override {
        return (counts_.Count("wmi"), inner_->ExecQuery(wql));
    }

  private:
    std::unique_ptr<IWmiService> inner_;
    CallCounts& counts_;
};

class Wmi final : public IWmi {
  public:
    Wmi(IWmi& inner, CallCounts& counts) : inner_(inner), counts_(counts) {}
    // Returning the inner connection directly would hide the queries made on it. The wrapper gets
    // the same tally, so one Connect followed by two ExecQuery calls adds 3 under "wmi".
    std::unique_ptr<IWmiService> Connect(std::string_view moniker) override {
        counts_.Count("wmi");
        return std::make_unique<WmiService>(inner_.Connect(moniker), counts_);
    }

  private:
    IWmi& inner_;
    CallCounts& counts_;
};

class Processes final : public IProcesses {
  public:
    Processes(IProcesses& inner, CallCounts& counts) : inner_(inner), counts_(counts) {}
    // Both callbacks are passed on as they are, so a command counts once however often it reports
    // output or pumps.
    bool RunCaptured(std::string_view commandLine,
                     const std::function<void(std::string_view)>& onOutput,
                     const std::function<void()>& pump) override {
        return (counts_.Count("processes"), inner_.RunCaptured(commandLine, onOutput, pump));
    }
    // The inner service gets the caller's own failure string by reference, so whatever it writes
    // there reaches the caller.
    int StartAndWait(std::string_view commandLine, std::string_view workDir, int showState,
                     std::string& failure) override {
        return (counts_.Count("processes"),
                inner_.StartAndWait(commandLine, workDir, showState, failure));
    }

  private:
    IProcesses& inner_;
    CallCounts& counts_;
};

class Security final : public ISecurity {
  public:
    Security(ISecurity& inner, CallCounts& counts) : inner_(inner), counts_(counts) {}
    std::optional<std::vector<std::string>> TokenGroupSids() override {
        return (counts_.Count("security"), inner_.TokenGroupSids());
    }
    std::optional<bool> TokenElevated() override {
        return (counts_.Count("security"), inner_.TokenElevated());
    }

  private:
    ISecurity& inner_;
    CallCounts& counts_;
};

class Services final : public IServices {
  public:
    Services(IServices& inner, CallCounts& counts) : inner_(inner), counts_(counts) {}
    int ServiceState(std::string_view machine, std::string_view service) override {
        return (counts_.Count("services"), inner_.ServiceState(machine, service));
    }

  private:
    IServices& inner_;
    CallCounts& counts_;
};

// Counted as "systemInfo", apart from the "system" of ISystem. The diagnose benchmark uses these
// names for its counters, so changing one renames a reported figure.
class SystemInfo final : public ISystemInfo {
  public:
    SystemInfo(ISystemInfo& inner, CallCounts& counts) : inner_(inner), counts_(counts) {}
    std::string LanguageEnglishName() override {
        return (counts_.Count("systemInfo"), inner_.LanguageEnglishName());
    }
    std::optional<int> TimeZoneBias() override {
        return (counts_.Count("systemInfo"), inner_.TimeZoneBias());
    }
    std::string OsDescription() override {
        return (counts_.Count("systemInfo"), inner_.OsDescription());
    }
    int OsMajorVersion() override { return (counts_.Count("systemInfo"), inner_.OsMajorVersion()); }
    std::array<int, 3> OsVersionNumbers() override {
        return (counts_.Count("systemInfo"), inner_.OsVersionNumbers());
    }
    std::optional<std::uint64_t> TotalPhysicalMemory() override {
        return (counts_.Count("systemInfo"), inner_.TotalPhysicalMemory());
    }
    std::optional<std::string> SmbiosTable() override {
        return (counts_.Count("systemInfo"), inner_.SmbiosTable());
    }
    std::string ShortDateFormat() override {
        return (counts_.Count("systemInfo"), inner_.ShortDateFormat());
    }
    std::string LongTimeFormat() override {
        return (counts_.Count("systemInfo"), inner_.LongTimeFormat());
    }

  private:
    ISystemInfo& inner_;
    CallCounts& counts_;
};

class Shell final : public IShell {
  public:
    Shell(IShell& inner, CallCounts& counts) : inner_(inner), counts_(counts) {}
    int ShellExecute(std::string_view verb, std::string_view target,
                     std::string_view params) override {
        return (counts_.Count("shell"), inner_.ShellExecute(verb, target, params));
    }
    SignatureState VerifySignature(std::string_view path) override {
        return (counts_.Count("shell"), inner_.VerifySignature(path));
    }
    bool CreateShellLink(const ShellLinkSpec& link, std::string_view linkPath) override {
        return (counts_.Count("shell"), inner_.CreateShellLink(link, linkPath));
    }
    std::optional<ShellLinkSpec> ReadShellLink(std::string_view linkPath) override {
        return (counts_.Count("shell"), inner_.ReadShellLink(linkPath));
    }

  private:
    IShell& inner_;
    CallCounts& counts_;
};

}  // namespace detail

// Wraps every service of `inner`; Install() makes the counting machine the current one.
class CountingMachine {
  public:
    // Every service pointer in `inner` is dereferenced here, so none may be null. The wrappers
    // bind to the services themselves and not to the Machine, so they still reach the original
    // services after Install has replaced the current machine. Those services must outlive this
    // object.
    explicit CountingMachine(const platform::Machine& inner)
        : clock_(*inner.clock, counts),
          system_(*inner.system, counts),
          locale_(*inner.locale, counts),
          files_(*inner.files, counts),
          registry_(*inner.registry, counts),
          versions_(*inner.versions, counts),
          wmi_(*inner.wmi, counts),
          processes_(*inner.processes, counts),
          security_(*inner.security, counts),
          services_(*inner.services, counts),
          systemInfo_(*inner.systemInfo, counts),
          shell_(*inner.shell, counts) {}

    // The installed machine points at members of this object, which therefore has to stay alive
    // and in place while the program makes platform calls. A service added to the platform needs a
    // wrapper member, an initializer in the constructor and a line here.
    void Install() {
        platform::Machine machine;
        machine.clock = &clock_;
        machine.system = &system_;
        machine.locale = &locale_;
        machine.files = &files_;
        machine.registry = &registry_;
        machine.versions = &versions_;
        machine.wmi = &wmi_;
        machine.processes = &processes_;
        machine.security = &security_;
        machine.services = &services_;
        machine.systemInfo = &systemInfo_;
        machine.shell = &shell_;
        platform::Install(machine);
    }

    // Declared ahead of the wrappers, which hold references to it, so it is built before them and
    // destroyed after them. It is public so that a benchmark can reset and read it.
    CallCounts counts;

  private:
    detail::Clock clock_;
    detail::System system_;
    detail::Locale locale_;
    detail::Files files_;
    detail::Registry registry_;
    detail::Versions versions_;
    detail::Wmi wmi_;
    detail::Processes processes_;
    detail::Security security_;
    detail::Services services_;
    detail::SystemInfo systemInfo_;
    detail::Shell shell_;
};

}  // namespace mv::bench
