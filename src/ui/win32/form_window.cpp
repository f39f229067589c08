#include "ui/win32/form_window.h"

#include <commctrl.h>
#include <richedit.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/win/strings.h"
#include "ui/folder_entries.h"
#include "ui/layout.h"
#include "ui/main_form.h"
#include "ui/text_positions.h"
#include "ui/win32/control_text.h"
#include "ui/win32/gauge.h"
#include "ui/win32/resources.h"

namespace mv::ui::win32 {

namespace {

using base::win::ScopedBrush;
using base::win::ScopedPen;
using base::win::SystemMessage;
using base::win::Utf8ToWide;

constexpr wchar_t kMainClass[] = L"MorvaneMainWindow";
constexpr wchar_t kContainerClass[] = L"MorvanePanel";
constexpr wchar_t kImageClass[] = L"MorvaneImage";
constexpr wchar_t kSplitterClass[] = L"MorvaneSplitter";
constexpr wchar_t kNodeProp[] = L"MorvaneControl";

constexpr UINT kFirstControlId = 100;
constexpr UINT kFirstMenuId = 1000;
constexpr UINT kFirstTimerId = 1;
// The smallest window that still shows every page's buttons, at 96 DPI.
constexpr int kMinClientWidth = 560;
constexpr int kMinClientHeight = 430;
// The marks on the Spares page's buttons and the folder list's rows, at 96 DPI.
constexpr int kMarkSize = 24;
constexpr int kFolderRowHeight = 18;
constexpr int kRichTextMargin = 8;

HINSTANCE Instance() {
    return GetModuleHandleW(nullptr);
}

// What failed, with the system's reason.
Error SystemFailure(const std::string& what) {
    return Error(what + ": " + SystemMessage(GetLastError()));
}

// A bitmap of the program's resources; a program built without it cannot draw its window.
base::win::ScopedBitmap LoadBitmapResource(const wchar_t* name) {
    base::win::ScopedBitmap bitmap(
        static_cast<HBITMAP>(LoadImageW(Instance(), name, IMAGE_BITMAP, 0, 0, 0)));
    if (!bitmap.IsValid())
        throw SystemFailure("The window's image could not be loaded");
    return bitmap;
}

// What EM_STREAMIN reads: the document's bytes, in pieces.
struct StreamSource {
    std::string_view bytes;
    std::size_t at = 0;
};

DWORD CALLBACK ReadStream(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* read) {
    auto* source = reinterpret_cast<StreamSource*>(cookie);
    const std::size_t n =
        std::min(static_cast<std::size_t>(size), source->bytes.size() - source->at);
    std::memcpy(buffer, source->bytes.data() + source->at, n);
    source->at += n;
    *read = static_cast<LONG>(n);
    return 0;
}

bool IsRtf(std::string_view text) {
    return text.starts_with("{\\rtf");
}

// Where the rich-text views come from: Msftedit.dll (RichEdit 4.1) where Windows has
// it, else the older riched20.dll.
const wchar_t* RichEditClass() {
    static const wchar_t* name = [] {
        if (LoadLibraryW(L"Msftedit.dll") != nullptr)
            return MSFTEDIT_CLASS;
        LoadLibraryW(L"riched20.dll");
        return RICHEDIT_CLASSW;
    }();
    return name;
}

// The control's edges at the window's DPI: each edge scaled on its own, so that two
// controls that meet at 96 DPI still meet.
RECT Scaled(const FormWindow& window, int left, int top, int width, int height) {
    return {window.Scale(left), window.Scale(top), window.Scale(left + width),
            window.Scale(top + height)};
}

// The list box's entries as the folder list shows them: level and openness packed.
LPARAM FolderData(const FolderEntry& entry) {
    return static_cast<LPARAM>(entry.level) | (entry.open ? 0x10000 : 0);
}

// Keeps a flag set while it lives, and puts back what it found.
class ScopedFlag {
  public:
    explicit ScopedFlag(bool& flag) : flag_(flag), old_(std::exchange(flag, true)) {}
    ~ScopedFlag() { flag_ = old_; }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

  private:
    bool& flag_;
    bool old_;
};

}  // namespace

// ---- construction

FormWindow::FormWindow(Form& form, WindowHooks hooks) : form_(form), hooks_(std::move(hooks)) {
    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_STANDARD_CLASSES | ICC_TAB_CLASSES | ICC_BAR_CLASSES;
    InitCommonControlsEx(&controls);
    RegisterClasses();
    RegisterGaugeClass();
    // Device bitmaps: the logo is kept run-length compressed, which a DIB section cannot
    // hold.
    images_.logo = LoadBitmapResource(kLogoBitmap);
    images_.rightArrow = LoadBitmapResource(kRightArrowBitmap);
    Build();
}

FormWindow::~FormWindow() {
    form_.StopObserving(observer_);
    if (hwnd_ != nullptr)
        DestroyWindow(hwnd_);
    if (menuBar_ != nullptr)
        DestroyMenu(menuBar_);
    // The fonts, brushes, icons and images go with their owners, after the window.
}

FormWindow* FormWindow::WindowOf(HWND hwnd, UINT msg, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    return reinterpret_cast<FormWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

void FormWindow::RegisterClasses() {
    static const bool registered = [] {
        const auto add = [](const wchar_t* name, WNDPROC proc, HCURSOR cursor, HBRUSH background,
                            HICON icon) {
            WNDCLASSEXW wc = {};
            wc.cbSize = sizeof wc;
            wc.style = CS_DBLCLKS;
            wc.lpfnWndProc = proc;
            wc.hInstance = Instance();
            wc.hCursor = cursor;
            wc.hbrBackground = background;
            wc.hIcon = icon;
            wc.lpszClassName = name;
            RegisterClassExW(&wc);
        };
        const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
        add(kMainClass, MainProc, arrow, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1),
            LoadIconW(Instance(), kAppIcon));
        add(kContainerClass, ContainerProc, arrow, nullptr, nullptr);
        add(kImageClass, ImageProc, arrow, nullptr, nullptr);
        add(kSplitterClass, SplitterProc, LoadCursorW(nullptr, IDC_SIZENS),
            reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1), nullptr);
        return true;
    }();
    (void)registered;
}

void FormWindow::Build() {
    const Control& root = form_.Get(kMainFormName);
    // The declared size, before the window's first sizes reach the form.
    const int declaredWidth = root.width, declaredHeight = root.height;
    hwnd_ = CreateWindowExW(WS_EX_CONTROLPARENT, kMainClass, Utf8ToWide(root.caption).c_str(),
                            WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                            640, 480, nullptr, nullptr, Instance(), this);
    if (hwnd_ == nullptr)
        throw SystemFailure("The main window could not be created");
    dpi_ = static_cast<int>(GetDpiForWindow(hwnd_));
    if (dpi_ <= 0)
        dpi_ = 96;
    Node& self = nodes_[std::string(kMainFormName)];
    self.name = std::string(kMainFormName);
    self.kind = Kind::Form;
    self.hwnd = hwnd_;
    SetPropW(hwnd_, kNodeProp, &self);

    tooltip_ = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr,
                               Instance(), nullptr);

    for (const std::string& name : form_.Names()) {
        const Control& control = form_.Get(name);
        if (control.kind != Kind::Form)
            CreateControl(control);
    }
    BuildMenu();

    // The client area the form declares, at this monitor's DPI, centred on its work area.
    RECT frame = {0, 0, Scale(declaredWidth), Scale(declaredHeight)};
    AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, TRUE, WS_EX_CONTROLPARENT,
                             static_cast<UINT>(dpi_));
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    SetWindowPos(hwnd_, nullptr, work.left + std::max(0L, (work.right - work.left - width) / 2),
                 work.top + std::max(0L, (work.bottom - work.top - height) / 2), width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);

    observer_ = form_.Observe(
        [this](const Control& control, Property property) { Apply(control, property); });
    for (const std::string& name : form_.Names())
        ApplyAll(form_.Get(name));
    OnSize();
}

HWND FormWindow::ParentHandle(const Control& control) const {
    const Node* parent = NodeOf(control.parent);
    return parent != nullptr && parent->hwnd != nullptr ? parent->hwnd : hwnd_;
}

void FormWindow::CreateControl(const Control& control) {
    Node& node = nodes_[control.name];
    node.name = control.name;
    node.kind = control.kind;
    node.id = kFirstControlId + static_cast<UINT>(ids_.size());
    ids_[node.id] = control.name;

    const wchar_t* className = nullptr;
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS;
    DWORD exStyle = 0;
    switch (control.kind) {
        case Kind::Panel:
        case Kind::Page:
        case Kind::PageControl:
            className = kContainerClass;
            style |= WS_CLIPCHILDREN;
            exStyle |= WS_EX_CONTROLPARENT;
            break;
        case Kind::Button:
            className = WC_BUTTONW;
            style |= BS_PUSHBUTTON | WS_TABSTOP;
            break;
        case Kind::CheckBox:
            className = WC_BUTTONW;
            style |= BS_AUTOCHECKBOX | WS_TABSTOP;
            break;
        case Kind::Label:
            className = WC_STATICW;
            style |= SS_LEFT;
            break;
        case Kind::Edit:
            className = WC_EDITW;
            style |= ES_AUTOHSCROLL | WS_TABSTOP | (control.readOnly ? ES_READONLY : 0);
            exStyle |= WS_EX_CLIENTEDGE;
            break;
        case Kind::Memo:
            className = WC_EDITW;
            style |= ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP |
                     (control.wordWrap ? 0 : ES_AUTOHSCROLL | WS_HSCROLL) |
                     (control.readOnly ? ES_READONLY : 0);
            exStyle |= WS_EX_CLIENTEDGE;
            break;
        case Kind::RichEdit:
            className = RichEditClass();
            style |= ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP;
            break;
        case Kind::Gauge:
            className = kGaugeClass;
            break;
        case Kind::Grid:
            className = WC_LISTBOXW;
            style |= LBS_OWNERDRAWVARIABLE | LBS_HASSTRINGS | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT |
                     WS_VSCROLL | WS_TABSTOP;
            break;
        case Kind::Image:
            className = kImageClass;
            break;
        case Kind::Splitter:
            className = kSplitterClass;
            break;
        case Kind::DriveBox:
        case Kind::FilterBox:
            className = WC_COMBOBOXW;
            style |= CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
            break;
        case Kind::FolderList:
            className = WC_LISTBOXW;
            style |= LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT |
                     WS_VSCROLL | WS_TABSTOP;
            exStyle |= WS_EX_CLIENTEDGE;
            break;
        case Kind::FileList:
            className = WC_LISTBOXW;
            style |= LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_TABSTOP;
            exStyle |= WS_EX_CLIENTEDGE;
            break;
        case Kind::Timer:
            timers_[control.name] = false;
            return;
        case Kind::Form:
        case Kind::MainMenu:
        case Kind::MenuItem:
            return;
    }
    // Pages are shown by the page control, everything else as the form says.
    const bool visible = control.kind == Kind::Page
                             ? control.name == form_.Get(kPageControl).activePage && control.visible
                             : control.visible;
    if (visible)
        style |= WS_VISIBLE;
    if (!control.enabled)
        style |= WS_DISABLED;
    const RECT r = Scaled(*this, control.left, control.top, control.width, control.height);
    // The window's own classes find it through their creation data.
    const bool own =
        className == kContainerClass || className == kImageClass || className == kSplitterClass;
    node.hwnd = CreateWindowExW(exStyle, className, nullptr, style, r.left, r.top, r.right - r.left,
                                r.bottom - r.top, ParentHandle(control),
                                reinterpret_cast<HMENU>(static_cast<UINT_PTR>(node.id)), Instance(),
                                own ? this : nullptr);
    if (node.hwnd == nullptr)
        throw SystemFailure("The control " + control.name + " could not be created");
    SetPropW(node.hwnd, kNodeProp, &node);

    switch (control.kind) {
        case Kind::RichEdit:
        case Kind::Grid:
        case Kind::FolderList:
            // Double-clicks and the Enter key pass through the window first.
            if (!SetWindowSubclass(node.hwnd, SubclassProc, node.id,
                                   reinterpret_cast<DWORD_PTR>(this)))
                throw SystemFailure("The control " + control.name + " could not be subclassed");
            break;
        default:
            break;
    }
    if (control.kind == Kind::Memo || control.kind == Kind::RichEdit)
        SendMessageW(node.hwnd, EM_SETLIMITTEXT, 0, 0);
    if (control.kind == Kind::RichEdit)
        SendMessageW(node.hwnd, EM_EXLIMITTEXT, 0, 0x7FFFFFFE);
    if (control.kind == Kind::PageControl) {
        tabs_ =
            CreateWindowExW(0, WC_TABCONTROLW, nullptr,
                            WS_CHILD | WS_CLIPSIBLINGS | WS_TABSTOP | TCS_BOTTOM | TCS_MULTILINE, 0,
                            0, 0, 0, node.hwnd, nullptr, Instance(), nullptr);
    }
}

// ---- the form's changes

void FormWindow::ApplyAll(const Control& control) {
    Node* node = NodeOf(control.name);
    if (node != nullptr && node->hwnd != nullptr && control.kind != Kind::Form)
        SendMessageW(node->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(control.font)), FALSE);
    for (Property property :
         {Property::Caption, Property::Text, Property::Hint, Property::Checked, Property::Glyph,
          Property::Gauge, Property::Items, Property::Grid, Property::Timer, Property::Color})
        Apply(control, property);
    if (control.kind == Kind::PageControl) {
        SendMessageW(tabs_, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(control.font)), FALSE);
        UpdateTabs();
        ShowActivePage();
    }
}

void FormWindow::Apply(const Control& control, Property property) {
    if (hwnd_ == nullptr)
        return;
    const ScopedFlag applying(applying_);
    Node* node = NodeOf(control.name);
    const HWND h = node != nullptr ? node->hwnd : nullptr;
    switch (property) {
        case Property::Visible:
            if (control.kind == Kind::MenuItem) {
                BuildMenu();
            } else if (h != nullptr && control.kind != Kind::Page) {
                ShowWindow(h, control.visible ? SW_SHOWNA : SW_HIDE);
                if (control.align != Align::None)
                    Realign(control.parent);
            }
            break;
        case Property::Enabled:
            if (control.kind == Kind::MenuItem)
                BuildMenu();
            else if (control.kind == Kind::Timer)
                Apply(control, Property::Timer);
            else if (h != nullptr)
                EnableWindow(h, control.enabled);
            break;
        case Property::Caption:
            if (control.kind == Kind::MenuItem)
                BuildMenu();
            else if (control.kind == Kind::Page)
                UpdateTabs();
            else if (h != nullptr && control.kind != Kind::PageControl)
                SetWindowTextW(h, Utf8ToWide(control.caption).c_str());
            break;
        case Property::Text:
            ShowText(control);
            break;
        case Property::Appended:
            if (h != nullptr && (control.kind == Kind::Memo || control.kind == Kind::Edit)) {
                // Only the new end goes to the control; the caret follows it.
                const int length = GetWindowTextLengthW(h);
                const std::string shown = TextOf(h);
                if (control.text.size() >= shown.size() &&
                    control.text.compare(0, shown.size(), shown) == 0) {
                    SendMessageW(h, EM_SETSEL, static_cast<WPARAM>(length), length);
                    SendMessageW(h, EM_REPLACESEL, FALSE,
                                 reinterpret_cast<LPARAM>(
                                     Utf8ToWide(std::string_view(control.text).substr(shown.size()))
                                         .c_str()));
                } else {
                    ShowText(control);
                }
            }
            break;
        case Property::Hint:
            if (h != nullptr && tooltip_ != nullptr && !control.hint.empty()) {
                const std::wstring hint = Utf8ToWide(control.hint);
                TOOLINFOW tool = {};
                tool.cbSize = sizeof tool;
                tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
                tool.hwnd = ParentHandle(control);
                tool.uId = reinterpret_cast<UINT_PTR>(h);
                tool.lpszText = const_cast<wchar_t*>(hint.c_str());
                SendMessageW(tooltip_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
                SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
            }
            break;
        case Property::Checked:
            if (control.kind == Kind::MenuItem)
                BuildMenu();
            else if (h != nullptr && control.kind == Kind::CheckBox)
                SendMessageW(h, BM_SETCHECK, control.checked ? BST_CHECKED : BST_UNCHECKED, 0);
            break;
        case Property::Glyph:
            ShowGlyph(control);
            break;
        case Property::Bounds:
            if (control.kind == Kind::Form)
                Realign(control.name);
            else
                Place(control);
            break;
        case Property::Selection:
            ShowSelection(control);
            break;
        case Property::Gauge:
            if (h != nullptr && control.kind == Kind::Gauge) {
                SendMessageW(h, PBM_SETRANGE32, static_cast<WPARAM>(control.minValue),
                             control.maxValue);
                SendMessageW(h, PBM_SETPOS, static_cast<WPARAM>(control.position), 0);
                UpdateWindow(h);
            }
            break;
        case Property::Timer:
            if (control.kind == Kind::Timer) {
                const UINT id = TimerId(control.name);
                // SetTimer on a running timer starts its interval again.
                if (control.enabled)
                    SetTimer(hwnd_, id, static_cast<UINT>(std::max(control.interval, 1)), nullptr);
                else
                    KillTimer(hwnd_, id);
                timers_[control.name] = control.enabled;
            }
            break;
        case Property::Grid:
            if (control.kind == Kind::Grid)
                FillGrid(control);
            break;
        case Property::Items:
            if (control.kind == Kind::Grid)
                FillGrid(control);
            else if (control.kind == Kind::FolderList)
                FillFolders(control);
            else
                FillList(control);
            break;
        case Property::Folder:
            if (control.kind == Kind::FolderList)
                FillFolders(control);
            break;
        case Property::ActivePage:
            ShowActivePage();
            break;
        case Property::TabVisible:
            UpdateTabs();
            break;
        case Property::Color:
            if (h != nullptr) {
                if (control.kind == Kind::RichEdit)
                    SendMessageW(h, EM_SETBKGNDCOLOR, 0,
                                 static_cast<LPARAM>(ColorOf(control.name)));
                InvalidateRect(h, nullptr, TRUE);
            }
            break;
        case Property::Cursor:
            ApplyCursor();
            break;
        case Property::Focus:
            if (const HWND focus = Handle(form_.ActiveControl());
                focus != nullptr && NameOf(GetFocus()) != form_.ActiveControl())
                SetFocus(focus);
            break;
    }
}

void FormWindow::Place(const Control& control) {
    const Node* node = NodeOf(control.name);
    if (node == nullptr || node->hwnd == nullptr)
        return;
    RECT r = Scaled(*this, control.left, control.top, control.width, control.height);
    // A drop-down box's height is that of its open list.
    if (control.kind == Kind::DriveBox || control.kind == Kind::FilterBox)
        r.bottom = r.top + Scale(200);
    RECT old;
    GetWindowRect(node->hwnd, &old);
    MapWindowPoints(nullptr, GetParent(node->hwnd), reinterpret_cast<POINT*>(&old), 2);
    if (!EqualRect(&old, &r))
        MoveWindow(node->hwnd, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    if (control.kind == Kind::RichEdit) {
        RECT text;
        GetClientRect(node->hwnd, &text);
        InflateRect(&text, -Scale(kRichTextMargin), -Scale(kRichTextMargin / 2));
        SendMessageW(node->hwnd, EM_SETRECT, 0, reinterpret_cast<LPARAM>(&text));
    }
    Realign(control.name);
}

// The aligned children of `parent` after its size changed; each child whose size
// changed gets its Resize event, as the window logic's layout rules expect.
void FormWindow::Realign(std::string_view parent) {
    const Control& p = form_.Get(parent);
    if (p.kind == Kind::PageControl) {
        int rows = 0, tabHeight = 0;
        if (tabs_ != nullptr && !tabPages_.empty()) {
            MoveWindow(tabs_, 0, 0, Scale(p.width), Scale(p.height), FALSE);
            rows = TabCtrl_GetRowCount(tabs_);
            RECT item = {};
            TabCtrl_GetItemRect(tabs_, 0, &item);
            // Room below each row for the tabs' bottom edges.
            tabHeight = Unscale(item.bottom - item.top) + 5;
        }
        const Bounds area = PageArea(p.width, p.height, rows, tabHeight);
        if (tabs_ != nullptr) {
            const int top = area.top + area.height;
            MoveWindow(tabs_, 0, Scale(top), Scale(p.width), Scale(p.height) - Scale(top), TRUE);
            ShowWindow(tabs_, tabPages_.empty() ? SW_HIDE : SW_SHOWNA);
        }
        for (const std::string& page : form_.Children(parent)) {
            const Control& c = form_.Get(page);
            const bool resized = c.width != area.width || c.height != area.height;
            form_.SetBounds(page, area.left, area.top, area.width, area.height);
            if (resized && form_.HasHandler(page, Event::Resize))
                Fire(page, Event::Resize);
        }
        return;
    }
    for (const AlignedChild& child : AlignChildren(form_, parent, p.width, p.height)) {
        const Control& c = form_.Get(child.name);
        const bool resized = c.width != child.bounds.width || c.height != child.bounds.height;
        form_.SetBounds(child.name, child.bounds.left, child.bounds.top, child.bounds.width,
                        child.bounds.height);
        if (resized && form_.HasHandler(child.name, Event::Resize))
            Fire(child.name, Event::Resize);
    }
}

void FormWindow::ShowActivePage() {
    const std::string& active = form_.Get(kPageControl).activePage;
    HWND shown = nullptr;
    for (const std::string& page : form_.Children(kPageControl)) {
        const Node* node = NodeOf(page);
        if (node == nullptr || node->hwnd == nullptr)
            continue;
        if (page == active)
            shown = node->hwnd;
        else
            ShowWindow(node->hwnd, SW_HIDE);
    }
    if (shown != nullptr) {
        if (!IsWindowVisible(shown) || (GetWindowLongW(shown, GWL_STYLE) & WS_VISIBLE) == 0)
            ShowWindow(shown, SW_SHOWNA);
        // The focus may not stay on a control of a page that went away.
        const HWND focus = GetFocus();
        if (focus == nullptr || !IsWindowVisible(focus) || !IsChild(hwnd_, focus)) {
            if (const HWND first = GetNextDlgTabItem(shown, nullptr, FALSE);
                first != nullptr && IsChild(shown, first))
                SetFocus(first);
        }
    }
    if (tabs_ != nullptr) {
        const auto at = std::find(tabPages_.begin(), tabPages_.end(), active);
        TabCtrl_SetCurSel(tabs_, at == tabPages_.end() ? -1 : at - tabPages_.begin());
    }
}

void FormWindow::UpdateTabs() {
    if (tabs_ == nullptr)
        return;
    tabPages_.clear();
    TabCtrl_DeleteAllItems(tabs_);
    for (const std::string& page : form_.Children(kPageControl)) {
        const Control& c = form_.Get(page);
        if (!c.tabVisible)
            continue;
        std::wstring caption = Utf8ToWide(c.caption);
        TCITEMW item = {};
        item.mask = TCIF_TEXT;
        item.pszText = caption.data();
        TabCtrl_InsertItem(tabs_, static_cast<int>(tabPages_.size()), &item);
        tabPages_.push_back(page);
    }
    Realign(kPageControl);
    ShowActivePage();
}

void FormWindow::BuildMenu() {
    const auto add = [this](auto& self, HMENU target, const std::string& parent) -> void {
        for (const std::string& name : form_.Children(parent)) {
            const Control& item = form_.Get(name);
            if (item.kind != Kind::MenuItem || !item.visible)
                continue;
            if (item.separator) {
                AppendMenuW(target, MF_SEPARATOR, 0, nullptr);
                continue;
            }
            std::wstring text = Utf8ToWide(item.caption);
            if (!item.shortcut.empty())
                text += L"\t" + Utf8ToWide(item.shortcut);
            const UINT flags =
                MF_STRING | (item.enabled ? 0 : MF_GRAYED) | (item.checked ? MF_CHECKED : 0);
            bool hasEntries = false;
            for (const std::string& child : form_.Children(name))
                hasEntries = hasEntries || form_.Get(child).visible;
            if (hasEntries) {
                HMENU popup = CreatePopupMenu();
                self(self, popup, name);
                popups_[popup] = name;
                AppendMenuW(target, flags | MF_POPUP, reinterpret_cast<UINT_PTR>(popup),
                            text.c_str());
            } else {
                AppendMenuW(target, flags, MenuId(name), text.c_str());
            }
        }
    };
    HMENU old = menuBar_;
    popups_.clear();
    menuBar_ = CreateMenu();
    add(add, menuBar_, std::string(kMainMenu));
    SetMenu(hwnd_, menuBar_);
    if (old != nullptr)
        DestroyMenu(old);
    DrawMenuBar(hwnd_);
}

void FormWindow::FillList(const Control& control) {
    const Node* node = NodeOf(control.name);
    if (node == nullptr || node->hwnd == nullptr)
        return;
    const HWND h = node->hwnd;
    switch (control.kind) {
        case Kind::DriveBox: {
            SendMessageW(h, CB_RESETCONTENT, 0, 0);
            int selected = -1;
            for (std::size_t i = 0; i < control.items.size(); ++i) {
                const std::wstring text = Utf8ToWide(control.items[i] + ":");
                SendMessageW(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
                if (!control.text.empty() && !control.items[i].empty() &&
                    std::toupper(static_cast<unsigned char>(control.items[i][0])) ==
                        std::toupper(static_cast<unsigned char>(control.text[0])))
                    selected = static_cast<int>(i);
            }
            SendMessageW(h, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
            break;
        }
        case Kind::FilterBox:
            SendMessageW(h, CB_RESETCONTENT, 0, 0);
            for (const std::string& item : control.items) {
                // "JSON files (*.json)|*.json" shows its description.
                const std::wstring text = Utf8ToWide(item.substr(0, item.find('|')));
                SendMessageW(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
            }
            SendMessageW(h, CB_SETCURSEL, static_cast<WPARAM>(control.itemIndex), 0);
            break;
        case Kind::FileList:
            SendMessageW(h, WM_SETREDRAW, FALSE, 0);
            SendMessageW(h, LB_RESETCONTENT, 0, 0);
            for (const std::string& item : control.items)
                SendMessageW(h, LB_ADDSTRING, 0,
                             reinterpret_cast<LPARAM>(Utf8ToWide(item).c_str()));
            SendMessageW(h, LB_SETCURSEL, static_cast<WPARAM>(control.itemIndex), 0);
            SendMessageW(h, WM_SETREDRAW, TRUE, 0);
            InvalidateRect(h, nullptr, TRUE);
            break;
        default:
            break;
    }
}

void FormWindow::FillFolders(const Control& control) {
    const Node* node = NodeOf(control.name);
    if (node == nullptr || node->hwnd == nullptr)
        return;
    const HWND h = node->hwnd;
    const auto entries = FolderEntries(control.folder, control.items);
    folderPaths_.clear();
    folderCurrent_ = 0;
    SendMessageW(h, WM_SETREDRAW, FALSE, 0);
    SendMessageW(h, LB_RESETCONTENT, 0, 0);
    SendMessageW(h, LB_SETITEMHEIGHT, 0, Scale(kFolderRowHeight));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto index = SendMessageW(
            h, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Utf8ToWide(entries[i].text).c_str()));
        SendMessageW(h, LB_SETITEMDATA, static_cast<WPARAM>(index), FolderData(entries[i]));
        folderPaths_.push_back(entries[i].path);
        if (entries[i].open)
            folderCurrent_ = static_cast<int>(i);
    }
    SendMessageW(h, LB_SETCURSEL, static_cast<WPARAM>(folderCurrent_), 0);
    SendMessageW(h, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(h, nullptr, TRUE);
}

void FormWindow::FillGrid(const Control& control) {
    const Node* node = NodeOf(control.name);
    if (node == nullptr || node->hwnd == nullptr)
        return;
    const HWND h = node->hwnd;
    const int rows = std::max(control.rowCount, 0);
    const auto textOf = [&control](int row) {
        return row < static_cast<int>(control.items.size())
                   ? control.items[static_cast<std::size_t>(row)]
                   : std::string{};
    };
    bool same = SendMessageW(h, LB_GETCOUNT, 0, 0) == rows;
    for (int row = 0; same && row < rows; ++row) {
        const bool isRow = row < static_cast<int>(control.items.size());
        same = ListItemText(h, row) == textOf(row) &&
               (SendMessageW(h, LB_GETITEMDATA, static_cast<WPARAM>(row), 0) != 0) == isRow;
    }
    gridKeys_ = control.itemData;
    if (!same) {
        const auto top = SendMessageW(h, LB_GETTOPINDEX, 0, 0);
        SendMessageW(h, WM_SETREDRAW, FALSE, 0);
        SendMessageW(h, LB_RESETCONTENT, 0, 0);
        for (int row = 0; row < rows; ++row) {
            const auto index = SendMessageW(
                h, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Utf8ToWide(textOf(row)).c_str()));
            // 0 marks the empty row a grid without results shows; rows count from 1.
            SendMessageW(h, LB_SETITEMDATA, static_cast<WPARAM>(index),
                         row < static_cast<int>(control.items.size()) ? row + 1 : 0);
        }
        SendMessageW(h, LB_SETTOPINDEX, static_cast<WPARAM>(std::min<LRESULT>(top, rows - 1)), 0);
        SendMessageW(h, WM_SETREDRAW, TRUE, 0);
    } else {
        for (int row = 0; row < rows; ++row) {
            const int wanted = Scale(row < static_cast<int>(control.rowHeights.size())
                                         ? control.rowHeights[static_cast<std::size_t>(row)]
                                         : control.defaultRowHeight);
            if (SendMessageW(h, LB_GETITEMHEIGHT, static_cast<WPARAM>(row), 0) != wanted)
                SendMessageW(h, LB_SETITEMHEIGHT, static_cast<WPARAM>(row), wanted);
        }
    }
    if (SendMessageW(h, LB_GETCURSEL, 0, 0) != control.row)
        SendMessageW(h, LB_SETCURSEL, static_cast<WPARAM>(control.row), 0);
    InvalidateRect(h, nullptr, TRUE);
}

void FormWindow::ShowText(const Control& control) {
    const Node* node = NodeOf(control.name);
    if (node == nullptr || node->hwnd == nullptr)
        return;
    const HWND h = node->hwnd;
    switch (control.kind) {
        case Kind::Edit:
        case Kind::Memo:
            // What the user typed is already there; setting it again would move the caret.
            if (TextOf(h) != control.text)
                SetWindowTextW(h, Utf8ToWide(control.text).c_str());
            break;
        case Kind::RichEdit:
            if (IsRtf(control.text)) {
                StreamSource source{control.text};
                EDITSTREAM stream = {};
                stream.dwCookie = reinterpret_cast<DWORD_PTR>(&source);
                stream.pfnCallback = ReadStream;
                SendMessageW(h, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
            } else {
                SetWindowTextW(h, Utf8ToWide(control.text).c_str());
            }
            SendMessageW(h, EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(ColorOf(control.name)));
            break;
        case Kind::DriveBox:
            FillList(control);
            break;
        default:
            break;
    }
}

void FormWindow::ShowSelection(const Control& control) {
    const Node* node = NodeOf(control.name);
    if (node == nullptr || node->hwnd == nullptr || control.kind != Kind::RichEdit)
        return;
    const std::u16string text = RichText(node->hwnd);
    CHARRANGE range = {ViewPosition(text, control.selStart),
                       ViewPosition(text, control.selStart + control.selLength)};
    SendMessageW(node->hwnd, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
}

HICON FormWindow::MarkIcon(Glyph glyph) {
    if (glyph == Glyph::None)
        return nullptr;
    const auto key = std::make_pair(glyph, dpi_);
    if (const auto it = marks_.find(key); it != marks_.end())
        return it->second.Get();
    const int size = Scale(kMarkSize);
    base::win::ScopedIcon icon(static_cast<HICON>(
        LoadImageW(Instance(), glyph == Glyph::Checked ? kCheckedIcon : kWarningIcon, IMAGE_ICON,
                   size, size, LR_DEFAULTCOLOR)));
    // Asked for while drawing, where nothing may be thrown: without its icon the mark is
    // not drawn, and the next drawing asks again.
    if (!icon.IsValid())
        return nullptr;
    return marks_.emplace(key, std::move(icon)).first->second.Get();
}

void FormWindow::ShowGlyph(const Control& control) {
    const Node* node = NodeOf(control.name);
    if (node == nullptr || node->hwnd == nullptr || control.kind != Kind::Button)
        return;
    SendMessageW(node->hwnd, BM_SETIMAGE, IMAGE_ICON,
                 reinterpret_cast<LPARAM>(MarkIcon(control.glyph)));
    InvalidateRect(node->hwnd, nullptr, TRUE);
}

Glyph FormWindow::GlyphOf(HWND button) const {
    const auto image = reinterpret_cast<HICON>(SendMessageW(button, BM_GETIMAGE, IMAGE_ICON, 0));
    if (image == nullptr)
        return Glyph::None;
    for (const auto& [key, icon] : marks_)
        if (icon.Get() == image)
            return key.first;
    return Glyph::None;
}

void FormWindow::ApplyCursor() {
    SetCursor(
        LoadCursorW(nullptr, form_.ScreenCursor() == Cursor::HourGlass ? IDC_WAIT : IDC_ARROW));
}

HFONT FormWindow::FontOf(const Font& font) {
    const auto key = std::make_tuple(font.name, font.size, font.bold, dpi_);
    if (const auto it = fonts_.find(key); it != fonts_.end())
        return it->second.Get();
    base::win::ScopedFont made(
        CreateFontW(-MulDiv(font.size, dpi_, 72), 0, 0, 0, font.bold ? FW_BOLD : FW_NORMAL, FALSE,
                    FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                    CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, Utf8ToWide(font.name).c_str()));
    // Without the font (out of GDI objects) the control keeps the one it has.
    if (!made.IsValid())
        return nullptr;
    return fonts_.emplace(key, std::move(made)).first->second.Get();
}

COLORREF FormWindow::ColorOf(std::string_view name) const {
    for (const Control* control = form_.Find(name); control != nullptr;
         control = form_.Find(control->parent)) {
        if (control->color == "clWhite")
            return RGB(255, 255, 255);
        if (control->color == "clBtnFace")
            return GetSysColor(COLOR_BTNFACE);
        if (control->parent.empty())
            break;
    }
    return GetSysColor(COLOR_BTNFACE);
}

HBRUSH FormWindow::BrushOf(std::string_view name) {
    const COLORREF color = ColorOf(name);
    const std::string key = std::to_string(color);
    if (const auto it = brushes_.find(key); it != brushes_.end())
        return it->second.Get();
    ScopedBrush brush(CreateSolidBrush(color));
    // Without the brush the background is the system's button face.
    if (!brush.IsValid())
        return GetSysColorBrush(COLOR_BTNFACE);
    return brushes_.emplace(key, std::move(brush)).first->second.Get();
}

// ---- lookups

FormWindow::Node* FormWindow::NodeOf(std::string_view name) {
    const auto it = nodes_.find(name);
    return it == nodes_.end() ? nullptr : &it->second;
}

const FormWindow::Node* FormWindow::NodeOf(std::string_view name) const {
    const auto it = nodes_.find(name);
    return it == nodes_.end() ? nullptr : &it->second;
}

FormWindow::Node* FormWindow::NodeOfId(UINT id) {
    const auto it = ids_.find(id);
    return it == ids_.end() ? nullptr : NodeOf(it->second);
}

HWND FormWindow::Handle(std::string_view name) const {
    const Node* node = NodeOf(name);
    return node != nullptr ? node->hwnd : nullptr;
}

std::string FormWindow::NameOf(HWND window) const {
    for (HWND w = window; w != nullptr; w = GetParent(w))
        if (const auto* node = static_cast<const Node*>(GetPropW(w, kNodeProp)))
            return node->name;
    return {};
}

std::string FormWindow::RowKey(LPARAM itemData) const {
    const auto row = static_cast<std::size_t>(itemData);
    return row >= 1 && row <= gridKeys_.size() ? gridKeys_[row - 1] : std::string{};
}

bool FormWindow::TimerRunning(std::string_view name) const {
    const auto it = timers_.find(name);
    return it != timers_.end() && it->second;
}

UINT FormWindow::TimerId(std::string_view name) const {
    UINT id = kFirstTimerId;
    for (const auto& [timer, running] : timers_) {
        if (timer == name)
            return id;
        ++id;
    }
    return 0;
}

UINT FormWindow::MenuId(std::string_view name) const {
    const auto& names = form_.Names();
    const auto at = std::find(names.begin(), names.end(), name);
    return at == names.end() ? 0 : kFirstMenuId + static_cast<UINT>(at - names.begin());
}

HMENU FormWindow::SubMenu(std::string_view name) const {
    for (const auto& [popup, owner] : popups_)
        if (owner == name)
            return popup;
    return nullptr;
}

// ---- events

void FormWindow::Fire(std::string_view name, Event event) {
    ++busy_;
    form_.Fire(name, event);
    --busy_;
    CloseIfAsked();
}

void FormWindow::RequestClose() {
    if (hwnd_ != nullptr)
        SendMessageW(hwnd_, WM_CLOSE, 0, 0);
}

void FormWindow::OnClose() {
    // A close while a handler runs (its message pump took the click) waits for it.
    if (busy_ > 0) {
        closePending_ = true;
        return;
    }
    if (closing_ || hwnd_ == nullptr)
        return;
    closing_ = true;
    ++busy_;
    if (hooks_.close)
        hooks_.close();
    --busy_;
    DestroyWindow(hwnd_);
}

void FormWindow::CloseIfAsked() {
    if (busy_ == 0 && hwnd_ != nullptr && !closing_ &&
        (closePending_ || (hooks_.closed && hooks_.closed())))
        OnClose();
}

void FormWindow::Show() {
    ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
    SetForegroundWindow(hwnd_);
    ShowActivePage();
    Fire(kMainFormName, Event::Show);
}

bool FormWindow::PreTranslate(MSG& msg) {
    if (hwnd_ == nullptr)
        return false;
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_TAB && hooks_.dialogKey) {
        const std::string focused = NameOf(GetFocus());
        if (!focused.empty() && form_.Find(focused) != nullptr) {
            {
                const ScopedFlag applying(applying_);
                form_.SetFocus(focused);
            }
            ++busy_;
            const bool handled = hooks_.dialogKey(VK_TAB, GetKeyState(VK_SHIFT) < 0);
            --busy_;
            if (handled)
                return true;
        }
    }
    return IsDialogMessageW(hwnd_, &msg) != FALSE;
}

int FormWindow::RunMessageLoop() {
    MSG msg = {};
    while (hwnd_ != nullptr && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_TIMER && timersScripted_)
            continue;
        if (!PreTranslate(msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        CloseIfAsked();
    }
    return msg.message == WM_QUIT ? static_cast<int>(msg.wParam) : 0;
}

void FormWindow::ProcessPendingMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // The outer loop must see it too.
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        if (msg.message == WM_TIMER && timersScripted_)
            continue;
        if (!PreTranslate(msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

void FormWindow::OnCommand(UINT id, UINT code, HWND control) {
    if (control == nullptr) {
        if (code == 0)
            OnMenuCommand(id);
        return;
    }
    Node* node = NodeOfId(id);
    if (node == nullptr || applying_)
        return;
    const std::string name = node->name;
    switch (node->kind) {
        case Kind::Button:
            if (code == BN_CLICKED)
                Fire(name, Event::Click);
            break;
        case Kind::CheckBox:
            if (code == BN_CLICKED) {
                {
                    const ScopedFlag applying(applying_);
                    form_.SetChecked(name, SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED);
                }
                Fire(name, Event::Click);
            }
            break;
        case Kind::Edit:
        case Kind::Memo:
            if (code == EN_CHANGE) {
                {
                    const ScopedFlag applying(applying_);
                    form_.SetText(name, TextOf(control));
                }
                Fire(name, Event::Change);
            }
            break;
        case Kind::Grid: {
            const int row = static_cast<int>(SendMessageW(control, LB_GETCURSEL, 0, 0));
            if (code == LBN_SELCHANGE && row >= 0) {
                const ScopedFlag applying(applying_);
                form_.SetRow(name, row);
            } else if (code == LBN_DBLCLK && row >= 0) {
                {
                    const ScopedFlag applying(applying_);
                    form_.SetRow(name, row);
                }
                Fire(name, Event::DblClick);
            }
            break;
        }
        case Kind::FileList:
            if (code == LBN_SELCHANGE) {
                {
                    const ScopedFlag applying(applying_);
                    form_.SetItemIndex(name,
                                       static_cast<int>(SendMessageW(control, LB_GETCURSEL, 0, 0)));
                }
                Fire(name, Event::Change);
            } else if (code == LBN_DBLCLK) {
                Fire(name, Event::DblClick);
            }
            break;
        case Kind::FolderList:
            if (code == LBN_DBLCLK) {
                const auto entry = SendMessageW(control, LB_GETCURSEL, 0, 0);
                if (entry >= 0 && static_cast<std::size_t>(entry) < folderPaths_.size()) {
                    const std::string path = folderPaths_[static_cast<std::size_t>(entry)];
                    form_.SetFolder(name, path);
                    Fire(name, Event::Change);
                }
            }
            break;
        case Kind::DriveBox:
            if (code == CBN_SELCHANGE) {
                const auto at = SendMessageW(control, CB_GETCURSEL, 0, 0);
                const Control& box = form_.Get(name);
                if (at >= 0 && static_cast<std::size_t>(at) < box.items.size()) {
                    {
                        const ScopedFlag applying(applying_);
                        form_.SetText(name, box.items[static_cast<std::size_t>(at)]);
                    }
                    Fire(name, Event::Change);
                }
            }
            break;
        case Kind::FilterBox:
            if (code == CBN_SELCHANGE) {
                {
                    const ScopedFlag applying(applying_);
                    form_.SetItemIndex(name,
                                       static_cast<int>(SendMessageW(control, CB_GETCURSEL, 0, 0)));
                }
                Fire(name, Event::Change);
            }
            break;
        default:
            break;
    }
}

void FormWindow::OnMenuCommand(UINT id) {
    const auto& names = form_.Names();
    if (id < kFirstMenuId || id - kFirstMenuId >= names.size())
        return;
    const std::string name = names[id - kFirstMenuId];
    if (form_.Get(name).kind == Kind::MenuItem)
        Fire(name, Event::Click);
}

// An entry that opens a submenu is clicked as it opens, as the window logic expects of
// the page entries that have one (Schoolyear, Extra).
void FormWindow::OnInitMenuPopup(HMENU popup) {
    const auto it = popups_.find(popup);
    if (it == popups_.end())
        return;
    const std::string name = it->second;
    if (form_.HasHandler(name, Event::Click))
        Fire(name, Event::Click);
}

bool FormWindow::OnMeasureItem(MEASUREITEMSTRUCT& item) {
    if (item.CtlType != ODT_LISTBOX)
        return false;
    const Node* node = NodeOfId(item.CtlID);
    if (node == nullptr)
        return false;
    const Control& control = form_.Get(node->name);
    if (control.kind == Kind::Grid) {
        const auto row = static_cast<std::size_t>(item.itemID);
        item.itemHeight = static_cast<UINT>(Scale(
            row < control.rowHeights.size() ? control.rowHeights[row] : control.defaultRowHeight));
    } else {
        item.itemHeight = static_cast<UINT>(Scale(kFolderRowHeight));
    }
    return true;
}

bool FormWindow::OnDrawItem(const DRAWITEMSTRUCT& item) {
    if (item.CtlType != ODT_LISTBOX)
        return false;
    const Node* node = NodeOfId(item.CtlID);
    if (node == nullptr)
        return false;
    if (node->kind == Kind::Grid)
        DrawGridRow(item);
    else if (node->kind == Kind::FolderList)
        DrawFolder(item);
    return true;
}

// One row of the result grid: the arrow on white in the first column, the row's text
// word-wrapped in the second. A row too low for its text grows, and is drawn when the
// grid paints it again at its new height; rows never shrink.
void FormWindow::DrawGridRow(const DRAWITEMSTRUCT& item) {
    if (item.itemID == static_cast<UINT>(-1))
        return;
    const Node* node = NodeOfId(item.CtlID);
    const Control& grid = form_.Get(node->name);
    HDC dc = item.hDC;
    const RECT& cell = item.rcItem;
    const int row = static_cast<int>(item.itemID);
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    const int first = Scale(grid.colWidths.empty() ? 20 : grid.colWidths[0]);
    const int second = Scale(grid.colWidths.size() > 1 ? grid.colWidths[1] : 0);

    HBRUSH background = BrushOf(node->name);
    FillRect(dc, &cell, background);

    RECT arrowCell = {cell.left, cell.top, cell.left + first, cell.bottom};
    FillRect(dc, &arrowCell, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    if (images_.rightArrow.IsValid()) {
        BITMAP bm = {};
        GetObjectW(images_.rightArrow.Get(), sizeof bm, &bm);
        const int w = Scale(bm.bmWidth), h = Scale(bm.bmHeight);
        HDC memory = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(memory, images_.rightArrow.Get());
        SetStretchBltMode(dc, HALFTONE);
        StretchBlt(dc, cell.left + Scale(1), cell.top + (cell.bottom - cell.top - h) / 2, w, h,
                   memory, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
        SelectObject(memory, old);
        DeleteDC(memory);
    }

    const std::string text =
        row < static_cast<int>(grid.items.size()) ? grid.items[static_cast<std::size_t>(row)] : "";
    if (text.empty())
        return;
    const std::wstring wide = Utf8ToWide(text);
    RECT textRect = {cell.left + first + Scale(4), cell.top, cell.left + first + second - Scale(4),
                     cell.bottom};
    HGDIOBJ oldFont = SelectObject(dc, FontOf(grid.font));
    RECT measured = textRect;
    DrawTextW(dc, wide.c_str(), -1, &measured, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    const int needed = measured.bottom - measured.top;
    if (cell.bottom - cell.top < needed) {
        SelectObject(dc, oldFont);
        const int logical = Unscale(needed) + 1;
        const int current = row < static_cast<int>(grid.rowHeights.size())
                                ? grid.rowHeights[static_cast<std::size_t>(row)]
                                : grid.defaultRowHeight;
        form_.SetRowHeight(node->name, row, std::max(current, logical + 2));
        return;
    }
    RECT fill = {textRect.left, cell.top, cell.right, cell.bottom};
    FillRect(dc, &fill, selected ? GetSysColorBrush(COLOR_HIGHLIGHT) : background);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    DrawTextW(dc, wide.c_str(), -1, &textRect, DT_WORDBREAK | DT_NOPREFIX);
    if ((item.itemState & ODS_FOCUS) != 0)
        DrawFocusRect(dc, &fill);
    SelectObject(dc, oldFont);
}

// A folder of the folder list: indented by its level, with an open or closed folder.
void FormWindow::DrawFolder(const DRAWITEMSTRUCT& item) {
    if (item.itemID == static_cast<UINT>(-1))
        return;
    HDC dc = item.hDC;
    const RECT& r = item.rcItem;
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    FillRect(dc, &r, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    const auto data = static_cast<LPARAM>(item.itemData);
    const int level = static_cast<int>(data & 0xFFFF);
    const bool open = (data & 0x10000) != 0;
    const int x = r.left + Scale(4) + level * Scale(12);
    const int size = Scale(12);
    const int top = r.top + (r.bottom - r.top - size) / 2;
    // A folder: a tab and a body, lighter when open.
    const ScopedBrush body(CreateSolidBrush(open ? RGB(255, 214, 102) : RGB(230, 180, 60)));
    const ScopedPen edge(CreatePen(PS_SOLID, 1, RGB(160, 120, 30)));
    HGDIOBJ oldBrush = SelectObject(dc, body.Get());
    HGDIOBJ oldPen = SelectObject(dc, edge.Get());
    Rectangle(dc, x, top + size / 5, x + size * 2 / 5, top + size / 5 + size / 5);
    Rectangle(dc, x, top + size / 3, x + size, top + size);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);

    const std::wstring text =
        Utf8ToWide(ListItemText(item.hwndItem, static_cast<int>(item.itemID)));
    RECT textRect = {x + size + Scale(4), r.top, r.right, r.bottom};
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    HGDIOBJ oldFont =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(item.hwndItem, WM_GETFONT, 0, 0)));
    DrawTextW(dc, text.c_str(), -1, &textRect, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    SelectObject(dc, oldFont);
    if ((item.itemState & ODS_FOCUS) != 0)
        DrawFocusRect(dc, &r);
}

void FormWindow::OnSize() {
    if (hwnd_ == nullptr || IsIconic(hwnd_))
        return;
    RECT client;
    GetClientRect(hwnd_, &client);
    const Control& root = form_.Get(kMainFormName);
    const int width = Unscale(client.right), height = Unscale(client.bottom);
    if (root.width == width && root.height == height) {
        Realign(kMainFormName);
    } else {
        form_.SetBounds(kMainFormName, 0, 0, width, height);
        Fire(kMainFormName, Event::Resize);
    }
}

void FormWindow::OnDpiChanged(int dpi, const RECT& suggested) {
    dpi_ = dpi;
    const ScopedFlag applying(applying_);
    for (const std::string& name : form_.Names()) {
        const Control& control = form_.Get(name);
        if (const Node* node = NodeOf(name);
            node != nullptr && node->hwnd != nullptr && control.kind != Kind::Form)
            SendMessageW(node->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(control.font)),
                         TRUE);
    }
    if (tabs_ != nullptr)
        SendMessageW(tabs_, WM_SETFONT,
                     reinterpret_cast<WPARAM>(FontOf(form_.Get(kPageControl).font)), TRUE);
    SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    for (const std::string& name : form_.Names()) {
        const Control& control = form_.Get(name);
        if (control.kind != Kind::Form)
            Place(control);
        if (control.kind == Kind::Button)
            ShowGlyph(control);
        if (control.kind == Kind::Grid)
            FillGrid(control);
        if (control.kind == Kind::FolderList)
            FillFolders(control);
    }
    OnSize();
    InvalidateRect(hwnd_, nullptr, TRUE);
}

// ---- window procedures

bool FormWindow::OnChildMessage(HWND container, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (msg) {
        case WM_COMMAND:
            OnCommand(LOWORD(wp), HIWORD(wp), reinterpret_cast<HWND>(lp));
            result = 0;
            return true;
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lp);
            if (header->hwndFrom == tabs_ && header->code == TCN_SELCHANGE && !applying_) {
                const int at = TabCtrl_GetCurSel(tabs_);
                if (at >= 0 && static_cast<std::size_t>(at) < tabPages_.size()) {
                    form_.SetActivePage(kPageControl, tabPages_[static_cast<std::size_t>(at)]);
                    Fire(kPageControl, Event::Change);
                }
            }
            result = 0;
            return true;
        }
        case WM_MEASUREITEM:
            result = OnMeasureItem(*reinterpret_cast<MEASUREITEMSTRUCT*>(lp));
            return result != 0;
        case WM_DRAWITEM:
            result = OnDrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
            return result != 0;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN: {
            const auto child = reinterpret_cast<HWND>(lp);
            const auto dc = reinterpret_cast<HDC>(wp);
            wchar_t className[32] = {};
            GetClassNameW(child, className, 32);
            if (_wcsicmp(className, WC_EDITW) == 0) {
                // A read-only edit reads like any edit.
                SetBkColor(dc, GetSysColor(COLOR_WINDOW));
                result = reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
                return true;
            }
            const std::string owner = NameOf(container);
            SetBkMode(dc, TRANSPARENT);
            SetBkColor(dc, ColorOf(owner));
            result = reinterpret_cast<LRESULT>(BrushOf(owner));
            return true;
        }
        case WM_CTLCOLORLISTBOX: {
            const std::string list = NameOf(reinterpret_cast<HWND>(lp));
            const Control* control = form_.Find(list);
            if (control != nullptr && control->kind == Kind::Grid) {
                SetBkColor(reinterpret_cast<HDC>(wp), ColorOf(list));
                result = reinterpret_cast<LRESULT>(BrushOf(list));
                return true;
            }
            return false;
        }
        case WM_SETCURSOR:
            if (form_.ScreenCursor() == Cursor::HourGlass) {
                SetCursor(LoadCursorW(nullptr, IDC_WAIT));
                result = TRUE;
                return true;
            }
            return false;
        default:
            return false;
    }
}

LRESULT CALLBACK FormWindow::MainProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        // Caption, menu and scroll bars follow the monitor's DPI too.
        EnableNonClientDpiScaling(hwnd);
    }
    auto* self = reinterpret_cast<FormWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr || self->hwnd_ == nullptr)
        return DefWindowProcW(hwnd, msg, wp, lp);
    return self->OnMain(msg, wp, lp);
}

LRESULT FormWindow::OnMain(UINT msg, WPARAM wp, LPARAM lp) {
    LRESULT result = 0;
    if (OnChildMessage(hwnd_, msg, wp, lp, result))
        return result;
    switch (msg) {
        case WM_SIZE:
            OnSize();
            return 0;
        case WM_GETMINMAXINFO: {
            RECT frame = {0, 0, Scale(kMinClientWidth), Scale(kMinClientHeight)};
            AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, TRUE, WS_EX_CONTROLPARENT,
                                     static_cast<UINT>(dpi_));
            auto* info = reinterpret_cast<MINMAXINFO*>(lp);
            info->ptMinTrackSize = {frame.right - frame.left, frame.bottom - frame.top};
            return 0;
        }
        case WM_DPICHANGED:
            OnDpiChanged(HIWORD(wp), *reinterpret_cast<const RECT*>(lp));
            return 0;
        case WM_TIMER:
            for (const auto& [name, running] : timers_) {
                if (TimerId(name) == wp) {
                    const std::string timer = name;
                    Fire(timer, Event::Timer);
                    break;
                }
            }
            return 0;
        case WM_INITMENUPOPUP:
            if (HIWORD(lp) == 0)
                OnInitMenuPopup(reinterpret_cast<HMENU>(wp));
            return 0;
        case WM_CLOSE:
            OnClose();
            return 0;
        case WM_DESTROY:
            for (const auto& [name, running] : timers_)
                KillTimer(hwnd_, TimerId(name));
            PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY:
            hwnd_ = nullptr;
            return 0;
        default:
            return DefWindowProcW(hwnd_, msg, wp, lp);
    }
}

LRESULT CALLBACK FormWindow::ContainerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    FormWindow* self = WindowOf(hwnd, msg, lp);
    if (self != nullptr && self->hwnd_ != nullptr) {
        LRESULT result = 0;
        if (self->OnChildMessage(hwnd, msg, wp, lp, result))
            return result;
        if (msg == WM_ERASEBKGND) {
            RECT client;
            GetClientRect(hwnd, &client);
            FillRect(reinterpret_cast<HDC>(wp), &client, self->BrushOf(self->NameOf(hwnd)));
            return 1;
        }
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK FormWindow::ImageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    FormWindow* self = WindowOf(hwnd, msg, lp);
    if (msg != WM_PAINT || self == nullptr)
        return DefWindowProcW(hwnd, msg, wp, lp);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT client;
    GetClientRect(hwnd, &client);
    const std::string name = self->NameOf(hwnd);
    FillRect(dc, &client, self->BrushOf(name));
    const Control* image = self->form_.Find(name);
    const Glyph shows = image != nullptr ? image->glyph : Glyph::None;
    if (shows == Glyph::Logo && self->images_.logo.IsValid()) {
        // The logo keeps its proportions inside the image's box.
        BITMAP bm = {};
        GetObjectW(self->images_.logo.Get(), sizeof bm, &bm);
        const int boxW = client.right, boxH = client.bottom;
        int w = boxW, h = MulDiv(boxW, bm.bmHeight, std::max(1L, bm.bmWidth));
        if (h > boxH) {
            h = boxH;
            w = MulDiv(boxH, bm.bmWidth, std::max(1L, bm.bmHeight));
        }
        HDC memory = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(memory, self->images_.logo.Get());
        SetStretchBltMode(dc, HALFTONE);
        StretchBlt(dc, 0, (boxH - h) / 2, w, h, memory, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
        SelectObject(memory, old);
        DeleteDC(memory);
    } else if (shows == Glyph::Warning || shows == Glyph::Checked) {
        DrawIconEx(dc, 0, 0, self->MarkIcon(shows), client.right, client.bottom, 0, nullptr,
                   DI_NORMAL);
    }
    EndPaint(hwnd, &ps);
    return 0;
}

// The splitter between a top-aligned control and what fills the rest: dragging it
// changes the height of the control above it.
LRESULT CALLBACK FormWindow::SplitterProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    static int startY = 0;
    static int startHeight = 0;
    FormWindow* self = WindowOf(hwnd, msg, lp);
    if (self == nullptr)
        return DefWindowProcW(hwnd, msg, wp, lp);
    const std::string name = self->NameOf(hwnd);
    const Control* splitter = self->form_.Find(name);
    std::string above;
    if (splitter != nullptr)
        for (const std::string& sibling : self->form_.Children(splitter->parent)) {
            if (sibling == name)
                break;
            const Control& c = self->form_.Get(sibling);
            if (c.align == Align::Top && c.visible)
                above = sibling;
        }
    switch (msg) {
        case WM_LBUTTONDOWN:
            if (!above.empty()) {
                SetCapture(hwnd);
                POINT p = {static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
                MapWindowPoints(hwnd, nullptr, &p, 1);
                startY = p.y;
                startHeight = self->form_.Get(above).height;
            }
            return 0;
        case WM_MOUSEMOVE:
            if (GetCapture() == hwnd && !above.empty()) {
                POINT p = {static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
                MapWindowPoints(hwnd, nullptr, &p, 1);
                const Control& parent = self->form_.Get(splitter->parent);
                const int height = std::clamp(startHeight + self->Unscale(p.y - startY), 30,
                                              std::max(30, parent.height - 80));
                const Control& c = self->form_.Get(above);
                self->form_.SetBounds(above, c.left, c.top, c.width, height);
                self->Realign(splitter->parent);
            }
            return 0;
        case WM_LBUTTONUP:
            if (GetCapture() == hwnd)
                ReleaseCapture();
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

LRESULT CALLBACK FormWindow::SubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id,
                                          DWORD_PTR window) {
    if (msg == WM_NCDESTROY) {
        RemoveWindowSubclass(hwnd, SubclassProc, id);
        return DefSubclassProc(hwnd, msg, wp, lp);
    }
    auto* node = static_cast<Node*>(GetPropW(hwnd, kNodeProp));
    auto* self = reinterpret_cast<FormWindow*>(window);
    if (node == nullptr || self == nullptr)
        return DefSubclassProc(hwnd, msg, wp, lp);
    return self->OnSubclassed(*node, msg, wp, lp);
}

LRESULT FormWindow::OnSubclassed(Node& node, UINT msg, WPARAM wp, LPARAM lp) {
    const HWND h = node.hwnd;
    switch (node.kind) {
        case Kind::RichEdit:
            if (msg == WM_LBUTTONDBLCLK) {
                // The view selects the word it hits; the window logic reads that selection.
                const LRESULT result = DefSubclassProc(h, msg, wp, lp);
                CHARRANGE range = {};
                SendMessageW(h, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&range));
                const std::u16string text = RichText(h);
                const int start = Utf8Offset(text, range.cpMin);
                const int end = Utf8Offset(text, range.cpMax);
                const std::string name = node.name;
                {
                    const ScopedFlag applying(applying_);
                    form_.SetSelection(name, start, end - start);
                }
                Fire(name, Event::DblClick);
                return result;
            }
            break;
        case Kind::Grid:
        case Kind::FolderList:
            // Enter opens the row or the folder, as a double-click does.
            if (msg == WM_GETDLGCODE && lp != 0) {
                const auto* key = reinterpret_cast<const MSG*>(lp);
                if (key->message == WM_KEYDOWN && key->wParam == VK_RETURN)
                    return DLGC_WANTMESSAGE;
            }
            if (msg == WM_KEYDOWN && wp == VK_RETURN) {
                SendMessageW(GetParent(h), WM_COMMAND, MAKEWPARAM(node.id, LBN_DBLCLK),
                             reinterpret_cast<LPARAM>(h));
                return 0;
            }
            break;
        default:
            break;
    }
    return DefSubclassProc(h, msg, wp, lp);
}

}  // namespace mv::ui::win32
