/*
 * Makes a native window for a form and its controls and keeps the two in step. A change in the
 * form arrives through the observer in Apply, which handles what the kinds share and leaves the
 * rest to the control's adapter. Input arrives in the main or a container window procedure, goes
 * through OnChildMessage to the adapter, and reaches the form's handlers through Fire. While
 * applying_ is set, notifications from controls are dropped, so the window's own changes are not
 * taken for input. While busy_ is above zero a handler or hook is running and closing waits.
 */
#include "ui/win32/form_window.h"

#include <commctrl.h>

#include <algorithm>
#include <utility>

#include "base/win/strings.h"
#include "ui/layout.h"
#include "ui/scoped_flag.h"
#include "ui/win32/control_adapter.h"
#include "ui/win32/folder_list_view.h"
#include "ui/win32/gauge.h"
#include "ui/win32/grid_view.h"
#include "ui/win32/menu_and_tabs.h"
#include "ui/win32/plain_controls.h"
#include "ui/win32/resources.h"
#include "ui/win32/rich_text_view.h"

namespace mv::ui::win32 {

namespace {

using base::win::ScopedBrush;
using base::win::Utf8ToWide;

constexpr wchar_t kMainClass[] = L"MorvaneMainWindow";
constexpr wchar_t kContainerClass[] = L"MorvanePanel";
constexpr wchar_t kNodeProp[] = L"MorvaneControl";

// Ids are handed out upwards from here in order of creation: 100, 101 and so on. WM_COMMAND
// carries them in 16 bits, so they must stay below 65536.
constexpr UINT kFirstControlId = 100;
// Timer ids start at 1 because TimerId returns 0 for an unknown name.
constexpr UINT kFirstTimerId = 1;
// The smallest window that still shows every page's buttons, at 96 DPI.
constexpr int kMinClientWidth = 560;
constexpr int kMinClientHeight = 430;

// Which adapter shows each kind of control.
constexpr std::pair<Kind, AdapterKind> kAdapters[] = {
    {Kind::Form, AdapterKind::PlainControls},      {Kind::Panel, AdapterKind::PlainControls},
    {Kind::PageControl, AdapterKind::MenuAndTabs}, {Kind::Page, AdapterKind::MenuAndTabs},
    {Kind::Button, AdapterKind::PlainControls},    {Kind::Label, AdapterKind::PlainControls},
    {Kind::Edit, AdapterKind::PlainControls},      {Kind::Memo, AdapterKind::PlainControls},
    {Kind::RichEdit, AdapterKind::RichTextView},   {Kind::CheckBox, AdapterKind::PlainControls},
    {Kind::Gauge, AdapterKind::PlainControls},     {Kind::Grid, AdapterKind::GridView},
    {Kind::Image, AdapterKind::PlainControls},     {Kind::Splitter, AdapterKind::PlainControls},
    {Kind::DriveBox, AdapterKind::PlainControls},  {Kind::FolderList, AdapterKind::FolderList},
    {Kind::FileList, AdapterKind::PlainControls},  {Kind::FilterBox, AdapterKind::PlainControls},
    {Kind::MainMenu, AdapterKind::MenuAndTabs},    {Kind::MenuItem, AdapterKind::MenuAndTabs},
    {Kind::Timer, AdapterKind::PlainControls},
};

// The control's edges at the window's DPI: each edge scaled on its own, so that two
// controls that meet at 96 DPI still meet.
RECT Scaled(const FormWindow& window, const Control& control) {
    // A control at left 10 with width 15 gets Scale(25) as its right edge, the very value its
    // neighbour at left 25 gets as its left edge. Scaling the width by itself could round
    // differently and leave a gap or an overlap.
    return {window.Scale(control.left), window.Scale(control.top),
            window.Scale(control.left + control.width), window.Scale(control.top + control.height)};
}

// The form itself: the first control it declares.
const Control& Root(const Form& form) {
    return form.Get(form.Names().front());
}

}  // namespace

// ---- construction

FormWindow::FormWindow(Form& form, WindowHooks hooks) : form_(form), hooks_(std::move(hooks)) {
    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_STANDARD_CLASSES | ICC_TAB_CLASSES | ICC_BAR_CLASSES;
    InitCommonControlsEx(&controls);
    RegisterClasses();
    RegisterGaugeClass();
    // The adapters must exist before Build, which calls AdapterOf for the controls it makes.
    plain_ = std::make_unique<PlainControls>(*this);
    grid_ = std::make_unique<GridView>(*this);
    folders_ = std::make_unique<FolderListView>(*this);
    richText_ = std::make_unique<RichTextView>(*this);
    menuAndTabs_ = std::make_unique<MenuAndTabs>(*this);
    Build();
}

FormWindow::~FormWindow() {
    // Stop observing first, so that a change to the form from here on no longer reaches a window
    // that is being taken down. If the user has already closed the window, hwnd_ is null and only
    // this step is left.
    form_.StopObserving(observer_);
    if (hwnd_ != nullptr)
        DestroyWindow(hwnd_);
    // The menu bar goes with the window; the fonts, brushes, icons and images go with
    // their owners, after the window.
}

void FormWindow::RegisterClasses() {
    // The static makes the registration run once per process; further form windows reuse the
    // classes.
    static const bool registered = [] {
        const auto add = [](const wchar_t* name, WNDPROC proc, HBRUSH background, HICON icon) {
            WNDCLASSEXW wc = {};
            wc.cbSize = sizeof wc;
            wc.style = CS_DBLCLKS;
            wc.lpfnWndProc = proc;
            wc.hInstance = Instance();
            wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
            wc.hbrBackground = background;
            wc.hIcon = icon;
            wc.lpszClassName = name;
            RegisterClassExW(&wc);
        };
        add(kMainClass, MainProc, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1),
            LoadIconW(Instance(), kAppIcon));
        // No background brush: ContainerProc erases these windows itself in the colour the form
        // gives them.
        add(kContainerClass, ContainerProc, nullptr, nullptr);
        return true;
    }();
    (void)registered;
}

const wchar_t* FormWindow::ContainerClass() {
    return kContainerClass;
}

// A kind that is missing from kAdapters falls back to the plain controls' adapter.
ControlAdapter& FormWindow::AdapterOf(Kind kind) const {
    AdapterKind which = AdapterKind::PlainControls;
    for (const auto& [k, adapter] : kAdapters)
        if (k == kind)
            which = adapter;
    switch (which) {
        case AdapterKind::GridView:
            return *grid_;
        case AdapterKind::FolderList:
            return *folders_;
        case AdapterKind::RichTextView:
            return *richText_;
        case AdapterKind::MenuAndTabs:
            return *menuAndTabs_;
        case AdapterKind::PlainControls:
            break;
    }
    return *plain_;
}

void FormWindow::Build() {
    const Control& root = Root(form_);
    // The declared size, before the window's first sizes reach the form.
    const int declaredWidth = root.width, declaredHeight = root.height;
    // Messages sent during this call find hwnd_ still null, so MainProc gives them the default
    // handling. Nothing reaches the form until the handle is stored.
    hwnd_ = CreateWindowExW(WS_EX_CONTROLPARENT, kMainClass, Utf8ToWide(root.caption).c_str(),
                            WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                            640, 480, nullptr, nullptr, Instance(), this);
    if (hwnd_ == nullptr)
        throw SystemFailure("The main window could not be created");
    dpi_ = static_cast<int>(GetDpiForWindow(hwnd_));
    if (dpi_ <= 0)
        dpi_ = 96;
    // The window property keeps this entry's address, here and in CreateControl, so nodes_ must
    // not move its entries when it grows, and none may be removed while its window lives.
    Node& self = nodes_[root.name];
    self.name = root.name;
    self.kind = Kind::Form;
    self.hwnd = hwnd_;
    SetPropW(hwnd_, kNodeProp, &self);

    tooltip_ = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr,
                               Instance(), nullptr);

    // A parent has to come before its children in Names(), because ParentHandle looks up a window
    // that must already exist.
    for (const std::string& name : form_.Names()) {
        const Control& control = form_.Get(name);
        if (control.kind != Kind::Form)
            CreateControl(control);
    }
    menuAndTabs_->BuildMenu();
    Position(declaredWidth, declaredHeight);

    // Observing starts only when all windows exist. Whatever the form held or changed before that
    // is brought over by the ApplyAll pass that follows.
    observer_ = form_.Observe(
        [this](const Control& control, Property property) { Apply(control, property); });
    for (const std::string& name : form_.Names())
        ApplyAll(form_.Get(name));
    // Position may already have given the form this size while nobody observed it; OnSize then
    // still aligns the children.
    OnSize();
}

// The client area the form declares, at this monitor's DPI, centred on its work area.
void FormWindow::Position(int width, int height) {
    // The rectangle starts as the client area and grows outwards by caption, borders and menu bar,
    // so left and top turn negative and the size must be taken as a difference.
    RECT frame = {0, 0, Scale(width), Scale(height)};
    AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, TRUE, WS_EX_CONTROLPARENT,
                             static_cast<UINT>(dpi_));
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    const int frameWidth = frame.right - frame.left;
    const int frameHeight = frame.bottom - frame.top;
    // A frame 800 wide on a work area 1920 wide starts 560 from its left edge. A frame larger than
    // the work area starts at its top left corner, so the caption stays in reach.
    SetWindowPos(hwnd_, nullptr,
                 work.left + std::max(0L, (work.right - work.left - frameWidth) / 2),
                 work.top + std::max(0L, (work.bottom - work.top - frameHeight) / 2), frameWidth,
                 frameHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

// A control whose parent has no native window is placed directly in the main window.
HWND FormWindow::ParentHandle(const Control& control) const {
    const Node* parent = NodeOf(control.parent);
    return parent != nullptr && parent->hwnd != nullptr ? parent->hwnd : hwnd_;
}

void FormWindow::CreateControl(const Control& control) {
    Node& node = nodes_[control.name];
    node.name = control.name;
    node.kind = control.kind;
    // Controls without a native window get a node and an id as well.
    node.id = kFirstControlId + static_cast<UINT>(ids_.size());
    // The id must be known before the window is made: an owner-drawn list box sends WM_MEASUREITEM
    // during its creation, and OnMeasureItem finds the control by this id.
    ids_[node.id] = control.name;

    ControlAdapter& adapter = AdapterOf(control.kind);
    const std::optional<NativeControl> native = adapter.Native(control);
    if (!native)
        return;
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS | native->style;
    if (control.visible && !native->hidden)
        style |= WS_VISIBLE;
    if (!control.enabled)
        style |= WS_DISABLED;
    const RECT r = Scaled(*this, control);
    node.hwnd = CreateWindowExW(native->exStyle, native->className, nullptr, style, r.left, r.top,
                                r.right - r.left, r.bottom - r.top, ParentHandle(control),
                                reinterpret_cast<HMENU>(static_cast<UINT_PTR>(node.id)), Instance(),
                                native->creationData);
    if (node.hwnd == nullptr)
        throw SystemFailure("The control " + control.name + " could not be created");
    // The property must be set before Created, because an adapter may subclass the window there
    // and SubclassProc finds the control through it.
    SetPropW(node.hwnd, kNodeProp, &node);
    adapter.Created(control, node.hwnd);
}

// The node's id doubles as the subclass id; SubclassProc needs the same id to remove itself. The
// window must already be in nodes_, otherwise this throws.
void FormWindow::Subclass(const Control& control, HWND h) {
    const Node* node = NodeOf(control.name);
    if (node == nullptr ||
        !SetWindowSubclass(h, SubclassProc, node->id, reinterpret_cast<DWORD_PTR>(this)))
        throw SystemFailure("The control " + control.name + " could not be subclassed");
}

// ---- the form's changes

void FormWindow::ApplyAll(const Control& control) {
    Node* node = NodeOf(control.name);
    const HWND h = node != nullptr ? node->hwnd : nullptr;
    ControlAdapter& adapter = AdapterOf(control.kind);
    if (h != nullptr && control.kind != Kind::Form)
        adapter.SetFont(control, h, FontOf(control.font), false);
    // Visible and Enabled are not in this list because CreateControl already put them into the
    // window's style.
    for (Property property :
         {Property::Caption, Property::Text, Property::Hint, Property::Checked, Property::Glyph,
          Property::Gauge, Property::Items, Property::Grid, Property::Timer, Property::Color})
        Apply(control, property);
    adapter.Completed(control, h);
}

// Changes that arrive after the window is gone are ignored, since hwnd_ is cleared with
// WM_NCDESTROY. The flag is needed because setting a text, for example, makes an edit send the
// same notification as typing does.
void FormWindow::Apply(const Control& control, Property property) {
    if (hwnd_ == nullptr)
        return;
    const ScopedFlag applying(applying_);
    Node* node = NodeOf(control.name);
    const HWND h = node != nullptr ? node->hwnd : nullptr;
    if (!ApplyShared(control, property, h))
        AdapterOf(control.kind).Apply(control, property, h);
}

// What every kind of control shows alike; false for what depends on the kind.
bool FormWindow::ApplyShared(const Control& control, Property property, HWND h) {
    // Menu entries and pages are shown by their menu and their page control.
    const bool shownByOwner = control.kind == Kind::MenuItem || control.kind == Kind::Page;
    // Returning false passes the property on to the adapter. So the visibility of a menu entry
    // goes to the menu's adapter, while that of a button is settled here.
    switch (property) {
        case Property::Visible:
            if (shownByOwner)
                return false;
            if (h != nullptr) {
                // SW_SHOWNA shows the control without activating it. An aligned control that
                // appears or goes can change the room left for its siblings, so the parent is laid
                // out again.
                ShowWindow(h, control.visible ? SW_SHOWNA : SW_HIDE);
                if (control.align != Align::None)
                    Realign(control.parent);
            }
            return true;
        case Property::Enabled:
            if (h == nullptr || control.kind == Kind::MenuItem)
                return false;
            EnableWindow(h, control.enabled);
            return true;
        case Property::Caption:
            if (shownByOwner || control.kind == Kind::PageControl)
                return false;
            if (h != nullptr)
                SetWindowTextW(h, Utf8ToWide(control.caption).c_str());
            return true;
        case Property::Hint:
            ShowHint(control, h);
            return true;
        case Property::Bounds:
            // The form's bounds follow the window's client area, so the window itself is not moved
            // here; only the children are aligned to the new size.
            if (control.kind == Kind::Form)
                Realign(control.name);
            else
                Place(control);
            return true;
        case Property::Color:
            if (h != nullptr) {
                // The adapter takes the colour first; the repaint then asks for the background
                // again.
                AdapterOf(control.kind).Apply(control, property, h);
                InvalidateRect(h, nullptr, TRUE);
            }
            return true;
        case Property::Cursor:
            ApplyCursor();
            return true;
        case Property::Focus:
            // NameOf climbs to the control that holds the focused window, so focus in the edit
            // field inside a combo box counts as focus on the combo box and is not taken away from
            // it.
            if (const HWND focus = Handle(form_.ActiveControl());
                focus != nullptr && NameOf(GetFocus()) != form_.ActiveControl())
                SetFocus(focus);
            return true;
        default:
            return false;
    }
}

void FormWindow::ShowHint(const Control& control, HWND h) {
    if (h == nullptr || tooltip_ == nullptr || control.hint.empty())
        return;
    const std::wstring hint = Utf8ToWide(control.hint);
    TOOLINFOW tool = {};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = ParentHandle(control);
    // With TTF_IDISHWND the tool is identified by its window handle, and TTF_SUBCLASS lets the
    // tooltip see the mouse without any relaying in the message loop.
    tool.uId = reinterpret_cast<UINT_PTR>(h);
    tool.lpszText = const_cast<wchar_t*>(hint.c_str());
    // Removing the tool first makes a repeated call replace the text instead of adding the tool
    // twice. For a control without a tool the removal does nothing.
    SendMessageW(tooltip_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void FormWindow::Place(const Control& control) {
    const Node* node = NodeOf(control.name);
    if (node == nullptr || node->hwnd == nullptr)
        return;
    ControlAdapter& adapter = AdapterOf(control.kind);
    RECT r = Scaled(*this, control);
    adapter.AdjustPlace(control, r);
    RECT old;
    GetWindowRect(node->hwnd, &old);
    // The current place comes in screen coordinates and has to be in the parent's before it can be
    // compared with the wanted one.
    MapWindowPoints(nullptr, GetParent(node->hwnd), reinterpret_cast<POINT*>(&old), 2);
    if (!EqualRect(&old, &r))
        MoveWindow(node->hwnd, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    // This and the alignment below run even when the control did not move, because its contents or
    // its children may still need a new layout.
    adapter.Placed(control, node->hwnd);
    Realign(control.name);
}

// The aligned children of `parent` after its size changed; each child whose size
// changed gets its Resize event, as the window logic's layout rules expect.
void FormWindow::Realign(std::string_view parent) {
    // The layout works in the form's units at 96 DPI; Place scales the result. An adapter that
    // returns true has laid out the children itself.
    const Control& p = form_.Get(parent);
    if (AdapterOf(p.kind).Realign(p))
        return;
    for (const AlignedChild& child : AlignChildren(form_, parent, p.width, p.height))
        SetChildBounds(child.name, child.bounds);
}

void FormWindow::SetChildBounds(const std::string& child, const Bounds& bounds) {
    const Control& c = form_.Get(child);
    // Compare before SetBounds: c refers to the form's own control, which holds the new size
    // afterwards. A control that only moved gets no Resize event.
    const bool resized = c.width != bounds.width || c.height != bounds.height;
    form_.SetBounds(child, bounds.left, bounds.top, bounds.width, bounds.height);
    if (resized && form_.HasHandler(child, Event::Resize))
        Fire(child, Event::Resize);
}

// This changes the pointer at once. The WM_SETCURSOR case in OnChildMessage keeps the hourglass
// when the mouse moves again.
void FormWindow::ApplyCursor() {
    SetCursor(
        LoadCursorW(nullptr, form_.ScreenCursor() == Cursor::HourGlass ? IDC_WAIT : IDC_ARROW));
}

void FormWindow::AddTimer(const Control& timer) {
    // The entry alone makes the timer known to TimerId; it stays stopped until RunTimer.
    timers_[timer.name] = false;
}

void FormWindow::RunTimer(const Control& timer) {
    const UINT id = TimerId(timer.name);
    // SetTimer on a running timer starts its interval again.
    if (timer.enabled)
        ::SetTimer(hwnd_, id, static_cast<UINT>(std::max(timer.interval, 1)), nullptr);
    else
        KillTimer(hwnd_, id);
    timers_[timer.name] = timer.enabled;
}

HFONT FormWindow::FontOf(const Font& font) {
    // The DPI is part of the key, so a DPI change makes new fonts and leaves the old ones alive
    // for controls that still use them. The handles belong to fonts_ and must not be deleted by
    // the caller.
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
    // The nearest control upwards with one of the two known colours decides: a label without a
    // colour of its own on a white panel gives white. Any other colour name counts as none, and an
    // unknown control gives the button face.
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
    // Keyed by the colour itself, so controls of one colour share a brush. The brush stays owned
    // here; a window procedure may return it but must not delete it.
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
    // Climbing from the window lets an inner window, such as a combo box's edit field, answer with
    // its control's name. A window outside the form gives an empty name.
    for (HWND w = window; w != nullptr; w = GetParent(w))
        if (const auto* node = static_cast<const Node*>(GetPropW(w, kNodeProp)))
            return node->name;
    return {};
}

std::string FormWindow::RowKey(LPARAM itemData) const {
    return grid_->RowKey(itemData);
}

Glyph FormWindow::GlyphOf(HWND button) const {
    return plain_->GlyphOf(button);
}

UINT FormWindow::MenuId(std::string_view name) const {
    return menuAndTabs_->MenuId(name);
}

HMENU FormWindow::SubMenu(std::string_view name) const {
    return menuAndTabs_->SubMenu(name);
}

HMENU FormWindow::MenuBar() const {
    return menuAndTabs_->MenuBar();
}

HWND FormWindow::TabStrip() const {
    return menuAndTabs_->TabStrip();
}

// An unknown timer counts as stopped.
bool FormWindow::TimerRunning(std::string_view name) const {
    const auto it = timers_.find(name);
    return it != timers_.end() && it->second;
}

UINT FormWindow::TimerId(std::string_view name) const {
    // The id is the timer's place in timers_, so with three timers the ids are 1, 2 and 3. Adding
    // another can shift the ones after it, so all timers must be added before the first one is
    // started.
    UINT id = kFirstTimerId;
    for (const auto& [timer, running] : timers_) {
        if (timer == name)
            return id;
        ++id;
    }
    return 0;
}

// ---- events

void FormWindow::Fire(std::string_view name, Event event) {
    // A counter, not a flag: a handler may fire further events, and only the end of the outermost
    // one brings it back to 0.
    ++busy_;
    form_.Fire(name, event);
    --busy_;
    // This can destroy the window, so code after a Fire must not count on hwnd_ still being set.
    CloseIfAsked();
}

// The form's change comes back through the observer while the input is being copied; with the flag
// set, a notification the control sends in answer is not taken as new input.
void FormWindow::TakeInput(const std::function<void()>& copy) {
    const ScopedFlag applying(applying_);
    copy();
}

void FormWindow::TakeInput(const std::function<void()>& copy, std::string_view name, Event event) {
    // The copy is finished and the flag dropped before the event, so the handler sees the new
    // value.
    TakeInput(copy);
    Fire(name, event);
}

void FormWindow::RequestClose() {
    // Sent as WM_CLOSE so that it takes the same way as the window's close button, including the
    // wait for a running handler.
    if (hwnd_ != nullptr)
        SendMessageW(hwnd_, WM_CLOSE, 0, 0);
}

void FormWindow::OnClose() {
    // A close while a handler runs (its message pump took the click) waits for it.
    if (busy_ > 0) {
        // CloseIfAsked picks this up once busy_ is back at 0.
        closePending_ = true;
        return;
    }
    if (closing_ || hwnd_ == nullptr)
        return;
    // Set before the hook runs and never cleared: a second request cannot start the closing again.
    // The raised busy_ also defers a WM_CLOSE that arrives while the hook pumps messages. The hook
    // cannot keep the window open.
    closing_ = true;
    ++busy_;
    if (hooks_.close)
        hooks_.close();
    --busy_;
    DestroyWindow(hwnd_);
}

void FormWindow::CloseIfAsked() {
    // Closes for either of two reasons: a close that had to wait, or the closed hook reporting
    // that the window logic is done. Nothing happens while a handler still runs or the closing is
    // under way.
    if (busy_ == 0 && hwnd_ != nullptr && !closing_ &&
        (closePending_ || (hooks_.closed && hooks_.closed())))
        OnClose();
}

void FormWindow::Show() {
    ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
    SetForegroundWindow(hwnd_);
    // The pages are brought up before the Show event, so its handlers find them in place. That
    // event may already close the window again.
    menuAndTabs_->ShowActivePages();
    Fire(Root(form_).name, Event::Show);
}

bool FormWindow::PreTranslate(MSG& msg) {
    if (hwnd_ == nullptr)
        return false;
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_TAB && hooks_.dialogKey) {
        const std::string focused = NameOf(GetFocus());
        if (!focused.empty() && form_.Find(focused) != nullptr) {
            // The form learns which control really has the focus before the hook decides where Tab
            // leads; a mouse click may have moved it.
            TakeInput([&] { form_.SetFocus(focused); });
            // A close asked for during the hook is held back here and carried out by
            // RunMessageLoop's CloseIfAsked.
            ++busy_;
            // A negative key state has the high bit set, which means Shift is down.
            const bool handled = hooks_.dialogKey(VK_TAB, GetKeyState(VK_SHIFT) < 0);
            --busy_;
            if (handled)
                return true;
        }
    }
    // Handles the other keyboard navigation. When it returns true it has already dispatched the
    // message, and the caller must not do so again.
    return IsDialogMessageW(hwnd_, &msg) != FALSE;
}

int FormWindow::RunMessageLoop() {
    MSG msg = {};
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop. The test of hwnd_
    // ends it as soon as the window is destroyed.
    while (hwnd_ != nullptr && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // While timersScripted_ is set, WM_TIMER messages are taken from the queue and dropped, so
        // no Timer event comes from the clock.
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

// When a handler calls this, the window can repaint and take input in the middle of its work. A
// click on the close button is then only noted, and the close follows when the outermost Fire
// returns.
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
    // Without a control handle the command comes from a menu, with code 0, or from an accelerator,
    // with code 1, which is ignored here.
    if (control == nullptr) {
        if (code == 0)
            menuAndTabs_->OnMenuCommand(id);
        return;
    }
    const Node* node = NodeOfId(id);
    if (node == nullptr || applying_)
        return;
    const Control& changed = form_.Get(node->name);
    AdapterOf(changed.kind).OnCommand(changed, code, control);
}

bool FormWindow::OnNotify(const NMHDR& header) {
    // Notifications are not looked up by control; they all go to the adapter of the menu and the
    // tabs.
    if (applying_)
        return false;
    return menuAndTabs_->OnNotify(header);
}

bool FormWindow::OnMeasureItem(MEASUREITEMSTRUCT& item) {
    if (item.CtlType != ODT_LISTBOX)
        return false;
    // Looked up by id because the list box may still be in creation, when its node holds no handle
    // yet.
    const Node* node = NodeOfId(item.CtlID);
    if (node == nullptr)
        return false;
    const Control& control = form_.Get(node->name);
    return AdapterOf(control.kind).Measure(control, item);
}

bool FormWindow::OnDrawItem(const DRAWITEMSTRUCT& item) {
    // Other owner-drawn types get the default handling. Unlike OnCommand this does not look at
    // applying_, since a list must still be drawn while the form's changes are shown.
    if (item.CtlType != ODT_LISTBOX)
        return false;
    const Node* node = NodeOfId(item.CtlID);
    if (node == nullptr)
        return false;
    const Control& control = form_.Get(node->name);
    AdapterOf(control.kind).Draw(control, item);
    return true;
}

void FormWindow::OnTimer(WPARAM id) {
    for (const auto& [name, running] : timers_) {
        if (TimerId(name) == id) {
            // The name is copied and the loop left right after the event, so a handler that
            // changes timers_ cannot disturb either. An id of no timer is ignored.
            const std::string timer = name;
            Fire(timer, Event::Timer);
            return;
        }
    }
}

void FormWindow::OnSize() {
    // A minimized window has an empty client area, which would squeeze the form's layout to
    // nothing.
    if (hwnd_ == nullptr || IsIconic(hwnd_))
        return;
    RECT client;
    GetClientRect(hwnd_, &client);
    const Control& root = Root(form_);
    const int width = Unscale(client.right), height = Unscale(client.bottom);
    if (root.width == width && root.height == height) {
        // The same size can still need an alignment, as at the end of Build or after a DPI change.
        Realign(root.name);
    } else {
        const std::string name = root.name;
        // The new bounds come back through Apply and align the children before the Resize handlers
        // run. The position is always 0, 0, because children are placed relative to the client
        // area.
        form_.SetBounds(name, 0, 0, width, height);
        Fire(name, Event::Resize);
    }
}

void FormWindow::OnDpiChanged(int dpi, const RECT& suggested) {
    // Set first, because the fonts and places below are computed from it.
    dpi_ = dpi;
    const ScopedFlag applying(applying_);
    for (const std::string& name : form_.Names()) {
        const Control& control = form_.Get(name);
        if (const Node* node = NodeOf(name);
            node != nullptr && node->hwnd != nullptr && control.kind != Kind::Form)
            AdapterOf(control.kind).SetFont(control, node->hwnd, FontOf(control.font), true);
    }
    // The suggested rectangle keeps the window at the same apparent size and under the pointer
    // while it is dragged to another monitor.
    SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    for (const std::string& name : form_.Names()) {
        const Control& control = form_.Get(name);
        // The bounds in the form's units have not changed, so the form reports nothing and each
        // control has to be placed at the new scale here.
        if (control.kind != Kind::Form)
            Place(control);
        AdapterOf(control.kind).DpiChanged(control, Handle(name));
    }
    OnSize();
    InvalidateRect(hwnd_, nullptr, TRUE);
}

// ---- window procedures

bool FormWindow::OnChildMessage(HWND container, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    // Controls send these messages to their direct parent, which may be the main window or a
    // container, so both procedures come here first. True means that result is the answer; false
    // leaves the message to the caller.
    result = 0;
    switch (msg) {
        case WM_COMMAND:
            OnCommand(LOWORD(wp), HIWORD(wp), reinterpret_cast<HWND>(lp));
            return true;
        case WM_NOTIFY:
            // The answer stays 0 whatever the adapter returns, so a notification cannot be refused
            // this way.
            OnNotify(*reinterpret_cast<const NMHDR*>(lp));
            return true;
        case WM_MEASUREITEM:
            result = OnMeasureItem(*reinterpret_cast<MEASUREITEMSTRUCT*>(lp));
            return result != 0;
        case WM_DRAWITEM:
            result = OnDrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
            return result != 0;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORLISTBOX:
            return OnControlColor(container, msg, wp, lp, result);
        case WM_SETCURSOR:
            // With any other cursor the default handling picks the pointer, so edits keep their
            // text cursor.
            if (form_.ScreenCursor() != Cursor::HourGlass)
                return false;
            SetCursor(LoadCursorW(nullptr, IDC_WAIT));
            result = TRUE;
            return true;
        default:
            return false;
    }
}

// The backgrounds of the controls: a read-only edit's as any edit's, a list's as its
// adapter paints it, the rest as their container.
bool FormWindow::OnControlColor(HWND container, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    const auto child = reinterpret_cast<HWND>(lp);
    const auto dc = reinterpret_cast<HDC>(wp);
    if (msg == WM_CTLCOLORLISTBOX) {
        const Control* control = form_.Find(NameOf(child));
        const HBRUSH brush =
            control != nullptr ? AdapterOf(control->kind).ListBackground(*control, dc) : nullptr;
        result = reinterpret_cast<LRESULT>(brush);
        // Without a brush from the adapter the message counts as unhandled and the system paints
        // the list as usual.
        return brush != nullptr;
    }
    wchar_t className[32] = {};
    GetClassNameW(child, className, 32);
    // Read-only and disabled edits ask with WM_CTLCOLORSTATIC, so the class name is what tells
    // them from labels.
    if (_wcsicmp(className, WC_EDITW) == 0) {
        // A read-only edit reads like any edit.
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        result = reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        return true;
    }
    const std::string owner = NameOf(container);
    SetBkMode(dc, TRANSPARENT);
    // The text's background colour and the brush must come from the same owner, or the text would
    // stand on a patch of another colour.
    SetBkColor(dc, ColorOf(owner));
    result = reinterpret_cast<LRESULT>(BrushOf(owner));
    return true;
}

LRESULT CALLBACK FormWindow::MainProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        // Caption, menu and scroll bars follow the monitor's DPI too.
        EnableNonClientDpiScaling(hwnd);
    }
    auto* self = reinterpret_cast<FormWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // True while the window is being created and again after WM_NCDESTROY; such messages must not
    // reach OnMain.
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
            // The limit applies to the whole window, so the frame is added to the client size. At
            // 144 DPI the smallest client area is 840 by 645.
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
            OnTimer(wp);
            return 0;
        case WM_INITMENUPOPUP:
            // A nonzero high word marks the system menu, which is not the form's.
            if (HIWORD(lp) == 0)
                menuAndTabs_->OnInitMenuPopup(reinterpret_cast<HMENU>(wp));
            return 0;
        case WM_CLOSE:
            // Not passed on to DefWindowProcW, which would destroy the window at once, without the
            // hook and without waiting for a handler.
            OnClose();
            return 0;
        case WM_DESTROY:
            // The handle is still valid here. Stopping a timer that does not run does no harm.
            for (const auto& [name, running] : timers_)
                KillTimer(hwnd_, TimerId(name));
            PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY:
            // The last message a window gets. Apply, the loops and the destructor take the null
            // handle as the sign that the window is gone.
            hwnd_ = nullptr;
            return 0;
        default:
            return DefWindowProcW(hwnd_, msg, wp, lp);
    }
}

LRESULT CALLBACK FormWindow::ContainerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // Whoever makes a window of this class must pass the FormWindow as its creation data; any
    // other pointer would be misread here.
    auto* self = static_cast<FormWindow*>(CreationData(hwnd, msg, lp));
    if (self != nullptr && self->hwnd_ != nullptr) {
        LRESULT result = 0;
        if (self->OnChildMessage(hwnd, msg, wp, lp, result))
            return result;
        if (msg == WM_ERASEBKGND) {
            RECT client;
            GetClientRect(hwnd, &client);
            // The class has no brush of its own, so this is what paints the background; returning
            // 1 tells the system that it is erased.
            FillRect(reinterpret_cast<HDC>(wp), &client, self->BrushOf(self->NameOf(hwnd)));
            return 1;
        }
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK FormWindow::SubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id,
                                          DWORD_PTR window) {
    if (msg == WM_NCDESTROY) {
        // A subclass has to be removed before its window is gone, and this is the last message
        // that allows it.
        RemoveWindowSubclass(hwnd, SubclassProc, id);
        return DefSubclassProc(hwnd, msg, wp, lp);
    }
    const auto* node = static_cast<const Node*>(GetPropW(hwnd, kNodeProp));
    auto* self = reinterpret_cast<FormWindow*>(window);
    if (const Control* control =
            node != nullptr && self != nullptr ? self->form_.Find(node->name) : nullptr) {
        // An empty result means the adapter has no interest in the message, and the control's own
        // procedure gets it.
        if (const auto result =
                self->AdapterOf(control->kind).Subclassed(*control, hwnd, node->id, msg, wp, lp))
            return *result;
    }
    return DefSubclassProc(hwnd, msg, wp, lp);
}

}  // namespace mv::ui::win32
