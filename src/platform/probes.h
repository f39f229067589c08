// The platform's probe services: WMI, console commands and installers, the access
// token, services and hardware facts. Windows answers for real; the simulated laptop
// answers from its machine profile.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mv::platform {

// ---- WMI ----------------------------------------------------------------------------

// Automation value types, numbered as Windows numbers them (VT_...).
enum class VarType : std::uint16_t {
    Empty = 0,
    Null = 1,
    I2 = 2,
    I4 = 3,
    R4 = 4,
    R8 = 5,
    Currency = 6,
    Date = 7,
    BStr = 8,
    Dispatch = 9,
    Error = 10,
    Bool = 11,
    Unknown = 13,
    Decimal = 14,
    I1 = 16,
    UI1 = 17,
    UI2 = 18,
    UI4 = 19,
    I8 = 20,
    UI8 = 21,
    Int = 22,
    UInt = 23,
};

// One automation value as WMI delivers it: a scalar, or a one-dimensional array whose
// elements carry their own types.
struct Variant {
    VarType type = VarType::Empty;
    bool isArray = false;
    std::int64_t integer = 0;       // integer types; Bool: 0 false, anything else true
    double real = 0;                // R4, R8, Currency (as its value), Date (OLE date)
    std::string text;               // BStr, UTF-8
    std::vector<Variant> elements;  // the array's elements, from lower to upper bound
};

class IWmiRow {
  public:
    virtual ~IWmiRow() = default;
    // A property by name; throws WmiError when the row has no such property.
    virtual Variant Property(std::string_view name) = 0;
};

class IWmiRows {
  public:
    virtual ~IWmiRows() = default;
    // The next row, or nullptr after the last. Throws WmiError.
    virtual std::unique_ptr<IWmiRow> Next() = 0;
};

class IWmiService {
  public:
    virtual ~IWmiService() = default;
    // Runs a WQL query (flags 0: returns when the whole result is ready). Throws WmiError.
    virtual std::unique_ptr<IWmiRows> ExecQuery(std::string_view wql) = 0;
};

class IWmi {
  public:
    virtual ~IWmi() = default;
    // Binds a moniker such as "winmgmts:\\localhost\root\cimv2". Throws WmiError,
    // carrying the failing call's result code in its message.
    virtual std::unique_ptr<IWmiService> Connect(std::string_view moniker) = 0;
};

// ---- Processes ----------------------------------------------------------------------

class IProcesses {
  public:
    virtual ~IProcesses() = default;
    // Runs a command line without a window, standard output and error on one pipe,
    // standard input the program's own. `onOutput` receives the raw bytes (console code
    // page) as they arrive; `pump` is called while waiting. Returns false when the
    // process cannot be started. Returns when the process has ended and all its output
    // was delivered.
    virtual bool RunCaptured(std::string_view commandLine,
                             const std::function<void(std::string_view)>& onOutput,
                             const std::function<void()>& pump) = 0;
    // Starts a command line in a new console with the given window show state and
    // waits for it to end. -1 when it cannot be started, `failure` then holding the
    // system's reason ("The system cannot find the file specified"); otherwise its exit
    // code.
    virtual int StartAndWait(std::string_view commandLine, std::string_view workDir, int showState,
                             std::string& failure) = 0;
};

// ---- Access token, services, system facts --------------------------------------------

class ISecurity {
  public:
    virtual ~ISecurity() = default;
    // Security identifiers ("S-1-5-32-544") of the groups of the thread's token, or of
    // the process's token when the thread has none; nullopt when it cannot be read.
    virtual std::optional<std::vector<std::string>> TokenGroupSids() = 0;
    // The token's elevation; nullopt when it cannot be read.
    virtual std::optional<bool> TokenElevated() = 0;
};

class IServices {
  public:
    virtual ~IServices() = default;
    // Current state of a service (1 stopped ... 7 paused), 0 when it cannot be read.
    virtual int ServiceState(std::string_view machine, std::string_view service) = 0;
};

class ISystemInfo {
  public:
    virtual ~ISystemInfo() = default;
    // English name of the language of the user's default locale ("Dutch").
    virtual std::string LanguageEnglishName() = 0;
    // Time-zone bias in minutes, without daylight saving (UTC = local + bias).
    virtual std::optional<int> TimeZoneBias() = 0;
    // The platform's own description of the Windows version: product, version, build
    // and 32- or 64-bit edition.
    virtual std::string OsDescription() = 0;
    // Major version of Windows (6 is Vista).
    virtual int OsMajorVersion() = 0;
    // Major, minor and build number of the running Windows. A platform that knows only
    // the major version answers 0 for the others.
    virtual std::array<int, 3> OsVersionNumbers() { return {OsMajorVersion(), 0, 0}; }
    virtual std::optional<std::uint64_t> TotalPhysicalMemory() = 0;
    // The raw SMBIOS structure table (without the header Windows puts before it);
    // nullopt when the machine publishes none.
    virtual std::optional<std::string> SmbiosTable() = 0;
    // Date and time patterns of the user's locale ("d-M-yyyy", "HH:mm:ss").
    virtual std::string ShortDateFormat() = 0;
    virtual std::string LongTimeFormat() = 0;
};

}  // namespace mv::platform
