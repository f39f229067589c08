/*
 * Lets a script operate the form as a user would and records what happens in a transcript.
 * FormTarget turns each scripted action into a property change followed by the matching event, so
 * a handler reads the new state just as it would after real input. Actions that the form model
 * cannot express go through the optional window hooks. Driver ties the target, the transcript and
 * the runner together and observes the form to feed the transcript.
 */
#include "ui/headless/driver.h"

#include <chrono>
#include <memory>

#include "platform/platform.h"
#include "ui/main_form.h"
#include "ui/rtf_text.h"

namespace mv::ui::headless {

namespace {

// Stands in for a progress window by remembering its caption, label and gauge and writing only
// when it appears or disappears. Gauge steps in between leave no lines; the last value is reported
// on hiding. The shown_ flag makes repeated Show or Hide calls write once.
class TranscriptProgress final : public IProgressWindow {
  public:
    explicit TranscriptProgress(Transcript& transcript) : transcript_(transcript) {}
    void SetCaption(std::string_view caption) override { caption_ = caption; }
    void SetGauge(int percent) override { gauge_ = percent; }
    void SetLabel(std::string_view text) override { label_ = text; }
    void Show() override {
        if (shown_)
            return;
        shown_ = true;
        transcript_.ProgressShown(caption_, label_);
    }
    void Hide() override {
        if (!shown_)
            return;
        shown_ = false;
        transcript_.ProgressHidden(caption_, gauge_);
    }

  private:
    Transcript& transcript_;
    std::string caption_, label_;
    int gauge_ = 0;
    bool shown_ = false;
};

}  // namespace

ProgressWindowFactory TranscriptProgressWindows(Transcript& transcript) {
    // The factory and its windows keep a reference to the transcript, which must outlive them.
    return [&transcript] { return std::make_unique<TranscriptProgress>(transcript); };
}

// ---- the form as a target

std::optional<ControlState> FormTarget::State(const std::string& name) {
    const Control* control = form_.Find(name);
    if (control == nullptr)
        return std::nullopt;
    // Visibility starts from the control's own flag. Only menu entries also take their parents
    // into account, so a button on a hidden panel still reports itself visible.
    ControlState state{control->kind, control->visible, control->enabled, control->caption,
                       control->glyph};
    // A menu entry under a hidden one is out of reach too.
    for (const Control* parent = form_.Find(control->parent);
         control->kind == Kind::MenuItem && parent != nullptr && parent->kind == Kind::MenuItem;
         parent = form_.Find(parent->parent))
        state.visible = state.visible && parent->visible;
    return state;
}

std::vector<std::string> FormTarget::Children(const std::string& name) {
    return form_.Children(name);
}

bool FormTarget::Handles(const std::string& name, Event event) {
    return form_.HasHandler(name, event);
}

bool FormTarget::TimerRunning(const std::string& name) {
    return form_.Get(name).enabled;
}

void FormTarget::Click(const std::string& name) {
    form_.Fire(name, Event::Click);
}

void FormTarget::Type(const std::string& name, const std::string& text) {
    form_.SetText(name, text);
    // Change fires even when the text was the same and SetText stayed silent.
    form_.Fire(name, Event::Change);
}

void FormTarget::Tick(const std::string& name) {
    // The mark flips before the click is fired, so the handler reads the new state.
    form_.SetChecked(name, !form_.Get(name).checked);
    form_.Fire(name, Event::Click);
}

void FormTarget::QueueAnswer(DlgAnswer answer) {
    if (!hooks_.queueAnswer)
        throw DriverError("the dialogs of this program take no answers");
    hooks_.queueAnswer(answer);
}

void FormTarget::Folder(const std::string& path) {
    form_.SetFolder("DirectoryListBox", path);
    form_.Fire("DirectoryListBox", Event::Change);
}

void FormTarget::Drive(char letter) {
    form_.SetText("DriveComboBox", std::string(1, letter));
    form_.Fire("DriveComboBox", Event::Change);
}

int FormTarget::FilterCount() {
    return static_cast<int>(form_.Get("FilterComboBox").items.size());
}

void FormTarget::Filter(int index) {
    form_.SetItemIndex("FilterComboBox", index);
    form_.Fire("FilterComboBox", Event::Change);
}

std::vector<std::string> FormTarget::Files() {
    return form_.Get("FileListBox").items;
}

void FormTarget::SelectFile(int index) {
    form_.SetItemIndex("FileListBox", index);
    form_.Fire("FileListBox", Event::Change);
}

int FormTarget::GridRows(const std::string& name) {
    return form_.Get(name).rowCount;
}

void FormTarget::DblClickRow(const std::string& name, int row) {
    form_.SetRow(name, row);
    form_.Fire(name, Event::DblClick);
}

std::string FormTarget::PlainText(const std::string& name) {
    const Control& control = form_.Get(name);
    // Rich text is stored as RTF source, while selections count in its plain form, so positions
    // for DblClickText have to be taken from this result.
    return control.kind == Kind::RichEdit ? RtfPlainText(control.text) : control.text;
}

void FormTarget::DblClickText(const std::string& name, int start, int length) {
    form_.SetSelection(name, start, length);
    form_.Fire(name, Event::DblClick);
}

void FormTarget::DblClick(const std::string& name) {
    form_.Fire(name, Event::DblClick);
}

void FormTarget::FireTimer(const std::string& name) {
    // A timer fires once its interval has passed on the machine's clock.
    if (platform::IClock* clock = platform::Current().clock)
        clock->Sleep(std::chrono::milliseconds(form_.Get(name).interval));
    form_.Fire(name, Event::Timer);
}

std::string FormTarget::Key(const std::string& name, int code, bool shift) {
    // The key is pressed with the named control focused. The returned name shows where the focus
    // ended up, which is the same control if the hook is unset or moves nothing.
    form_.SetFocus(name);
    if (hooks_.dialogKey)
        hooks_.dialogKey(code, shift);
    return form_.ActiveControl();
}

std::string FormTarget::ActivePage() {
    return form_.Get(kPageControl).activePage;
}

std::vector<std::string> FormTarget::Tabs() {
    std::vector<std::string> tabs;
    for (const std::string& page : form_.Children(kPageControl))
        if (form_.Get(page).tabVisible)
            tabs.push_back(page);
    return tabs;
}

void FormTarget::PickTab(const std::string& page) {
    // The page change reaches the observers first, so the transcript is told of the new page
    // before anything the Change handler does.
    form_.SetActivePage(kPageControl, page);
    form_.Fire(kPageControl, Event::Change);
}

ResultRows FormTarget::Results() {
    return hooks_.results ? hooks_.results() : ResultRows{};
}

std::vector<std::string> FormTarget::LogLines() {
    return hooks_.logLines ? hooks_.logLines() : std::vector<std::string>{};
}

void FormTarget::Close() {
    if (hooks_.close)
        hooks_.close();
}

bool FormTarget::Closed() {
    // With no hook the window counts as open.
    return hooks_.closed && hooks_.closed();
}

// ---- the driver

Driver::Driver(Form& form, WindowHooks hooks, std::ostream& out, std::ostream& err)
    : form_(form),
      target_(form, hooks),
      transcript_(out, hooks.results),
      runner_(target_, transcript_, err) {
    // A page switch is passed on as such, and any other property change calls FlushRows. The
    // callback captures this, which ties it to the driver's lifetime.
    observer_ = form_.Observe([this](const Control& control, Property property) {
        if (property == Property::ActivePage)
            transcript_.Page(control.activePage);
        else
            transcript_.FlushRows();
    });
}

Driver::~Driver() {
    // The form is only referenced and must still exist here. Left registered, the callback would
    // reach a destroyed driver on the next change.
    form_.StopObserving(observer_);
}

}  // namespace mv::ui::headless
