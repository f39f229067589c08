// The form model: a window described as data. Controls are found by name and carry
// their properties (position, caption, text, visibility, ...); handlers change those
// properties through the form, which tells its observers (the backends) what changed.
// Events are dispatched through one place that turns an escaping failure into an error
// dialog, so that nothing a handler does can end the program.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/errors.h"

namespace mv::ui {

enum class Kind {
    Form,
    Panel,
    PageControl,
    Page,
    Button,
    Label,
    Edit,
    Memo,
    RichEdit,
    CheckBox,
    Gauge,
    Grid,
    Image,
    Splitter,
    DriveBox,
    FolderList,
    FileList,
    FilterBox,
    MainMenu,
    MenuItem,
    Timer,
};
const char* KindName(Kind kind);

enum class Align { None, Top, Bottom, Left, Right, Client };
// A button's mark, or what an image shows (the program's logo or a mark).
enum class Glyph { None, Warning, Checked, Logo };
enum class Cursor { Default, HourGlass };

struct Font {
    std::string name = "Tahoma";
    int size = 8;  // points
    bool bold = false;
    bool operator==(const Font&) const = default;
};

// One control with every property a backend needs to draw it. Properties that do not
// apply to a kind keep their defaults.
struct Control {
    std::string name;
    Kind kind = Kind::Panel;
    std::string parent;  // the containing control; empty for the form itself
    int left = 0, top = 0, width = 0, height = 0;
    Align align = Align::None;
    std::string caption;  // form, page, button, label, check box, menu entry
    std::string text;     // edit, memo (lines joined by "\r\n"), rich text (RTF source)
    std::string hint;
    std::string color;  // "clBtnFace", "clWhite"; empty: the parent's
    Font font;
    bool visible = true;
    bool enabled = true;
    bool checked = false;     // check box, menu entry
    bool readOnly = false;    // edit, memo, rich text
    bool tabVisible = true;   // page: its tab is shown
    bool wordWrap = true;     // memo, rich text
    bool scrollBars = false;  // memo: both bars
    Glyph glyph = Glyph::None;
    // Rich text and memo selection (bytes of `text`'s plain form for rich text).
    int selStart = 0, selLength = 0;
    // Gauge.
    int position = 0, minValue = 0, maxValue = 100;
    // Timer: interval in milliseconds; `enabled` says whether it runs.
    int interval = 0;
    // Grid: rows, columns, selected row, column widths, row heights.
    int rowCount = 0, colCount = 0, row = 0;
    std::vector<int> colWidths;
    std::vector<int> rowHeights;
    int defaultRowHeight = 24;
    // Lists and boxes: entries, the selected one (-1 none); the file list's mask; the
    // folder list's folder; the drive box's drive letter (as text).
    std::vector<std::string> items;
    int itemIndex = -1;
    // Grid: what each row carries besides its text (the result rows' page keys).
    std::vector<std::string> itemData;
    std::string mask;
    std::string folder;
    // Menu entry: a separator, a keyboard shortcut ("Alt+F4").
    bool separator = false;
    std::string shortcut;
    // Page control: the name of the active page.
    std::string activePage;
};

// What changed, for observers. One value per kind of change; an observer reads the
// control's new state from the form.
enum class Property {
    Visible,
    Enabled,
    Caption,
    Text,
    Hint,
    Checked,
    Glyph,
    Bounds,
    Selection,
    Gauge,
    Timer,
    Grid,
    Items,
    Folder,
    ActivePage,
    TabVisible,
    Color,
    Cursor,
    Focus,
    Appended,  // text added at the end of a memo's text
};
const char* PropertyName(Property property);

enum class Event { Click, DblClick, Change, Timer, Resize, Show, Create, Close };
const char* EventName(Event event);

class Form {
  public:
    Form() = default;
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    // Declaration. Names are unique; the first control added is the form itself.
    Control& Add(Control control);
    const std::vector<std::string>& Names() const { return order_; }

    // Lookup. `Get` throws UnknownControl for a name the form lacks.
    const Control& Get(std::string_view name) const;
    const Control* Find(std::string_view name) const;
    bool Has(std::string_view name) const { return Find(name) != nullptr; }
    // The children of a control in declaration order.
    std::vector<std::string> Children(std::string_view parent) const;

    // Property changes; each notifies the observers when the value really changes.
    void SetVisible(std::string_view name, bool visible);
    void SetEnabled(std::string_view name, bool enabled);
    void SetCaption(std::string_view name, std::string caption);
    void SetText(std::string_view name, std::string text);
    // Adds `text` at the end of the control's text (a memo that follows a log).
    void AppendText(std::string_view name, std::string_view text);
    void SetHint(std::string_view name, std::string hint);
    void SetChecked(std::string_view name, bool checked);
    void SetGlyph(std::string_view name, Glyph glyph);
    void SetBounds(std::string_view name, int left, int top, int width, int height);
    void SetLeft(std::string_view name, int left);
    void SetTop(std::string_view name, int top);
    void SetWidth(std::string_view name, int width);
    void SetSelection(std::string_view name, int start, int length);
    void SetGauge(std::string_view name, int position, int maxValue);
    void SetTimer(std::string_view name, bool enabled);
    void SetInterval(std::string_view name, int milliseconds);
    void SetRowCount(std::string_view name, int rowCount);
    void SetRow(std::string_view name, int row);
    void SetColWidths(std::string_view name, std::vector<int> widths);
    void SetRowHeight(std::string_view name, int row, int height);
    void SetItems(std::string_view name, std::vector<std::string> items, int itemIndex = -1);
    // A grid's row texts and what each row carries.
    void SetRows(std::string_view name, std::vector<std::string> texts,
                 std::vector<std::string> data);
    void SetItemIndex(std::string_view name, int itemIndex);
    void SetFolder(std::string_view name, std::string folder);
    void SetMask(std::string_view name, std::string mask);  // a file list's mask
    void SetActivePage(std::string_view pageControl, std::string_view page);
    void SetTabVisible(std::string_view page, bool visible);
    void SetColor(std::string_view name, std::string color);

    // The screen cursor and the focused control.
    Cursor ScreenCursor() const { return cursor_; }
    void SetScreenCursor(Cursor cursor);
    const std::string& ActiveControl() const { return activeControl_; }
    void SetFocus(std::string_view name);

    // Observers see every change after it was made.
    using Observer = std::function<void(const Control&, Property)>;
    int Observe(Observer observer);
    void StopObserving(int id);

    // Events. `On` sets the one handler of a control's event (a later call replaces it).
    using Handler = std::function<void()>;
    void On(std::string_view name, Event event, Handler handler);
    bool HasHandler(std::string_view name, Event event) const;
    // Runs the handler, if any, through `Dispatch`. False when there is none.
    bool Fire(std::string_view name, Event event);
    // Runs `work`; a failure that escapes it is shown as an error dialog with the
    // failure's message and the program goes on. False when it failed.
    static bool Dispatch(const std::function<void()>& work);

  private:
    Control& Mutable(std::string_view name);
    void Notify(const Control& control, Property property);

    std::deque<Control> controls_;
    std::unordered_map<std::string, Control*> byName_;
    std::vector<std::string> order_;
    std::map<std::pair<std::string, Event>, Handler> handlers_;
    std::map<int, Observer> observers_;
    int nextObserver_ = 1;
    Cursor cursor_ = Cursor::Default;
    std::string activeControl_;
};

// Shows `during` as the screen cursor for its lifetime, then the cursor it found, or
// `after` when one is given (a handler that ends on the arrow whatever it found).
class ScopedCursor {
  public:
    ScopedCursor(Form& form, Cursor during, std::optional<Cursor> after = std::nullopt)
        : form_(form), after_(after.value_or(form.ScreenCursor())) {
        form_.SetScreenCursor(during);
    }
    ~ScopedCursor() { form_.SetScreenCursor(after_); }
    ScopedCursor(const ScopedCursor&) = delete;
    ScopedCursor& operator=(const ScopedCursor&) = delete;

  private:
    Form& form_;
    Cursor after_;
};

// A control name the form does not have: a fault of the window's logic.
class UnknownControl : public Error {
  public:
    using Error::Error;
    const char* className() const noexcept override { return "UnknownControl"; }
};

}  // namespace mv::ui
