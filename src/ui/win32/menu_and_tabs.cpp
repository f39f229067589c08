/*
 * Turns the form's menu entries into a Win32 menu bar and its page controls into container windows
 * with a tab strip, and carries the user's choices back as form events. Menu changes rebuild the
 * whole bar, and commands find their entry by its place in the form's list of names. For pages,
 * UpdateTabs records which page a tab stands for, Realign divides the space and ShowActivePage
 * brings windows, focus and selected tab into line. Created must have made a strip before
 * UpdateTabs can fill it.
 */
#include "ui/win32/menu_and_tabs.h"

#include <algorithm>

#include "base/win/strings.h"
#include "ui/layout.h"
#include "ui/win32/form_window.h"

namespace mv::ui::win32 {

namespace {

using base::win::Utf8ToWide;

// An entry's command id is this plus its index in the form's names. MenuId and OnMenuCommand must
// agree on that, and the order of names must not change between building the menu and receiving a
// command.
constexpr UINT kFirstMenuId = 1000;
// Room below each row of tabs for the tabs' bottom edges, at 96 DPI.
constexpr int kTabEdge = 5;

}  // namespace

// ---- the page controls

std::optional<NativeControl> MenuAndTabs::Native(const Control& control) {
    switch (control.kind) {
        case Kind::PageControl:
            return NativeControl{FormWindow::ContainerClass(), WS_CLIPCHILDREN, WS_EX_CONTROLPARENT,
                                 &window_};
        case Kind::Page: {
            // Pages are shown by their page control.
            const Control* holder = window_.form().Find(control.parent);
            NativeControl page{FormWindow::ContainerClass(), WS_CLIPCHILDREN, WS_EX_CONTROLPARENT,
                               &window_};
            // A page starts hidden unless its page control names it as active; a page without a
            // holder stays hidden.
            page.hidden = holder == nullptr || control.name != holder->activePage;
            return page;
        }
        default:
            return std::nullopt;
    }
}

void MenuAndTabs::Created(const Control& control, HWND h) {
    if (control.kind != Kind::PageControl)
        return;
    // The strip is a child of the page control's window but no control of the form, so its font
    // and place have to be passed on by hand. It is created with no size; Realign gives it one.
    strips_[control.name].tabs =
        CreateWindowExW(0, WC_TABCONTROLW, nullptr,
                        WS_CHILD | WS_CLIPSIBLINGS | WS_TABSTOP | TCS_BOTTOM | TCS_MULTILINE, 0, 0,
                        0, 0, h, nullptr, Instance(), nullptr);
}

void MenuAndTabs::SetFont(const Control& control, HWND h, HFONT font, bool redraw) {
    ControlAdapter::SetFont(control, h, font, redraw);
    if (const Strip* strip = StripOf(control.name); strip != nullptr && strip->tabs != nullptr)
        SendMessageW(strip->tabs, WM_SETFONT, reinterpret_cast<WPARAM>(font), redraw);
}

void MenuAndTabs::Completed(const Control& control, HWND /*h*/) {
    if (control.kind != Kind::PageControl)
        return;
    UpdateTabs(control);
    ShowActivePage(control);
}

void MenuAndTabs::Apply(const Control& control, Property property, HWND /*h*/) {
    switch (control.kind) {
        case Kind::MenuItem:
            if (property == Property::Visible || property == Property::Enabled ||
                property == Property::Caption || property == Property::Checked)
                BuildMenu();
            break;
        case Kind::Page:
            if (property == Property::Caption || property == Property::TabVisible)
                if (const Control* holder = window_.form().Find(control.parent))
                    UpdateTabs(*holder);
            break;
        case Kind::PageControl:
            if (property == Property::ActivePage)
                ShowActivePage(control);
            break;
        default:
            break;
    }
}

MenuAndTabs::Strip* MenuAndTabs::StripOf(std::string_view pageControl) {
    const auto it = strips_.find(pageControl);
    return it == strips_.end() ? nullptr : &it->second;
}

HWND MenuAndTabs::TabStrip() const {
    // The map is sorted, so the first page control is the first by name, not by creation.
    return strips_.empty() ? nullptr : strips_.begin()->second.tabs;
}

// Rebuilds the tabs so that tab i stands for strip->pages[i]. With pages A, B and C and B's tab
// hidden, tab 0 is A and tab 1 is C.
void MenuAndTabs::UpdateTabs(const Control& pageControl) {
    Strip* strip = StripOf(pageControl.name);
    if (strip == nullptr || strip->tabs == nullptr)
        return;
    strip->pages.clear();
    TabCtrl_DeleteAllItems(strip->tabs);
    for (const std::string& page : window_.form().Children(pageControl.name)) {
        const Control& c = window_.form().Get(page);
        if (!c.tabVisible)
            continue;
        std::wstring caption = Utf8ToWide(c.caption);
        TCITEMW item = {};
        item.mask = TCIF_TEXT;
        item.pszText = caption.data();
        // The new tab's index is the number of pages recorded so far, so the page is added only
        // afterwards.
        TabCtrl_InsertItem(strip->tabs, static_cast<int>(strip->pages.size()), &item);
        strip->pages.push_back(page);
    }
    // More or fewer tabs can change the number of tab rows and so the room for the pages. The
    // selection went with the deleted tabs and is set again below.
    window_.Realign(pageControl.name);
    ShowActivePage(pageControl);
}

void MenuAndTabs::ShowActivePages() {
    for (const std::string& name : window_.form().Names())
        if (const Control& control = window_.form().Get(name); control.kind == Kind::PageControl)
            ShowActivePage(control);
}

// Hides the other pages before showing the active one. If the active page has no window, no page
// is left showing.
void MenuAndTabs::ShowActivePage(const Control& pageControl) {
    const std::string& active = pageControl.activePage;
    HWND shown = nullptr;
    for (const std::string& page : window_.form().Children(pageControl.name)) {
        const HWND h = window_.Handle(page);
        if (h == nullptr)
            continue;
        if (page == active)
            shown = h;
        else
            ShowWindow(h, SW_HIDE);
    }
    if (shown != nullptr) {
        // IsWindowVisible is also false while a parent is hidden. The page is then marked visible
        // now and appears together with its parent. SW_SHOWNA leaves the activation alone.
        if (!IsWindowVisible(shown) || (GetWindowLongW(shown, GWL_STYLE) & WS_VISIBLE) == 0)
            ShowWindow(shown, SW_SHOWNA);
        // The focus may not stay on a control of a page that went away.
        const HWND focus = GetFocus();
        // A focus that sits on a visible child of the window is left where it is. Otherwise it
        // goes to the page's first tab stop, if the page has one.
        if (focus == nullptr || !IsWindowVisible(focus) || !IsChild(window_.hwnd(), focus)) {
            if (const HWND first = GetNextDlgTabItem(shown, nullptr, FALSE);
                first != nullptr && IsChild(shown, first))
                SetFocus(first);
        }
    }
    if (const Strip* strip = StripOf(pageControl.name);
        strip != nullptr && strip->tabs != nullptr) {
        const auto at = std::find(strip->pages.begin(), strip->pages.end(), active);
        // An active page whose tab is hidden has no index, and -1 clears the selection. Setting it
        // by message sends no TCN_SELCHANGE, so this doesn't come back through OnNotify.
        TabCtrl_SetCurSel(strip->tabs, at == strip->pages.end() ? -1 : at - strip->pages.begin());
    }
}

// The pages fill what the tab strip leaves of the page control.
bool MenuAndTabs::Realign(const Control& p) {
    if (p.kind != Kind::PageControl)
        return false;
    const Strip* strip = StripOf(p.name);
    const HWND tabs = strip != nullptr ? strip->tabs : nullptr;
    int rows = 0, tabHeight = 0;
    if (tabs != nullptr && !strip->pages.empty()) {
        // The strip first gets the full width, because the width decides how its tabs wrap and the
        // row count is read next. It isn't repainted, as it moves again below.
        MoveWindow(tabs, 0, 0, window_.Scale(p.width), window_.Scale(p.height), FALSE);
        rows = TabCtrl_GetRowCount(tabs);
        RECT item = {};
        TabCtrl_GetItemRect(tabs, 0, &item);
        // Back to 96 DPI units for PageArea: a tab 27 pixels high at 144 DPI counts as 18, plus 5
        // for the edge makes 23.
        tabHeight = window_.Unscale(item.bottom - item.top) + kTabEdge;
    }
    const Bounds area = PageArea(p.width, p.height, rows, tabHeight);
    if (tabs != nullptr) {
        const int top = window_.Scale(area.top + area.height);
        // The strip takes what is left below the pages. Subtracting in pixels makes it end exactly
        // at the page control's lower edge, whatever the scaling rounded.
        MoveWindow(tabs, 0, top, window_.Scale(p.width), window_.Scale(p.height) - top, TRUE);
        ShowWindow(tabs, strip->pages.empty() ? SW_HIDE : SW_SHOWNA);
    }
    // Hidden pages get the same bounds, so switching pages needs no new layout.
    for (const std::string& page : window_.form().Children(p.name))
        window_.SetChildBounds(page, area);
    return true;
}

bool MenuAndTabs::OnNotify(const NMHDR& header) {
    if (header.code != TCN_SELCHANGE)
        return false;
    for (const auto& [pageControl, strip] : strips_) {
        if (header.hwndFrom != strip.tabs)
            continue;
        const int at = TabCtrl_GetCurSel(strip.tabs);
        if (at < 0 || static_cast<std::size_t>(at) >= strip.pages.size())
            return true;
        // Copied, so that the name doesn't hang on the map's entry while the handlers run.
        const std::string name = pageControl;
        // Set before the event, so that a Change handler already finds the new page active.
        window_.form().SetActivePage(name, strip.pages[static_cast<std::size_t>(at)]);
        window_.Fire(name, Event::Change);
        return true;
    }
    return false;
}

// ---- the menu bar

void MenuAndTabs::BuildMenu() {
    HMENU old = menuBar_;
    // These handles belong to the old bar and go with it.
    popups_.clear();
    menuBar_ = CreateMenu();
    for (const std::string& name : window_.form().Names())
        if (window_.form().Get(name).kind == Kind::MainMenu)
            AddEntries(menuBar_, name);
    // The new bar is attached before the old one is destroyed, so the window never refers to a
    // dead menu. SetMenu doesn't free the bar it replaces; DestroyMenu does, popups included.
    SetMenu(window_.hwnd(), menuBar_);
    if (old != nullptr)
        DestroyMenu(old);
    DrawMenuBar(window_.hwnd());
}

void MenuAndTabs::AddEntries(HMENU target, const std::string& parent) {
    const Form& form = window_.form();
    for (const std::string& name : form.Children(parent)) {
        const Control& item = form.Get(name);
        if (item.kind != Kind::MenuItem || !item.visible)
            continue;
        if (item.separator) {
            AppendMenuW(target, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        std::wstring text = Utf8ToWide(item.caption);
        // The tab character puts the shortcut in the menu's right-hand column. This is only text;
        // the key itself isn't handled here.
        if (!item.shortcut.empty())
            text += L"\t" + Utf8ToWide(item.shortcut);
        const UINT flags =
            MF_STRING | (item.enabled ? 0 : MF_GRAYED) | (item.checked ? MF_CHECKED : 0);
        bool hasEntries = false;
        // An entry whose children are all hidden becomes a plain command instead of opening an
        // empty popup.
        for (const std::string& child : form.Children(name))
            hasEntries = hasEntries || form.Get(child).visible;
        if (hasEntries) {
            HMENU popup = CreatePopupMenu();
            AddEntries(popup, name);
            popups_[popup] = name;
            // Once appended, the popup belongs to the target menu and is destroyed with it.
            AppendMenuW(target, flags | MF_POPUP, reinterpret_cast<UINT_PTR>(popup), text.c_str());
        } else {
            AppendMenuW(target, flags, MenuId(name), text.c_str());
        }
    }
}

void MenuAndTabs::OnMenuCommand(UINT id) {
    const auto& names = window_.form().Names();
    // The lower bound is tested first, since the unsigned subtraction would wrap for smaller ids.
    // Id 1003 stands for names[3].
    if (id < kFirstMenuId || id - kFirstMenuId >= names.size())
        return;
    const std::string name = names[id - kFirstMenuId];
    if (window_.form().Get(name).kind == Kind::MenuItem)
        window_.Fire(name, Event::Click);
}

// An entry that opens a submenu is clicked as it opens, as the window logic expects of
// the page entries that have one (Schoolyear, Extra).
void MenuAndTabs::OnInitMenuPopup(HMENU popup) {
    const auto it = popups_.find(popup);
    // Popups that aren't entries of this bar, such as the window's system menu, are ignored.
    if (it == popups_.end())
        return;
    const std::string name = it->second;
    if (window_.form().HasHandler(name, Event::Click))
        window_.Fire(name, Event::Click);
}

UINT MenuAndTabs::MenuId(std::string_view name) const {
    const auto& names = window_.form().Names();
    const auto at = std::find(names.begin(), names.end(), name);
    // 0 for an unknown name lies below the first id, so OnMenuCommand ignores it.
    return at == names.end() ? 0 : kFirstMenuId + static_cast<UINT>(at - names.begin());
}

HMENU MenuAndTabs::SubMenu(std::string_view name) const {
    for (const auto& [popup, owner] : popups_)
        if (owner == name)
            return popup;
    return nullptr;
}

}  // namespace mv::ui::win32
