// Modal message dialogs, as the window logic asks for them. The window backend shows
// them; the headless backend prints them and answers from its script.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mv::ui {

enum class DlgType { Warning, Error, Information, Confirmation };
enum class DlgButtons { OK, OKCancel, YesNo, YesNoCancel };
enum class DlgAnswer { OK, Cancel, Yes, No };

class IDialogs {
  public:
    virtual ~IDialogs() = default;
    virtual DlgAnswer MessageDlg(std::string_view text, DlgType type, DlgButtons buttons) = 0;
};

// The dialogs of the running program; never null (a default answers OK silently).
IDialogs& Dialogs();
void SetDialogs(IDialogs* dialogs);

// Installs `dialogs` for its lifetime, then puts back the dialogs it found.
class ScopedDialogs {
  public:
    explicit ScopedDialogs(IDialogs& dialogs) : previous_(Dialogs()) { SetDialogs(&dialogs); }
    ~ScopedDialogs() { SetDialogs(&previous_); }
    ScopedDialogs(const ScopedDialogs&) = delete;
    ScopedDialogs& operator=(const ScopedDialogs&) = delete;

  private:
    IDialogs& previous_;
};

// The one place that names the kinds and answers (transcripts, scripts): "warning",
// "error", "information", "confirmation"; "OK", "Cancel", "Yes", "No".
const char* DlgTypeName(DlgType type);
const char* DlgAnswerName(DlgAnswer answer);
// The answer a name stands for, or nothing for a name that is none.
std::optional<DlgAnswer> DlgAnswerNamed(std::string_view name);
// The answer a dialog gets when nobody chose one: Yes for a question, else OK.
DlgAnswer DefaultAnswer(DlgButtons buttons);

}  // namespace mv::ui
