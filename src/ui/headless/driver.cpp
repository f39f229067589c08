#include "ui/headless/driver.h"

#include <charconv>
#include <chrono>
#include <sstream>

#include "platform/platform.h"
#include "ui/main_form.h"
#include "ui/rtf_text.h"

namespace mv::ui::headless {

namespace {

std::vector<std::string> Words(std::string_view line) {
    std::vector<std::string> words;
    std::istringstream in{std::string(line)};
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// What follows the first word of `text`, without the spaces before it.
std::string AfterFirstWord(std::string_view text) {
    const auto start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return {};
    const auto end = text.find_first_of(" \t", start);
    if (end == std::string_view::npos)
        return {};
    const auto next = text.find_first_not_of(" \t", end);
    return next == std::string_view::npos ? std::string{} : std::string(text.substr(next));
}

std::string TrimRight(std::string_view text) {
    const auto end = text.find_last_not_of(" \t\r\n");
    return end == std::string_view::npos ? std::string{} : std::string(text.substr(0, end + 1));
}

// "\n" in a typed text stands for a line break (CR LF, as an edit holds it).
std::string Unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += "\r\n";
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

int Number(const std::string& text, std::string_view what) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size())
        throw DriverError(std::string(what) + " must be a number: " + text);
    return value;
}

struct KeyName {
    std::string_view name;
    int code;
    bool shift;
};
constexpr KeyName kKeys[] = {
    {"Tab", 9, false},     {"Shift+Tab", 9, true}, {"Enter", 13, false},
    {"Escape", 27, false}, {"Space", 32, false},
};

struct AnswerName {
    std::string_view name;
    DlgAnswer answer;
};
constexpr AnswerName kAnswers[] = {{"OK", DlgAnswer::OK},
                                   {"Cancel", DlgAnswer::Cancel},
                                   {"Yes", DlgAnswer::Yes},
                                   {"No", DlgAnswer::No}};

class TranscriptProgress final : public IProgressWindow {
  public:
    TranscriptProgress(std::ostream& out, std::function<void()> before)
        : out_(out), before_(std::move(before)) {}
    void SetCaption(std::string_view caption) override { caption_ = caption; }
    void SetGauge(int percent) override { gauge_ = percent; }
    void SetLabel(std::string_view text) override { label_ = text; }
    void Show() override {
        if (shown_)
            return;
        shown_ = true;
        if (before_)
            before_();
        out_ << "progress show " << Quoted(caption_) << ' ' << Quoted(label_) << '\n';
    }
    void Hide() override {
        if (!shown_)
            return;
        shown_ = false;
        if (before_)
            before_();
        out_ << "progress hide " << Quoted(caption_) << ' ' << gauge_ << "%\n";
    }

  private:
    std::ostream& out_;
    std::function<void()> before_;
    std::string caption_, label_;
    int gauge_ = 0;
    bool shown_ = false;
};

}  // namespace

ProgressWindowFactory TranscriptProgressWindows(std::ostream& out, std::function<void()> before) {
    return [&out, before] { return std::make_unique<TranscriptProgress>(out, before); };
}

DriverOptions TakeDriverOptions(std::vector<std::string>& args) {
    DriverOptions options;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string* target = args[i] == "--script"                 ? &options.script
                              : args[i] == "--schoolyear-websocket" ? &options.schoolyearWebsocket
                                                                    : nullptr;
        if (target == nullptr) {
            rest.push_back(args[i]);
            continue;
        }
        if (i + 1 >= args.size())
            throw DriverError(args[i] + " needs a value");
        *target = args[++i];
    }
    args = std::move(rest);
    return options;
}

Driver::Driver(Form& form, WindowHooks hooks, std::ostream& out, std::ostream& err)
    : form_(form), hooks_(std::move(hooks)), out_(out), err_(err) {
    observer_ = form_.Observe([this](const Control& control, Property property) {
        FlushRows();
        if (property == Property::ActivePage)
            out_ << "page " << control.activePage << '\n';
    });
}

Driver::~Driver() {
    form_.StopObserving(observer_);
}

const std::vector<Driver::CommandRow>& Driver::Commands() {
    static const std::vector<CommandRow> commands = {
        {"click", &Driver::Click, 1},       {"type", &Driver::Type, 1},
        {"tick", &Driver::Tick, 1},         {"answer", &Driver::Answer, 1},
        {"folder", &Driver::Folder, 1},     {"drive", &Driver::Drive, 1},
        {"filter", &Driver::Filter, 1},     {"select", &Driver::Select, 1},
        {"dblclick", &Driver::DblClick, 1}, {"timer", &Driver::Timer, 1},
        {"key", &Driver::Key, 2},           {"page", &Driver::Page, 0},
        {"show", &Driver::Show, 0},         {"results", &Driver::Results, 0},
        {"log", &Driver::Log, 0},           {"text", &Driver::Text, 1},
        {"close", &Driver::Close, 0},
    };
    return commands;
}

int Driver::Run(std::istream& script) {
    const int code = Load(script);
    return code != 0 ? code : RunRest();
}

int Driver::Load(std::istream& script) {
    lines_.clear();
    next_ = 0;
    for (std::string line; std::getline(script, line);)
        lines_.push_back(line);
    return RunLines(true);
}

int Driver::RunRest() {
    return RunLines(false);
}

int Driver::RunLines(bool answersOnly) {
    for (; next_ < lines_.size(); ++next_) {
        const std::vector<std::string> words = Words(lines_[next_]);
        const bool skipped = words.empty() || words.front().starts_with('#');
        if (answersOnly && !skipped && words.front() != "answer")
            return 0;
        if (!skipped && hooks_.closed && hooks_.closed()) {
            out_ << "note the window is closed: the rest of the script is not run\n";
            return 0;
        }
        try {
            Execute(lines_[next_]);
        } catch (const DriverError& e) {
            out_.flush();
            err_ << "script line " << next_ + 1 << ": " << e.what() << '\n';
            next_ = lines_.size();
            return kScriptError;
        }
    }
    return 0;
}

void Driver::FlushRows() {
    if (!hooks_.results)
        return;
    const auto rows = hooks_.results();
    // Rows cleared or replaced since the last call are printed again from there.
    std::size_t same = 0;
    while (same < rows.size() && same < printedRows_.size() && rows[same] == printedRows_[same])
        ++same;
    for (std::size_t i = same; i < rows.size(); ++i) {
        const auto& [page, text] = rows[i];
        out_ << "row " << (page.empty() ? "-" : page) << ' ' << Quoted(text) << '\n';
    }
    printedRows_ = rows;
}

void Driver::Execute(std::string_view line) {
    const std::string text = TrimRight(line);
    Args args;
    args.words = Words(text);
    if (args.words.empty() || args.words.front().starts_with('#'))
        return;
    const std::string name = args.words.front();
    args.words.erase(args.words.begin());
    args.rest = AfterFirstWord(text);
    args.afterFirst = AfterFirstWord(args.rest);
    FlushRows();
    for (const CommandRow& command : Commands()) {
        if (command.name != name)
            continue;
        if (args.words.size() < command.minArgs)
            throw DriverError(name + " needs " + std::to_string(command.minArgs) + " argument(s)");
        (this->*command.run)(args);
        FlushRows();
        out_.flush();
        return;
    }
    throw DriverError("unknown command: " + name);
}

const Control& Driver::Existing(const std::string& name) const {
    const Control* control = form_.Find(name);
    if (control == nullptr)
        throw DriverError("unknown control: " + name);
    return *control;
}

// A user can only use what is shown and enabled; the transcript says when a script
// tries something else, and the handler does not run.
void Driver::FireChecked(const std::string& name, Event event) {
    const Control& control = Existing(name);
    if (control.kind != Kind::Timer && (!control.visible || !control.enabled)) {
        out_ << "note " << name << (control.visible ? " is disabled" : " is hidden") << ": no "
             << EventName(event) << '\n';
        return;
    }
    // A handler that fails has shown its error dialog; only a missing one is a note.
    if (!form_.HasHandler(name, event))
        out_ << "note " << name << ": nothing handles " << EventName(event) << '\n';
    else
        form_.Fire(name, event);
}

void Driver::Click(const Args& args) {
    FireChecked(args.words[0], Event::Click);
}

void Driver::Type(const Args& args) {
    const std::string& name = args.words[0];
    const Kind kind = Existing(name).kind;
    if (kind != Kind::Edit && kind != Kind::Memo)
        throw DriverError(name + " is not an edit or a memo");
    form_.SetText(name, Unescaped(args.afterFirst));
    form_.Fire(name, Event::Change);
}

void Driver::Tick(const Args& args) {
    const std::string& name = args.words[0];
    const Control& control = Existing(name);
    if (control.kind != Kind::CheckBox)
        throw DriverError(name + " is not a check box");
    form_.SetChecked(name, !control.checked);
    FireChecked(name, Event::Click);
}

void Driver::Answer(const Args& args) {
    if (!hooks_.queueAnswer)
        throw DriverError("the dialogs of this program take no answers");
    for (const AnswerName& answer : kAnswers) {
        if (answer.name == args.words[0]) {
            hooks_.queueAnswer(answer.answer);
            return;
        }
    }
    throw DriverError("unknown answer: " + args.words[0] + " (OK, Cancel, Yes or No)");
}

void Driver::Folder(const Args& args) {
    Existing("DirectoryListBox");
    form_.SetFolder("DirectoryListBox", args.rest);
    form_.Fire("DirectoryListBox", Event::Change);
}

void Driver::Drive(const Args& args) {
    Existing("DriveComboBox");
    form_.SetText("DriveComboBox", args.words[0].substr(0, 1));
    form_.Fire("DriveComboBox", Event::Change);
}

void Driver::Filter(const Args& args) {
    const Control& filter = Existing("FilterComboBox");
    const int index = Number(args.words[0], "the filter's index");
    if (index < 0 || index >= static_cast<int>(filter.items.size()))
        throw DriverError("no filter " + args.words[0]);
    form_.SetItemIndex("FilterComboBox", index);
    form_.Fire("FilterComboBox", Event::Change);
}

void Driver::Select(const Args& args) {
    const Control& files = Existing("FileListBox");
    for (std::size_t i = 0; i < files.items.size(); ++i) {
        if (files.items[i] == args.rest) {
            form_.SetItemIndex("FileListBox", static_cast<int>(i));
            form_.Fire("FileListBox", Event::Change);
            return;
        }
    }
    throw DriverError("no file " + args.rest + " in the file list");
}

void Driver::DblClick(const Args& args) {
    const std::string& name = args.words[0];
    const Control& control = Existing(name);
    if (control.kind == Kind::Grid) {
        const int row = Number(args.afterFirst, "the row");
        if (row < 0 || row >= control.rowCount)
            throw DriverError(name + " has no row " + args.afterFirst);
        form_.SetRow(name, row);
    } else if (control.kind == Kind::RichEdit && !args.afterFirst.empty()) {
        // The double-click selects the word it hits: here, the first occurrence.
        const std::string plain = RtfPlainText(control.text);
        const auto at = plain.find(args.afterFirst);
        if (at == std::string::npos)
            throw DriverError(name + " does not show " + Quoted(args.afterFirst));
        form_.SetSelection(name, static_cast<int>(at), static_cast<int>(args.afterFirst.size()));
    }
    FireChecked(name, Event::DblClick);
}

void Driver::Timer(const Args& args) {
    const std::string& name = args.words[0];
    const Control& timer = Existing(name);
    if (timer.kind != Kind::Timer)
        throw DriverError(name + " is not a timer");
    if (!timer.enabled)
        out_ << "note " << name << " is off\n";
    // A timer fires once its interval has passed on the machine's clock.
    if (platform::IClock* clock = platform::Current().clock)
        clock->Sleep(std::chrono::milliseconds(timer.interval));
    FireChecked(name, Event::Timer);
}

void Driver::Key(const Args& args) {
    const std::string& name = args.words[0];
    Existing(name);
    for (const KeyName& key : kKeys) {
        if (key.name != args.words[1])
            continue;
        form_.SetFocus(name);
        if (hooks_.dialogKey)
            hooks_.dialogKey(key.code, key.shift);
        out_ << "focus " << form_.ActiveControl() << '\n';
        return;
    }
    throw DriverError("unknown key: " + args.words[1]);
}

void Driver::Page(const Args&) {
    out_ << "page " << form_.Get(kPageControl).activePage << '\n';
}

void Driver::Show(const Args&) {
    const std::string page = form_.Get(kPageControl).activePage;
    out_ << "show " << page << '\n';
    std::vector<std::string> pending = form_.Children(page);
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const Control& control = form_.Get(pending[i]);
        if (!control.visible)
            continue;
        const auto children = form_.Children(control.name);
        pending.insert(pending.begin() + static_cast<std::ptrdiff_t>(i) + 1, children.begin(),
                       children.end());
        if (control.kind == Kind::Panel)
            continue;
        out_ << "control " << control.name << ' ' << KindName(control.kind);
        if (!control.caption.empty())
            out_ << ' ' << Quoted(control.caption);
        if (!control.enabled)
            out_ << " disabled";
        if (control.glyph != Glyph::None)
            out_ << (control.glyph == Glyph::Checked ? " checked-mark" : " warning-mark");
        out_ << '\n';
    }
}

void Driver::Results(const Args&) {
    FlushRows();
    if (!hooks_.results)
        return;
    const auto rows = hooks_.results();
    out_ << "results " << rows.size() << '\n';
    for (const auto& [page, text] : rows)
        out_ << "result " << (page.empty() ? "-" : page) << ' ' << Quoted(text) << '\n';
}

void Driver::Log(const Args&) {
    if (!hooks_.logLines)
        return;
    for (const std::string& line : hooks_.logLines())
        out_ << "log " << line << '\n';
}

void Driver::Text(const Args& args) {
    const Control& control = Existing(args.words[0]);
    const std::string text =
        control.kind == Kind::RichEdit ? RtfPlainText(control.text) : control.text;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out_ << "text " << line << '\n';
    }
}

void Driver::Close(const Args&) {
    if (hooks_.close)
        hooks_.close();
    out_ << "closed\n";
}

}  // namespace mv::ui::headless
