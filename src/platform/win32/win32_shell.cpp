// The Windows shell. Shell links go through the shell-link component (CLSID_ShellLink)
// with its IShellLinkW and IPersistFile interfaces; COM is initialised by Win32Machine,
// and once more here for callers on another thread.
#include <windows.h>
// After windows.h, which they need for their types.
#include <commdlg.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <softpub.h>
#include <wintrust.h>
#include <wrl/client.h>

#include <algorithm>
#include <array>
#include <vector>

#include "base/win/handles.h"
#include "base/win/strings.h"
#include "platform/win32/win32_shell.h"

namespace mv::platform::win32 {

using base::win::ScopedComInit;
using base::win::Utf8ToWide;
using base::win::WideToUtf8;

namespace {

using Microsoft::WRL::ComPtr;

// Enough for the longest path and argument texts a link holds.
constexpr int kTextUnits = 32768;

// Turns an empty text into the null that the Windows calls here read as "not given". The pointer
// leads into `text`, so that string must outlive the call using it.
const wchar_t* OrNull(const std::wstring& text) {
    return text.empty() ? nullptr : text.c_str();
}

// The text a shell-link getter writes into a buffer of kTextUnits.
template <typename Getter>
std::string LinkText(Getter get) {
    // 32768 units take 64 KiB, hence the heap. The zero fill makes a getter that succeeds without
    // writing yield an empty text.
    std::vector<wchar_t> buffer(kTextUnits, L'\0');
    if (FAILED(get(buffer.data(), kTextUnits)))
        return {};
    // The conversion below stops at the first NUL, so one is forced in case the getter filled the
    // whole buffer.
    buffer.back() = L'\0';
    return WideToUtf8(buffer.data());
}

// True for statuses saying that no signature was found or that no provider handles this kind of
// file. Others, such as TRUST_E_BAD_DIGEST for altered content, are not listed, so VerifySignature
// reports them as Invalid.
bool IsUnsigned(LONG status) {
    constexpr std::array<LONG, 3> kUnsigned = {TRUST_E_NOSIGNATURE, TRUST_E_SUBJECT_FORM_UNKNOWN,
                                               TRUST_E_PROVIDER_UNKNOWN};
    return std::find(kUnsigned.begin(), kUnsigned.end(), status) != kUnsigned.end();
}

class Win32Shell final : public IShell {
  public:
    int ShellExecute(std::string_view verb, std::string_view target,
                     std::string_view params) override {
        const std::wstring wideVerb = Utf8ToWide(verb);
        const std::wstring wideTarget = Utf8ToWide(target);
        const std::wstring wideParams = Utf8ToWide(params);
        // A null verb selects the target's default action.
        const HINSTANCE result = ::ShellExecuteW(nullptr, OrNull(wideVerb), wideTarget.c_str(),
                                                 OrNull(wideParams), nullptr, SW_SHOWNORMAL);
        // The handle is really a number: above 32 means started, lower values are error codes,
        // such as 2 for a file not found.
        return static_cast<int>(reinterpret_cast<INT_PTR>(result));
    }

    SignatureState VerifySignature(std::string_view path) override {
        const std::wstring wide = Utf8ToWide(path);
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        // A folder counts as missing, and so does a path whose attributes cannot be read for
        // whatever reason.
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return SignatureState::Missing;
        WINTRUST_FILE_INFO file{};
        file.cbStruct = sizeof file;
        file.pcwszFilePath = wide.c_str();
        WINTRUST_DATA data{};
        data.cbStruct = sizeof data;
        data.dwUIChoice = WTD_UI_NONE;
        // Checking the whole chain for revocation may go to the network, so this call can block
        // for a while.
        data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
        data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN;
        data.dwUnionChoice = WTD_CHOICE_FILE;
        // `data` only points at `file`, which points into `wide`; both must stay alive until the
        // CLOSE call is done.
        data.pFile = &file;
        data.dwStateAction = WTD_STATEACTION_VERIFY;
        GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        const LONG status = WinVerifyTrust(nullptr, &action, &data);
        // The same call with CLOSE releases what VERIFY kept.
        data.dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrust(nullptr, &action, &data);
        if (status == ERROR_SUCCESS)
            return SignatureState::Valid;
        return IsUnsigned(status) ? SignatureState::Unsigned : SignatureState::Invalid;
    }

    bool CreateShellLink(const ShellLinkSpec& spec, std::string_view linkPath) override {
        // Declared before the COM pointers so that it is destroyed after them: they must release
        // their objects while COM is still initialised.
        ScopedComInit com(COINIT_APARTMENTTHREADED);
        ComPtr<IShellLinkW> link;
        ComPtr<IPersistFile> file;
        if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_PPV_ARGS(&link))) ||
            FAILED(link.As(&file)))
            return false;
        const std::wstring iconLocation = Utf8ToWide(spec.iconLocation);
        // The chain stops at the first setter that fails, and then nothing is saved.
        const bool set =
            SUCCEEDED(link->SetPath(Utf8ToWide(spec.target).c_str())) &&
            SUCCEEDED(link->SetArguments(Utf8ToWide(spec.arguments).c_str())) &&
            SUCCEEDED(link->SetWorkingDirectory(Utf8ToWide(spec.workingDirectory).c_str())) &&
            SUCCEEDED(link->SetIconLocation(iconLocation.c_str(), spec.iconIndex));
        // FALSE: the saved file does not become the object's current file.
        return set && SUCCEEDED(file->Save(Utf8ToWide(linkPath).c_str(), FALSE));
    }

    std::optional<std::string> SaveFileDialog(std::string_view title, std::string_view fileName,
                                              std::string_view extension) override {
        // Used both ways: it carries the suggested name in and the chosen full path out.
        std::vector<wchar_t> path(kTextUnits, L'\0');
        const std::wstring name = Utf8ToWide(fileName);
        // A longer name is cut to 32767 units, which leaves the last one as the terminating NUL.
        std::copy_n(name.begin(), std::min<std::size_t>(name.size(), kTextUnits - 1), path.begin());
        const std::wstring wideTitle = Utf8ToWide(title);
        // "*.zip" twice behind a label, each part ended by NUL, the list by a second NUL.
        const std::wstring pattern = L"*" + Utf8ToWide(extension);
        // The NULs are appended as single characters, because a wide literal added to the string
        // would end at its first NUL.
        std::wstring filter = pattern + L'\0' + pattern + L'\0';
        filter += L'\0';
        // The dialog wants the extension without its dot: ".zip" gives "zip". With no dot, find
        // returns npos, adding 1 wraps to 0 and the whole text is kept.
        const std::wstring defaultExtension = Utf8ToWide(extension.substr(extension.find('.') + 1));
        OPENFILENAMEW dialog{};
        dialog.lStructSize = sizeof dialog;
        // The window the user works in, so the dialog is modal to it.
        dialog.hwndOwner = GetActiveWindow();
        dialog.lpstrFilter = filter.c_str();
        dialog.lpstrFile = path.data();
        dialog.nMaxFile = kTextUnits;
        dialog.lpstrTitle = wideTitle.c_str();
        dialog.lpstrDefExt = OrNull(defaultExtension);
        // NOCHANGEDIR restores the process's current directory, which browsing would otherwise
        // change and so shift relative paths.
        dialog.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR |
                       OFN_HIDEREADONLY;
        // Zero means cancelled or failed; the caller gets nullopt for both.
        if (!GetSaveFileNameW(&dialog))
            return std::nullopt;
        return WideToUtf8(path.data());
    }

    std::optional<ShellLinkSpec> ReadShellLink(std::string_view linkPath) override {
        ScopedComInit com(COINIT_APARTMENTTHREADED);
        ComPtr<IShellLinkW> link;
        ComPtr<IPersistFile> file;
        if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_PPV_ARGS(&link))) ||
            FAILED(link.As(&file)) || FAILED(file->Load(Utf8ToWide(linkPath).c_str(), STGM_READ)))
            return std::nullopt;
        ShellLinkSpec spec;
        // RAWPATH returns the target as stored, with environment references unexpanded. A getter
        // that fails leaves its text empty, and the link still counts as read.
        spec.target =
            LinkText([&](wchar_t* b, int n) { return link->GetPath(b, n, nullptr, SLGP_RAWPATH); });
        spec.arguments = LinkText([&](wchar_t* b, int n) { return link->GetArguments(b, n); });
        spec.workingDirectory =
            LinkText([&](wchar_t* b, int n) { return link->GetWorkingDirectory(b, n); });
        // The same call fills in the icon index through the captured spec.
        spec.iconLocation = LinkText(
            [&](wchar_t* b, int n) { return link->GetIconLocation(b, n, &spec.iconIndex); });
        return spec;
    }
};

}  // namespace

// Win32Shell is local to this file, so callers hold it only through IShell.
std::unique_ptr<IShell> MakeWin32Shell() {
    return std::make_unique<Win32Shell>();
}

}  // namespace mv::platform::win32
