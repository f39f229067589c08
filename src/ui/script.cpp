/*
 * Plays a script line by line against a ScriptTarget and writes what happened to a Transcript.
 * RunLines takes the stored lines in turn, Execute splits each one and finds its handler in the
 * Commands table, and the handler checks its arguments before it acts on the target. Misuse of a
 * command throws DriverError, which ends the script; a control that a user could not operate gives
 * only a note and the script goes on. Transcript::Line prints new result rows ahead of its own
 * line, which keeps rows and events in order.
 */
#include "ui/script.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "ui/main_form.h"

namespace mv::ui {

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

// The whole text must be the number: "", "12x", "+3" and a value too large for int are all
// refused. A minus sign passes, so callers check the range.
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

}  // namespace

std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        // CR LF counts as one break, and so does a CR or LF alone: "a", CR, LF, "b" becomes "a\nb"
        // on one line. Quotes and backslashes in the text are left as they are.
        if (text[i] == '\r' || text[i] == '\n') {
            out += "\\n";
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out + "\"";
}

// `args` is replaced only at the end, so a DriverError leaves it as it was. When an option is
// repeated, the last value counts.
DriverOptions TakeDriverOptions(std::vector<std::string>& args) {
    DriverOptions options;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--window") {
            options.window = true;
            continue;
        }
        std::string* target = args[i] == "--script"                 ? &options.script
                              : args[i] == "--schoolyear-websocket" ? &options.schoolyearWebsocket
                              : args[i] == "--transcript"           ? &options.transcript
                                                                    : nullptr;
        if (target == nullptr) {
            rest.push_back(args[i]);
            continue;
        }
        // The next argument is the value whatever it looks like: "--script --window" names a
        // script "--window" and does not set the window flag.
        if (i + 1 >= args.size())
            throw DriverError(args[i] + " needs a value");
        *target = args[++i];
    }
    args = std::move(rest);
    return options;
}

// ---- the transcript

Transcript::Transcript(std::ostream& out, std::function<ResultRows()> rows)
    : out_(out), rows_(std::move(rows)) {}

// Compares the rows with those seen last and prints from the first difference on. With a, b
// printed and a, c, d now, c and d are printed; when rows were only removed from the end, nothing
// is.
void Transcript::FlushRows() {
    if (!rows_)
        return;
    ResultRows rows = rows_();
    std::size_t same = 0;
    while (same < rows.size() && same < printed_.size() && rows[same] == printed_[same])
        ++same;
    for (std::size_t i = same; i < rows.size(); ++i) {
        const auto& [page, text] = rows[i];
        out_ << "row " << (page.empty() ? "-" : page) << ' ' << Quoted(text) << '\n';
    }
    // Remembered even when nothing was printed, so a removed row that comes back later is printed
    // again.
    printed_ = std::move(rows);
}

void Transcript::Line(std::string_view line) {
    FlushRows();
    out_ << line << '\n';
}

void Transcript::Page(std::string_view page) {
    Line("page " + std::string(page));
}

void Transcript::Dialog(DlgType type, std::string_view text, DlgAnswer answer) {
    Line("dialog " + std::string(DlgTypeName(type)) + ' ' + Quoted(text) + " -> " +
         DlgAnswerName(answer));
}

void Transcript::ProgressShown(std::string_view caption, std::string_view label) {
    Line("progress show " + Quoted(caption) + ' ' + Quoted(label));
}

void Transcript::ProgressHidden(std::string_view caption, int percent) {
    Line("progress hide " + Quoted(caption) + ' ' + std::to_string(percent) + '%');
}

void Transcript::Note(std::string_view text) {
    Line("note " + std::string(text));
}

// ---- the runner

ScriptRunner::ScriptRunner(ScriptTarget& target, Transcript& transcript, std::ostream& err)
    : target_(target), transcript_(transcript), err_(err) {}

// Execute checks the minimum number of arguments before the call, so a handler may read words[0],
// or words[1] for "key", unchecked. A further argument that only some controls need, such as a
// grid's row, is checked in the handler.
const std::vector<ScriptRunner::CommandRow>& ScriptRunner::Commands() {
    static const std::vector<CommandRow> commands = {
        {"click", &ScriptRunner::Click, 1},       {"type", &ScriptRunner::Type, 1},
        {"tick", &ScriptRunner::Tick, 1},         {"answer", &ScriptRunner::Answer, 1},
        {"folder", &ScriptRunner::Folder, 1},     {"drive", &ScriptRunner::Drive, 1},
        {"filter", &ScriptRunner::Filter, 1},     {"select", &ScriptRunner::Select, 1},
        {"dblclick", &ScriptRunner::DblClick, 1}, {"timer", &ScriptRunner::Timer, 1},
        {"key", &ScriptRunner::Key, 2},           {"page", &ScriptRunner::Page, 0},
        {"show", &ScriptRunner::Show, 0},         {"results", &ScriptRunner::Results, 0},
        {"log", &ScriptRunner::Log, 0},           {"text", &ScriptRunner::Text, 1},
        {"close", &ScriptRunner::Close, 0},       {"tab", &ScriptRunner::Tab, 1},
        {"snapshot", &ScriptRunner::Snapshot, 1},
    };
    return commands;
}

int ScriptRunner::Run(std::istream& script) {
    const int code = Load(script);
    return code != 0 ? code : RunRest();
}

int ScriptRunner::Load(std::istream& script) {
    lines_.clear();
    next_ = 0;
    for (std::string line; std::getline(script, line);)
        lines_.push_back(line);
    // next_ stays at the first line that is not an answer, and RunRest goes on from there.
    return RunLines(true);
}

int ScriptRunner::RunRest() {
    return RunLines(false);
}

int ScriptRunner::RunLines(bool answersOnly) {
    for (; next_ < lines_.size(); ++next_) {
        const std::vector<std::string> words = Words(lines_[next_]);
        const bool skipped = words.empty() || words.front().starts_with('#');
        // Comes before the closed check and Idle, so the first other command is left wholly to
        // RunRest.
        if (answersOnly && !skipped && words.front() != "answer")
            return 0;
        if (!skipped && target_.Closed()) {
            transcript_.Line("note the window is closed: the rest of the script is not run");
            return 0;
        }
        try {
            if (!skipped)
                target_.Idle();
            Execute(lines_[next_]);
        } catch (const DriverError& e) {
            // What was printed so far comes out before the message. The number counts blank and
            // comment lines too, from 1. Moving next_ to the end makes a later RunRest do nothing.
            transcript_.Flush();
            err_ << "script line " << next_ + 1 << ": " << e.what() << '\n';
            next_ = lines_.size();
            return kScriptError;
        }
    }
    return 0;
}

void ScriptRunner::Execute(std::string_view line) {
    // Trailing blanks and the CR of a CR LF file would otherwise end up in a path or file name.
    const std::string text = TrimRight(line);
    Args args;
    args.words = Words(text);
    if (args.words.empty() || args.words.front().starts_with('#'))
        return;
    const std::string name = args.words.front();
    args.words.erase(args.words.begin());
    // Both keep the spacing inside the text: for "type Name a  b", words is Name, a, b, rest is
    // "Name a  b" and afterFirst is "a  b".
    args.rest = AfterFirstWord(text);
    args.afterFirst = AfterFirstWord(args.rest);
    // Rows that came in since the last command are printed before this one acts; the second flush
    // prints those it caused.
    transcript_.FlushRows();
    for (const CommandRow& command : Commands()) {
        if (command.name != name)
            continue;
        if (args.words.size() < command.minArgs)
            throw DriverError(name + " needs " + std::to_string(command.minArgs) + " argument(s)");
        (this->*command.run)(args);
        transcript_.FlushRows();
        transcript_.Flush();
        return;
    }
    throw DriverError("unknown command: " + name);
}

// Turns an unknown name into an error that ends the script. Some handlers call it for this check
// alone.
ControlState ScriptRunner::Existing(const std::string& name) {
    const auto state = target_.State(name);
    if (!state)
        throw DriverError("unknown control: " + name);
    return *state;
}

// A user can only use what is shown and enabled; the transcript says when a script
// tries something else, and the handler does not run. A handler that fails has shown
// its error dialog; only a missing one is a note.
bool ScriptRunner::Usable(const std::string& name, const ControlState& state, Event event) {
    // A timer is not seen on screen, so only the handler test below applies to it. A control that
    // is both hidden and disabled is noted as hidden.
    if (state.kind != Kind::Timer && (!state.visible || !state.enabled)) {
        transcript_.Note(name + (state.visible ? " is disabled" : " is hidden") + ": no " +
                         EventName(event));
        return false;
    }
    if (!target_.Handles(name, event)) {
        transcript_.Note(name + ": nothing handles " + EventName(event));
        return false;
    }
    return true;
}

void ScriptRunner::Click(const Args& args) {
    const std::string& name = args.words[0];
    if (Usable(name, Existing(name), Event::Click))
        target_.Click(name);
}

void ScriptRunner::Type(const Args& args) {
    const std::string& name = args.words[0];
    const Kind kind = Existing(name).kind;
    if (kind != Kind::Edit && kind != Kind::Memo)
        throw DriverError(name + " is not an edit or a memo");
    target_.Type(name, Unescaped(args.afterFirst));
}

void ScriptRunner::Tick(const Args& args) {
    const std::string& name = args.words[0];
    const ControlState state = Existing(name);
    if (state.kind != Kind::CheckBox)
        throw DriverError(name + " is not a check box");
    if (Usable(name, state, Event::Click))
        target_.Tick(name);
}

void ScriptRunner::Answer(const Args& args) {
    // The answer is only queued, so its line stands before the command that opens the dialog.
    if (const auto answer = DlgAnswerNamed(args.words[0])) {
        target_.QueueAnswer(*answer);
        return;
    }
    throw DriverError("unknown answer: " + args.words[0] + " (OK, Cancel, Yes or No)");
}

void ScriptRunner::Folder(const Args& args) {
    Existing(std::string(kFolderList));
    target_.Folder(args.rest);
}

void ScriptRunner::Drive(const Args& args) {
    Existing(std::string(kDriveBox));
    // Only the first letter counts, so "C:" and "C" pick the same drive. A word is never empty, so
    // front() has something to read.
    target_.Drive(args.words[0].front());
}

void ScriptRunner::Filter(const Args& args) {
    Existing(std::string(kFilterBox));
    const int index = Number(args.words[0], "the filter's index");
    if (index < 0 || index >= target_.FilterCount())
        throw DriverError("no filter " + args.words[0]);
    target_.Filter(index);
}

void ScriptRunner::Select(const Args& args) {
    Existing(std::string(kFileList));
    const std::vector<std::string> files = target_.Files();
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The name must match in full, letter case included; with equal names the first is picked.
        if (files[i] == args.rest) {
            target_.SelectFile(static_cast<int>(i));
            return;
        }
    }
    throw DriverError("no file " + args.rest + " in the file list");
}

void ScriptRunner::DblClick(const Args& args) {
    const std::string& name = args.words[0];
    const ControlState state = Existing(name);
    if (state.kind == Kind::Grid) {
        const int row = Number(args.afterFirst, "the row");
        // A bad row ends the script even when the grid is hidden or disabled, as it is checked
        // before Usable.
        if (row < 0 || row >= target_.GridRows(name))
            throw DriverError(name + " has no row " + args.afterFirst);
        if (Usable(name, state, Event::DblClick))
            target_.DblClickRow(name, row);
    } else if (state.kind == Kind::RichEdit && !args.afterFirst.empty()) {
        // The double-click hits the first occurrence of the words.
        const std::string plain = target_.PlainText(name);
        // find counts bytes of UTF-8, as DblClickText expects: in "see Haus 12" the word "Haus"
        // gives start 4 and length 4.
        const auto at = plain.find(args.afterFirst);
        if (at == std::string::npos)
            throw DriverError(name + " does not show " + Quoted(args.afterFirst));
        if (Usable(name, state, Event::DblClick))
            target_.DblClickText(name, static_cast<int>(at),
                                 static_cast<int>(args.afterFirst.size()));
    } else if (Usable(name, state, Event::DblClick)) {
        target_.DblClick(name);
    }
}

void ScriptRunner::Timer(const Args& args) {
    const std::string& name = args.words[0];
    const ControlState state = Existing(name);
    if (state.kind != Kind::Timer)
        throw DriverError(name + " is not a timer");
    // Only a note: the script still goes on to fire the timer.
    if (!target_.TimerRunning(name))
        transcript_.Note(name + " is off");
    if (Usable(name, state, Event::Timer))
        target_.FireTimer(name);
}

void ScriptRunner::Key(const Args& args) {
    const std::string& name = args.words[0];
    Existing(name);
    for (const KeyName& key : kKeys) {
        if (key.name == args.words[1]) {
            // The key is handled before Line runs, so rows it adds are printed above the focus
            // line.
            transcript_.Line("focus " + target_.Key(name, key.code, key.shift));
            return;
        }
    }
    throw DriverError("unknown key: " + args.words[1]);
}

void ScriptRunner::Page(const Args&) {
    transcript_.Page(target_.ActivePage());
}

void ScriptRunner::Tab(const Args& args) {
    const std::string& page = args.words[0];
    const ControlState state = Existing(page);
    if (state.kind != Kind::Page)
        throw DriverError(page + " is not a page");
    const auto tabs = target_.Tabs();
    // A page without a tab offers nothing to click, so the script goes on after a note; a control
    // that is not a page is an error.
    if (std::find(tabs.begin(), tabs.end(), page) == tabs.end()) {
        transcript_.Note(page + " has no tab");
        return;
    }
    target_.PickTab(page);
}

void ScriptRunner::Snapshot(const Args& args) {
    target_.Snapshot(args.rest);
}

void ScriptRunner::Show(const Args&) {
    const std::string page = target_.ActivePage();
    transcript_.Line("show " + page);
    // A list that grows as it is read: children are inserted right behind their parent, so
    // controls come out in depth-first order. From A, B where A holds a1 and a2, it becomes A, a1,
    // a2, B.
    std::vector<std::string> pending = target_.Children(page);
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const ControlState control = Existing(pending[i]);
        // Skipped before its children are fetched, so a hidden control takes all it holds with it.
        if (!control.visible)
            continue;
        const auto children = target_.Children(pending[i]);
        pending.insert(pending.begin() + static_cast<std::ptrdiff_t>(i) + 1, children.begin(),
                       children.end());
        // A panel gets no line, but its children are already in the list.
        if (control.kind == Kind::Panel)
            continue;
        std::string line = "control " + pending[i] + ' ' + KindName(control.kind);
        if (!control.caption.empty())
            line += ' ' + Quoted(control.caption);
        if (!control.enabled)
            line += " disabled";
        if (control.glyph == Glyph::Checked)
            line += " checked-mark";
        else if (control.glyph == Glyph::Warning)
            line += " warning-mark";
        transcript_.Line(line);
    }
}

void ScriptRunner::Results(const Args&) {
    transcript_.FlushRows();
    const ResultRows rows = target_.Results();
    transcript_.Line("results " + std::to_string(rows.size()));
    for (const auto& [page, text] : rows)
        transcript_.Line("result " + (page.empty() ? std::string("-") : page) + ' ' + Quoted(text));
}

void ScriptRunner::Log(const Args&) {
    for (const std::string& line : target_.LogLines())
        transcript_.Line("log " + line);
}

void ScriptRunner::Text(const Args& args) {
    Existing(args.words[0]);
    std::istringstream lines(target_.PlainText(args.words[0]));
    // getline cuts at LF, so the CR of each CR LF is taken off below. An empty text prints no
    // line.
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        transcript_.Line("text " + line);
    }
}

void ScriptRunner::Close(const Args&) {
    // Rows added while closing come before "closed". RunLines then stops at the next command if
    // the target reports Closed.
    target_.Close();
    transcript_.Line("closed");
}

}  // namespace mv::ui
