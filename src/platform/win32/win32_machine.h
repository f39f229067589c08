// The real Windows machine. Creating a Win32Machine installs the Windows
// implementations of every platform interface as the current machine.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace mv::platform::win32 {

class Win32Machine {
  public:
    Win32Machine();
    ~Win32Machine();
    Win32Machine(const Win32Machine&) = delete;
    Win32Machine& operator=(const Win32Machine&) = delete;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The command line as UTF-8 strings (argument 0 is the program's path).
std::vector<std::string> ArgumentsUtf8(int argc, wchar_t** argv);
// The process's whole command line as UTF-8, for programs that split it by their own
// rules.
std::string CommandLineUtf8();

}  // namespace mv::platform::win32
