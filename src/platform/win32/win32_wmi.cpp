// WMI through its scripting interface: the "winmgmts:" moniker gives an SWbemServices
// object, whose ExecQuery, row enumerator and properties are reached by IDispatch, the
// way a script reaches them. COM is initialised by Win32Machine.
#include <windows.h>
// After windows.h, which they need for their types.
#include <oaidl.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "base/win/strings.h"
#include "platform/errors.h"
#include "platform/win32/win32_probes.h"

namespace mv::platform::win32 {

using base::win::SystemMessage;
using base::win::Utf8ToWide;
using base::win::WideToUtf8;

namespace {

// ---- owners -------------------------------------------------------------------------

template <typename T>
class ComPtr {
  public:
    // Holds one COM reference and releases it when destroyed. It can be moved but not copied, so
    // no path releases the same reference twice; nothing in it calls AddRef, so a pointer handed
    // out by Get is only borrowed.
    ComPtr() = default;
    ~ComPtr() { Reset(); }
    ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        // Without this test, moving an object onto itself would release the reference it is meant
        // to keep.
        if (this != &other) {
            Reset();
            ptr_ = std::exchange(other.ptr_, nullptr);
        }
        return *this;
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    T* Get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    // Gives the address for an out parameter. A reference already held is released first, because
    // the callee overwrites the pointer without looking at it.
    T** Receive() {
        Reset();
        return &ptr_;
    }
    void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }

  private:
    void Reset() {
        // The field is set to null before Release runs, so anything Release sets off finds this
        // owner already empty.
        if (ptr_ != nullptr)
            std::exchange(ptr_, nullptr)->Release();
    }
    T* ptr_ = nullptr;
};

class ScopedBstr {
  public:
    explicit ScopedBstr(std::string_view utf8) {
        const std::wstring wide = Utf8ToWide(utf8);
        // The length is passed along, so the BSTR carries its own size and does not depend on a
        // terminator. The wide string is only a source for the copy and may go when the
        // constructor ends.
        bstr_ = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        if (bstr_ == nullptr)
            throw WmiError("Out of memory");
    }
    ~ScopedBstr() { SysFreeString(bstr_); }
    ScopedBstr(const ScopedBstr&) = delete;
    ScopedBstr& operator=(const ScopedBstr&) = delete;

    BSTR Get() const { return bstr_; }

  private:
    BSTR bstr_ = nullptr;
};

class ScopedVariant {
  public:
    ScopedVariant() { VariantInit(&v_); }
    ~ScopedVariant() { VariantClear(&v_); }
    ScopedVariant(const ScopedVariant&) = delete;
    ScopedVariant& operator=(const ScopedVariant&) = delete;

    const VARIANT& Get() const { return v_; }
    // Clears the old value before handing out the address, since a callee that fills a VARIANT
    // does not free what was in it.
    VARIANT* Receive() {
        VariantClear(&v_);
        return &v_;
    }

  private:
    VARIANT v_;
};

// What a failed Invoke describes; its texts belong to the caller.
struct ScopedExcepInfo {
    // Zeroed at the start, so the destructor can pass texts that were never filled in to
    // SysFreeString, which ignores null.
    EXCEPINFO info{};
    ScopedExcepInfo() = default;
    ~ScopedExcepInfo() {
        SysFreeString(info.bstrSource);
        SysFreeString(info.bstrDescription);
        SysFreeString(info.bstrHelpFile);
    }
    ScopedExcepInfo(const ScopedExcepInfo&) = delete;
    ScopedExcepInfo& operator=(const ScopedExcepInfo&) = delete;
};

// ---- failures -----------------------------------------------------------------------

const std::pair<HRESULT, const char*> kWmiTexts[] = {
    {static_cast<HRESULT>(0x80041001L), "Generic failure"},
    {static_cast<HRESULT>(0x80041002L), "Not found"},
    {static_cast<HRESULT>(0x80041003L), "Access denied"},
    {static_cast<HRESULT>(0x80041006L), "Out of memory"},
    {static_cast<HRESULT>(0x80041008L), "Invalid parameter"},
    {static_cast<HRESULT>(0x8004100CL), "Not supported"},
    {static_cast<HRESULT>(0x8004100EL), "Invalid namespace"},
    {static_cast<HRESULT>(0x80041010L), "Invalid class"},
    {static_cast<HRESULT>(0x80041013L), "Provider load failure"},
    {static_cast<HRESULT>(0x80041017L), "Invalid query"},
    {static_cast<HRESULT>(0x80041018L), "Invalid query type"},
    {static_cast<HRESULT>(0x80041021L), "Invalid syntax"},
    {static_cast<HRESULT>(0x80041032L), "Call cancelled"},
    {static_cast<HRESULT>(0x800401E4L), "Invalid syntax"},
    {static_cast<HRESULT>(0x800706BAL), "The RPC server is unavailable"},
    {static_cast<HRESULT>(0x80020006L), "Unknown name"},
};

// "0x8004100E Invalid namespace"; codes outside the table get the system's text.
[[noreturn]] void Fail(HRESULT hr) {
    // "0x", eight digits and the terminator take 11 characters, so 16 are enough.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    for (const auto& [known, text] : kWmiTexts) {
        if (known == hr)
            throw WmiError(std::string(code) + " " + text);
    }
    throw WmiError(std::string(code) + " " + SystemMessage(static_cast<DWORD>(hr)));
}

// Only failure codes throw. Success codes such as S_FALSE pass through, which Win32Rows::Next
// needs to tell the end of the rows from an error.
void Check(HRESULT hr) {
    if (FAILED(hr))
        Fail(hr);
}

// ---- calls by name ------------------------------------------------------------------

DISPID IdOf(IDispatch* object, std::string_view name) {
    // A named, writable string, because GetIDsOfNames takes pointers to non-const text that must
    // stay valid during the call.
    std::wstring wide = Utf8ToWide(name);
    LPOLESTR names[] = {wide.data()};
    DISPID id = DISPID_UNKNOWN;
    Check(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
    return id;
}

// Arguments are given last first, as DISPPARAMS wants them. A failure the object
// describes in EXCEPINFO carries WMI's own code there.
void Invoke(IDispatch* object, DISPID id, WORD flags, std::vector<VARIANT>& reversedArgs,
            ScopedVariant& result) {
    DISPPARAMS params{reversedArgs.data(), nullptr, static_cast<UINT>(reversedArgs.size()), 0};
    ScopedExcepInfo exception;
    UINT badArgument = 0;
    const HRESULT hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                                      result.Receive(), &exception.info, &badArgument);
    // DISP_E_EXCEPTION only says that the details are in EXCEPINFO. With scode 0x80041017 the
    // error reads "0x80041017 Invalid query"; when scode holds no failure, the outer code is
    // reported instead.
    if (hr == DISP_E_EXCEPTION) {
        // An object may put off filling in the details, so this has to run before scode is read.
        if (exception.info.pfnDeferredFillIn != nullptr)
            exception.info.pfnDeferredFillIn(&exception.info);
        Fail(FAILED(exception.info.scode) ? exception.info.scode : hr);
    }
    Check(hr);
}

// Gets an IDispatch reference of its own from an object VARIANT, so the result stays usable after
// the VARIANT is cleared. A null pointer of either object type is refused just like a value that
// is no object.
ComPtr<IDispatch> DispatchOf(const VARIANT& v) {
    ComPtr<IDispatch> object;
    IUnknown* unknown = v.vt == VT_DISPATCH ? v.pdispVal : v.vt == VT_UNKNOWN ? v.punkVal : nullptr;
    if (unknown == nullptr)
        throw WmiError("WMI returned no object");
    Check(unknown->QueryInterface(IID_IDispatch, object.ReceiveVoid()));
    return object;
}

// ---- values -------------------------------------------------------------------------

struct IntegerReader {
    VARTYPE vt;
    std::int64_t (*read)(const VARIANT& v);
};

// Each entry widens one VARIANT type to 64 bits. VARIANT_TRUE is -1, so VT_BOOL is turned into 1
// or 0 and not widened as it stands. IsReadableElement searches the same table, so a type added
// here is also accepted as an array element.
const IntegerReader kIntegers[] = {
    {VT_I1, [](const VARIANT& v) -> std::int64_t { return v.cVal; }},
    {VT_I2, [](const VARIANT& v) -> std::int64_t { return v.iVal; }},
    {VT_I4, [](const VARIANT& v) -> std::int64_t { return v.lVal; }},
    {VT_I8, [](const VARIANT& v) -> std::int64_t { return v.llVal; }},
    {VT_UI1, [](const VARIANT& v) -> std::int64_t { return v.bVal; }},
    {VT_UI2, [](const VARIANT& v) -> std::int64_t { return v.uiVal; }},
    {VT_UI4, [](const VARIANT& v) -> std::int64_t { return v.ulVal; }},
    {VT_UI8, [](const VARIANT& v) { return static_cast<std::int64_t>(v.ullVal); }},
    {VT_INT, [](const VARIANT& v) -> std::int64_t { return v.intVal; }},
    {VT_UINT, [](const VARIANT& v) -> std::int64_t { return v.uintVal; }},
    {VT_BOOL, [](const VARIANT& v) -> std::int64_t { return v.boolVal != VARIANT_FALSE ? 1 : 0; }},
    {VT_DECIMAL,
     [](const VARIANT& v) {
         // VarI8FromDec rounds to a whole number, and a value outside 64 bits makes it fail, which
         // Check turns into an exception.
         LONG64 whole = 0;
         DECIMAL copy = v.decVal;  // the API is not declared const
         Check(VarI8FromDec(&copy, &whole));
         return static_cast<std::int64_t>(whole);
     }},
};

struct RealReader {
    VARTYPE vt;
    double (*read)(const VARIANT& v);
};

// VT_CY is an integer counting ten-thousandths, so a stored 12345 becomes 1.2345. VT_DATE stays a
// count of days, with the time of day as its fraction.
const RealReader kReals[] = {
    {VT_R4, [](const VARIANT& v) -> double { return v.fltVal; }},
    {VT_R8, [](const VARIANT& v) { return v.dblVal; }},
    {VT_CY, [](const VARIANT& v) { return static_cast<double>(v.cyVal.int64) / 10000.0; }},
    {VT_DATE, [](const VARIANT& v) { return v.date; }},
};

// Element types a SAFEARRAY element can be read into a VARIANT as.
bool IsReadableElement(VARTYPE vt) {
    for (const auto& r : kIntegers) {
        if (r.vt == vt)
            return true;
    }
    for (const auto& r : kReals) {
        if (r.vt == vt)
            return true;
    }
    // These types are in neither table but still fit a VARIANT; FromVariant gives text for a BSTR
    // and just the type for the object and error kinds.
    return vt == VT_BSTR || vt == VT_VARIANT || vt == VT_DISPATCH || vt == VT_UNKNOWN ||
           vt == VT_ERROR;
}

// Declared early because the two call each other: FromArray converts each element with
// FromVariant, which sends nested arrays back to FromArray.
Variant FromVariant(const VARIANT& v);

Variant FromArray(SAFEARRAY* array, VARTYPE declared) {
    Variant out;
    out.isArray = true;
    out.type = static_cast<VarType>(declared);
    // A missing array counts as an empty one of the declared type, not as a failure.
    if (array == nullptr)
        return out;
    // The loop below passes a single index to SafeArrayGetElement, which is right for one
    // dimension only.
    if (SafeArrayGetDim(array) != 1)
        throw WmiError("WMI returned an array of more than one dimension");
    VARTYPE vt = declared;
    SafeArrayGetVartype(array, &vt);
    // Both bounds are inclusive and the lower one need not be 0: bounds 1 and 3 give three
    // elements. An empty array has its upper bound one below the lower, so the loop does not run.
    LONG lower = 0, upper = -1;
    Check(SafeArrayGetLBound(array, 1, &lower));
    Check(SafeArrayGetUBound(array, 1, &upper));
    for (LONG i = lower; i <= upper; ++i) {
        ScopedVariant element;
        if (vt == VT_VARIANT) {
            Check(SafeArrayGetElement(array, &i, element.Receive()));
        } else if (IsReadableElement(vt)) {
            // The element lands in the VARIANT's value; a DECIMAL fills the whole VARIANT.
            VARIANT* target = element.Receive();
            void* data = vt == VT_DECIMAL ? static_cast<void*>(&target->decVal)
                                          : static_cast<void*>(&target->llVal);
            Check(SafeArrayGetElement(array, &i, data));
            // Set after the copy, because a DECIMAL overlays the whole VARIANT including vt. From
            // here on the destructor knows to free a copied BSTR or release a copied interface.
            target->vt = vt;
        }
        // An element of an unreadable type is still added, as an empty value, so the count and
        // positions match the source array.
        out.elements.push_back(FromVariant(element.Get()));
    }
    // An array of VARIANTs has no element type of its own, so it takes that of its first element,
    // or Empty when there is none.
    if (vt == VT_VARIANT)
        out.type = out.elements.empty() ? VarType::Empty : out.elements.front().type;
    return out;
}

Variant FromVariant(const VARIANT& v) {
    // References are resolved before the array test, since a VT_BYREF array holds a pointer to the
    // array pointer and parray would be the wrong field to read.
    if ((v.vt & VT_BYREF) != 0) {
        ScopedVariant value;
        VARIANT source = v;  // the API is not declared const; it only reads the source
        Check(VariantCopyInd(value.Receive(), &source));
        return FromVariant(value.Get());
    }
    // The mask drops the flag bits: VT_ARRAY | VT_BSTR is 0x2008, which leaves base 8, VT_BSTR. A
    // type that no reader below matches, such as VT_NULL, comes back with only its type set.
    const VARTYPE base = v.vt & VT_TYPEMASK;
    if ((v.vt & VT_ARRAY) != 0)
        return FromArray(v.parray, base);
    Variant out;
    out.type = static_cast<VarType>(base);
    for (const auto& r : kIntegers) {
        if (r.vt == base)
            out.integer = r.read(v);
    }
    for (const auto& r : kReals) {
        if (r.vt == base)
            out.real = r.read(v);
    }
    // The length comes from the BSTR itself, so embedded null characters survive. A null BSTR is a
    // valid empty string and leaves the text at its default.
    if (base == VT_BSTR && v.bstrVal != nullptr)
        out.text = WideToUtf8(std::wstring_view(v.bstrVal, SysStringLen(v.bstrVal)));
    return out;
}

// ---- the service --------------------------------------------------------------------

class Win32Row final : public IWmiRow {
  public:
    explicit Win32Row(ComPtr<IDispatch> object) : object_(std::move(object)) {}

    // Looks the name up on each call, then reads the value. A name the object rejects with
    // DISP_E_UNKNOWNNAME ends in a WmiError saying "Unknown name", not in an empty Variant.
    Variant Property(std::string_view name) override {
        std::vector<VARIANT> none;
        ScopedVariant value;
        // Read the way scripts read a property: Wine's SWbemObject answers only this pair.
        Invoke(object_.Get(), IdOf(object_.Get(), name), DISPATCH_METHOD | DISPATCH_PROPERTYGET,
               none, value);
        return FromVariant(value.Get());
    }

  private:
    ComPtr<IDispatch> object_;
};

class Win32Rows final : public IWmiRows {
  public:
    explicit Win32Rows(ComPtr<IEnumVARIANT> rows) : rows_(std::move(rows)) {}

    // Fetches one row per call and returns null at the end. Failures are checked first, so a
    // broken enumeration throws and is not mistaken for the last row.
    std::unique_ptr<IWmiRow> Next() override {
        ScopedVariant item;
        ULONG fetched = 0;
        const HRESULT hr = rows_->Next(1, item.Receive(), &fetched);
        Check(hr);
        if (hr == S_FALSE || fetched == 0)
            return nullptr;
        return std::make_unique<Win32Row>(DispatchOf(item.Get()));
    }

  private:
    ComPtr<IEnumVARIANT> rows_;
};

class Win32Service final : public IWmiService {
  public:
    explicit Win32Service(ComPtr<IDispatch> services) : services_(std::move(services)) {}

    // Runs in two steps: ExecQuery returns a set object, and the set is then asked for its
    // enumerator. The Win32Rows returned holds its own reference to that enumerator, so the set
    // can be released here.
    std::unique_ptr<IWmiRows> ExecQuery(std::string_view wql) override {
        const ScopedBstr query(wql);
        const ScopedBstr language("WQL");
        // In script order the call is ExecQuery(query, "WQL", 0); the array holds it backwards.
        // Plain VARIANTs have no destructor, so the borrowed BSTRs are freed once, by their
        // owners.
        std::vector<VARIANT> args(3);
        for (auto& arg : args)
            VariantInit(&arg);
        args[0].vt = VT_I4;  // flags 0: return when the whole result is ready
        args[0].lVal = 0;
        args[1].vt = VT_BSTR;  // the BSTRs stay owned by their ScopedBstr
        args[1].bstrVal = language.Get();
        args[2].vt = VT_BSTR;
        args[2].bstrVal = query.Get();
        ScopedVariant set;
        Invoke(services_.Get(), IdOf(services_.Get(), "ExecQuery"), DISPATCH_METHOD, args, set);
        const ComPtr<IDispatch> rows = DispatchOf(set.Get());

        std::vector<VARIANT> none;
        ScopedVariant enumerator;
        // DISPID_NEWENUM is the fixed id Automation reserves for a collection's enumerator, so no
        // lookup by name is needed.
        Invoke(rows.Get(), DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, none,
               enumerator);
        const VARIANT& e = enumerator.Get();
        // The enumerator may arrive as either interface type; both lead to IUnknown, which is
        // asked for IEnumVARIANT below.
        IUnknown* unknown = e.vt == VT_UNKNOWN    ? e.punkVal
                            : e.vt == VT_DISPATCH ? e.pdispVal
                                                  : nullptr;
        if (unknown == nullptr)
            throw WmiError("WMI returned no row enumerator");
        ComPtr<IEnumVARIANT> walk;
        Check(unknown->QueryInterface(IID_IEnumVARIANT, walk.ReceiveVoid()));
        return std::make_unique<Win32Rows>(std::move(walk));
    }

  private:
    ComPtr<IDispatch> services_;
};

class Win32Wmi final : public IWmi {
  public:
    // Parses the text into a moniker and binds that to the object it names. Either step throws a
    // WmiError on failure, so a returned service is always connected. The bind context and moniker
    // are released on return.
    std::unique_ptr<IWmiService> Connect(std::string_view moniker) override {
        ComPtr<IBindCtx> context;
        Check(CreateBindCtx(0, context.Receive()));
        std::wstring name = Utf8ToWide(moniker);
        ULONG eaten = 0;
        ComPtr<IMoniker> parsed;
        Check(MkParseDisplayName(context.Get(), name.c_str(), &eaten, parsed.Receive()));
        ComPtr<IDispatch> services;
        Check(parsed->BindToObject(context.Get(), nullptr, IID_IDispatch, services.ReceiveVoid()));
        return std::make_unique<Win32Service>(std::move(services));
    }
};

}  // namespace

// The object keeps no state; each Connect makes a separate service that owns its own connection.
std::unique_ptr<IWmi> MakeWin32Wmi() {
    return std::make_unique<Win32Wmi>();
}

}  // namespace mv::platform::win32
