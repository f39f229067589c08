/*
 * Keeps the controls of a window, changes their properties and tells observers about real changes.
 * A setter finds the control by name, compares the new value with the stored one, and calls Notify
 * only after a difference has been stored. Events take a separate path: Fire looks up the handler
 * by name and event and runs it through Dispatch, which turns an exception into a message box.
 * Setting a property does not fire an event, so code that imitates a user has to do both.
 */
#include "ui/form.h"

#include <exception>
#include <utility>

#include "ui/dialogs.h"

namespace mv::ui {

const char* KindName(Kind kind) {
    // Indexed by the enum's numeric value, so the order must match the declaration of Kind; an
    // enumerator inserted there needs its name at the same place here. The two tables below work
    // the same way.
    static constexpr const char* kNames[] = {
        "form",     "panel",    "pagecontrol", "page",   "button",   "label",    "edit",
        "memo",     "richedit", "checkbox",    "gauge",  "grid",     "image",    "splitter",
        "drivebox", "folders",  "files",       "filter", "mainmenu", "menuitem", "timer"};
    return kNames[static_cast<int>(kind)];
}

const char* PropertyName(Property property) {
    static constexpr const char* kNames[] = {
        "visible", "enabled",   "caption", "text",   "hint",  "checked", "glyph",
        "bounds",  "selection", "gauge",   "timer",  "grid",  "items",   "folder",
        "page",    "tab",       "color",   "cursor", "focus", "appended"};
    return kNames[static_cast<int>(property)];
}

const char* EventName(Event event) {
    static constexpr const char* kNames[] = {"click",  "dblclick", "change", "timer",
                                             "resize", "show",     "create", "close"};
    return kNames[static_cast<int>(event)];
}

Control& Form::Add(Control control) {
    if (control.name.empty() || byName_.contains(control.name))
        throw UnknownControl("Control name empty or used twice: " + control.name);
    // A parent has to be added before its children, which also rules out cycles in the parent
    // chain at this point.
    if (!control.parent.empty() && !byName_.contains(control.parent))
        throw UnknownControl("Control " + control.name + " has no parent " + control.parent);
    // The deque keeps its elements in place when it grows at the end, so the pointers in byName_
    // and the returned reference stay valid. The name is the lookup key and must not be changed
    // through that reference.
    Control& added = controls_.emplace_back(std::move(control));
    byName_.emplace(added.name, &added);
    order_.push_back(added.name);
    return added;
}

const Control* Form::Find(std::string_view name) const {
    const auto it = byName_.find(std::string(name));
    return it == byName_.end() ? nullptr : it->second;
}

const Control& Form::Get(std::string_view name) const {
    if (const Control* control = Find(name))
        return *control;
    throw UnknownControl("Control not found: " + std::string(name));
}

Control& Form::Mutable(std::string_view name) {
    // The cast is sound because the controls are stored as non-const objects; it lets the setters
    // share the lookup and the exception of Get.
    return const_cast<Control&>(Get(name));
}

std::vector<std::string> Form::Children(std::string_view parent) const {
    std::vector<std::string> children;
    for (const Control& control : controls_)
        if (control.parent == parent && control.kind != Kind::Form)
            children.push_back(control.name);
    return children;
}

void Form::Notify(const Control& control, Property property) {
    // Observers may stop observing while being told; iterate over a copy of the ids.
    std::vector<int> ids;
    for (const auto& [id, observer] : observers_)
        ids.push_back(id);
    // Each id is looked up again, so an observer removed by an earlier one in this round is
    // skipped. One added during the round first hears of the next change.
    for (int id : ids)
        if (auto it = observers_.find(id); it != observers_.end())
            it->second(control, property);
}

namespace {

// Stores the value only if it differs and reports whether it did. That result gates the
// notifications, so an observer that sets the same value again does not start an endless round.
template <typename T>
bool Assign(T& field, T value) {
    if (field == value)
        return false;
    field = std::move(value);
    return true;
}

}  // namespace

// Generates the setters that change one field. Several share a property, and SetEnabled and
// SetTimer even share the field `enabled`: whichever call changes it first decides which property
// is reported, and the other then finds nothing to change.
#define MV_FORM_SETTER(Method, Type, Field, Prop)          \
    void Form::Method(std::string_view name, Type value) { \
        Control& control = Mutable(name);                  \
        if (Assign(control.Field, std::move(value)))       \
            Notify(control, Property::Prop);               \
    }

MV_FORM_SETTER(SetVisible, bool, visible, Visible)
MV_FORM_SETTER(SetEnabled, bool, enabled, Enabled)
MV_FORM_SETTER(SetCaption, std::string, caption, Caption)
MV_FORM_SETTER(SetText, std::string, text, Text)
MV_FORM_SETTER(SetHint, std::string, hint, Hint)
MV_FORM_SETTER(SetChecked, bool, checked, Checked)
MV_FORM_SETTER(SetGlyph, Glyph, glyph, Glyph)
MV_FORM_SETTER(SetLeft, int, left, Bounds)
MV_FORM_SETTER(SetTop, int, top, Bounds)
MV_FORM_SETTER(SetWidth, int, width, Bounds)
MV_FORM_SETTER(SetTimer, bool, enabled, Timer)
MV_FORM_SETTER(SetInterval, int, interval, Timer)
MV_FORM_SETTER(SetRow, int, row, Grid)
MV_FORM_SETTER(SetColWidths, std::vector<int>, colWidths, Grid)
MV_FORM_SETTER(SetItemIndex, int, itemIndex, Items)
MV_FORM_SETTER(SetFolder, std::string, folder, Folder)
MV_FORM_SETTER(SetMask, std::string, mask, Items)
MV_FORM_SETTER(SetTabVisible, bool, tabVisible, TabVisible)
MV_FORM_SETTER(SetColor, std::string, color, Color)

#undef MV_FORM_SETTER

void Form::SetBounds(std::string_view name, int left, int top, int width, int height) {
    Control& control = Mutable(name);
    bool changed = Assign(control.left, left);
    // Assign stands before the || so that it runs even when an earlier field has changed; the
    // other way round, short-circuiting would skip the store. The four fields end in a single
    // notification.
    changed = Assign(control.top, top) || changed;
    changed = Assign(control.width, width) || changed;
    changed = Assign(control.height, height) || changed;
    if (changed)
        Notify(control, Property::Bounds);
}

void Form::SetSelection(std::string_view name, int start, int length) {
    Control& control = Mutable(name);
    bool changed = Assign(control.selStart, start);
    changed = Assign(control.selLength, length) || changed;
    if (changed)
        Notify(control, Property::Selection);
}

void Form::SetGauge(std::string_view name, int position, int maxValue) {
    Control& control = Mutable(name);
    bool changed = Assign(control.maxValue, maxValue);
    changed = Assign(control.position, position) || changed;
    if (changed)
        Notify(control, Property::Gauge);
}

void Form::SetRowCount(std::string_view name, int rowCount) {
    Control& control = Mutable(name);
    if (!Assign(control.rowCount, rowCount))
        return;
    // Heights of removed rows are dropped, so rows added later start at the default height again.
    // Growing leaves the list short until SetRowHeight fills it.
    if (control.rowHeights.size() > static_cast<std::size_t>(rowCount))
        control.rowHeights.resize(static_cast<std::size_t>(rowCount));
    Notify(control, Property::Grid);
}

void Form::SetRowHeight(std::string_view name, int row, int height) {
    Control& control = Mutable(name);
    if (row < 0 || row >= control.rowCount)
        return;
    // The height list is filled on first need. With 5 rows, an empty list and a default of 24,
    // setting row 2 to 40 gives 24, 24, 40, 24, 24.
    if (control.rowHeights.size() < static_cast<std::size_t>(control.rowCount))
        control.rowHeights.resize(static_cast<std::size_t>(control.rowCount),
                                  control.defaultRowHeight);
    if (Assign(control.rowHeights[static_cast<std::size_t>(row)], height))
        Notify(control, Property::Grid);
}

void Form::SetItems(std::string_view name, std::vector<std::string> items, int itemIndex) {
    Control& control = Mutable(name);
    bool changed = Assign(control.items, std::move(items));
    changed = Assign(control.itemIndex, itemIndex) || changed;
    if (changed)
        Notify(control, Property::Items);
}

void Form::AppendText(std::string_view name, std::string_view text) {
    // Returns before the lookup, so empty text is accepted even for a name the form lacks.
    if (text.empty())
        return;
    Control& control = Mutable(name);
    control.text.append(text);
    Notify(control, Property::Appended);
}

void Form::SetRows(std::string_view name, std::vector<std::string> texts,
                   std::vector<std::string> data) {
    // Texts and row data are both stored before the one notification, so an observer sees them
    // matched. The row count is separate and has to be set with SetRowCount.
    Control& control = Mutable(name);
    bool changed = Assign(control.items, std::move(texts));
    changed = Assign(control.itemData, std::move(data)) || changed;
    if (changed)
        Notify(control, Property::Items);
}

void Form::SetActivePage(std::string_view pageControl, std::string_view page) {
    Control& control = Mutable(pageControl);
    // Get rejects an unknown page and the kind check rejects other controls, both before the
    // active page is touched.
    if (Get(page).kind != Kind::Page)
        throw UnknownControl("Not a page: " + std::string(page));
    if (Assign(control.activePage, std::string(page)))
        Notify(control, Property::ActivePage);
}

void Form::SetScreenCursor(Cursor cursor) {
    if (cursor_ == cursor)
        return;
    cursor_ = cursor;
    // The cursor belongs to no control, so the notification carries the first one added; the form
    // must therefore have at least one control.
    Notify(Get(order_.front()), Property::Cursor);
}

void Form::SetFocus(std::string_view name) {
    // Looked up first, so an unknown name throws while the focus is still unchanged.
    const Control& control = Get(name);
    if (Assign(activeControl_, std::string(name)))
        Notify(control, Property::Focus);
}

int Form::Observe(Observer observer) {
    const int id = nextObserver_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

void Form::StopObserving(int id) {
    observers_.erase(id);
}

void Form::On(std::string_view name, Event event, Handler handler) {
    Get(name);  // the control must exist
    handlers_[{std::string(name), event}] = std::move(handler);
}

bool Form::HasHandler(std::string_view name, Event event) const {
    return handlers_.contains({std::string(name), event});
}

bool Form::Fire(std::string_view name, Event event) {
    const auto it = handlers_.find({std::string(name), event});
    if (it == handlers_.end())
        return false;
    // A copy: the handler may replace itself (the status timer does).
    const Handler handler = it->second;
    // The result is also false when the handler ran and threw, so false alone does not mean that
    // no handler was set.
    return Dispatch(handler);
}

// The message goes to whichever dialogs are installed at the moment of failure. Exceptions not
// derived from std::exception carry no readable text and get a fixed message.
bool Form::Dispatch(const std::function<void()>& work) {
    try {
        work();
        return true;
    } catch (const std::exception& e) {
        Dialogs().MessageDlg(e.what(), DlgType::Error, DlgButtons::OK);
    } catch (...) {
        Dialogs().MessageDlg("An unknown failure occurred.", DlgType::Error, DlgButtons::OK);
    }
    return false;
}

}  // namespace mv::ui
