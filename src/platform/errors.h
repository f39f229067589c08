// The program's failures. className() is what a log line shows before the message,
// for example "RegistryError; Access is denied".
#pragma once

#include <stdexcept>
#include <string>

namespace mv {

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
    virtual const char* className() const noexcept { return "Error"; }
};

#define MV_DECLARE_ERROR(Name)                                            \
    class Name : public Error {                                           \
      public:                                                             \
        using Error::Error;                                               \
        const char* className() const noexcept override { return #Name; } \
    }

MV_DECLARE_ERROR(RegistryError);
MV_DECLARE_ERROR(FileError);
MV_DECLARE_ERROR(ZipError);
MV_DECLARE_ERROR(ConvertError);
MV_DECLARE_ERROR(ProfileError);
MV_DECLARE_ERROR(WmiError);
MV_DECLARE_ERROR(SmbiosError);

#undef MV_DECLARE_ERROR

// The class name of any caught failure, for log lines.
inline const char* ClassNameOf(const std::exception& e) {
    if (auto* own = dynamic_cast<const Error*>(&e))
        return own->className();
    return "Exception";
}

}  // namespace mv
