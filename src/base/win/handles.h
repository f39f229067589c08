// Owners for the Windows resources the platform layer opens, so that every early
// return and exception releases them. Shared by all Windows-only code: the platform
// layer, the WinHTTP client and the window.
#pragma once

#include <windows.h>

#include <utility>

namespace mv::base::win {

// Owns one Windows object and releases it with its own close function. Traits give
// the type, the "none" value, what counts as valid and how to close.
template <typename Traits>
class ScopedObject {
  public:
    using Type = typename Traits::Type;

    ScopedObject() = default;
    explicit ScopedObject(Type value) : value_(value) {}
    ~ScopedObject() { Close(); }
    ScopedObject(ScopedObject&& other) noexcept
        : value_(std::exchange(other.value_, Traits::None())) {}
    ScopedObject& operator=(ScopedObject&& other) noexcept {
        if (this != &other) {
            Close();
            value_ = std::exchange(other.value_, Traits::None());
        }
        return *this;
    }
    ScopedObject(const ScopedObject&) = delete;
    ScopedObject& operator=(const ScopedObject&) = delete;

    Type Get() const { return value_; }
    bool IsValid() const { return Traits::IsValid(value_); }
    // For functions that hand out a new object through a pointer.
    Type* Receive() {
        Close();
        return &value_;
    }
    void Close() {
        const Type value = std::exchange(value_, Traits::None());
        if (Traits::IsValid(value))
            Traits::Close(value);
    }

  private:
    Type value_ = Traits::None();
};

// Root keys passed in by the caller are never owned, only keys this layer opened.
struct HKeyTraits {
    using Type = HKEY;
    static HKEY None() { return nullptr; }
    static bool IsValid(HKEY key) { return key != nullptr; }
    static void Close(HKEY key) { RegCloseKey(key); }
};

// Kernel objects: pipe ends, processes, threads, access tokens.
struct HandleTraits {
    using Type = HANDLE;
    static HANDLE None() { return nullptr; }
    static bool IsValid(HANDLE handle) {
        return handle != nullptr && handle != INVALID_HANDLE_VALUE;
    }
    static void Close(HANDLE handle) { CloseHandle(handle); }
};

// The service control manager or one service.
struct ServiceHandleTraits {
    using Type = SC_HANDLE;
    static SC_HANDLE None() { return nullptr; }
    static bool IsValid(SC_HANDLE handle) { return handle != nullptr; }
    static void Close(SC_HANDLE handle) { CloseServiceHandle(handle); }
};

// GDI objects: fonts, brushes, pens, bitmaps (as Chromium's scoped_gdi_object). An
// object must be out of every device context before it is freed.
template <typename T>
struct GdiObjectTraits {
    using Type = T;
    static T None() { return nullptr; }
    static bool IsValid(T object) { return object != nullptr; }
    static void Close(T object) { DeleteObject(object); }
};

// Icons loaded at a size of their own (LoadImageW without LR_SHARED).
struct IconTraits {
    using Type = HICON;
    static HICON None() { return nullptr; }
    static bool IsValid(HICON icon) { return icon != nullptr; }
    static void Close(HICON icon) { DestroyIcon(icon); }
};

// Memory device contexts (CreateCompatibleDC), to draw a bitmap from.
struct MemoryDcTraits {
    using Type = HDC;
    static HDC None() { return nullptr; }
    static bool IsValid(HDC dc) { return dc != nullptr; }
    static void Close(HDC dc) { DeleteDC(dc); }
};

using ScopedHKey = ScopedObject<HKeyTraits>;
using ScopedHandle = ScopedObject<HandleTraits>;
using ScopedServiceHandle = ScopedObject<ServiceHandleTraits>;
template <typename T>
using ScopedGdiObject = ScopedObject<GdiObjectTraits<T>>;
using ScopedFont = ScopedGdiObject<HFONT>;
using ScopedBrush = ScopedGdiObject<HBRUSH>;
using ScopedPen = ScopedGdiObject<HPEN>;
using ScopedBitmap = ScopedGdiObject<HBITMAP>;
using ScopedIcon = ScopedObject<IconTraits>;
using ScopedMemoryDc = ScopedObject<MemoryDcTraits>;

// Selects a GDI object into a device context for its lifetime, then puts back the one
// it replaced, so the object is out of the context before its owner frees it.
class ScopedSelectObject {
  public:
    ScopedSelectObject(HDC dc, HGDIOBJ object)
        : dc_(dc), old_(object != nullptr ? SelectObject(dc, object) : nullptr) {}
    ~ScopedSelectObject() {
        if (old_ != nullptr && old_ != HGDI_ERROR)
            SelectObject(dc_, old_);
    }
    ScopedSelectObject(const ScopedSelectObject&) = delete;
    ScopedSelectObject& operator=(const ScopedSelectObject&) = delete;

  private:
    HDC dc_;
    HGDIOBJ old_;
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

}  // namespace mv::base::win
