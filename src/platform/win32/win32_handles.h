// Owners for the Windows resources the platform layer opens, so that every early
// return and exception releases them. Private to the Windows platform layer.
#pragma once

#include <windows.h>

#include <utility>

namespace mv::platform::win32 {

// An opened registry key. Root keys passed in by the caller are never owned.
class ScopedHKey {
  public:
    ScopedHKey() = default;
    explicit ScopedHKey(HKEY key) : key_(key) {}
    ~ScopedHKey() { Close(); }
    ScopedHKey(ScopedHKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
    ScopedHKey& operator=(ScopedHKey&& other) noexcept {
        if (this != &other) {
            Close();
            key_ = std::exchange(other.key_, nullptr);
        }
        return *this;
    }
    ScopedHKey(const ScopedHKey&) = delete;
    ScopedHKey& operator=(const ScopedHKey&) = delete;

    HKEY Get() const { return key_; }
    bool IsValid() const { return key_ != nullptr; }

  private:
    void Close() {
        if (key_ != nullptr)
            RegCloseKey(std::exchange(key_, nullptr));
    }
    HKEY key_ = nullptr;
};

// Memory that an API allocated with LocalAlloc on the caller's behalf.
template <typename T>
class ScopedLocalMemory {
  public:
    ScopedLocalMemory() = default;
    ~ScopedLocalMemory() {
        if (ptr_ != nullptr)
            LocalFree(ptr_);
    }
    ScopedLocalMemory(const ScopedLocalMemory&) = delete;
    ScopedLocalMemory& operator=(const ScopedLocalMemory&) = delete;

    T* Get() const { return ptr_; }
    T** Receive() { return &ptr_; }

  private:
    T* ptr_ = nullptr;
};

// COM for the calling thread; balanced only when this object's call succeeded, since
// a failed CoInitializeEx (another apartment model already chosen) must not be undone.
class ScopedComInit {
  public:
    explicit ScopedComInit(DWORD model);
    ~ScopedComInit();
    ScopedComInit(const ScopedComInit&) = delete;
    ScopedComInit& operator=(const ScopedComInit&) = delete;

    bool Succeeded() const { return SUCCEEDED(hr_); }

  private:
    HRESULT hr_;
};

}  // namespace mv::platform::win32
