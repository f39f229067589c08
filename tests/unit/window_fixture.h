// Test fixture for the main window: a simulated laptop, the declared main form, the
// window logic on it, and dialogs that record what they showed and answer from a queue.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/main_window.h"
#include "sim_laptop.h"
#include "ui/dialogs.h"
#include "ui/form.h"
#include "ui/main_form.h"

namespace mv::test {

// Dialogs answered from a queue: the next queued answer, else OK (Yes for a Yes/No
// question). Every dialog is recorded with the answer it got.
class QueuedDialogs final : public ui::IDialogs {
  public:
    struct Shown {
        std::string text;
        ui::DlgType type;
        ui::DlgButtons buttons;
        ui::DlgAnswer answer;
    };
    void Queue(ui::DlgAnswer answer) { answers_.push_back(answer); }
    ui::DlgAnswer MessageDlg(std::string_view text, ui::DlgType type,
                             ui::DlgButtons buttons) override {
        ui::DlgAnswer answer =
            buttons == ui::DlgButtons::YesNo || buttons == ui::DlgButtons::YesNoCancel
                ? ui::DlgAnswer::Yes
                : ui::DlgAnswer::OK;
        if (!answers_.empty()) {
            answer = answers_.front();
            answers_.pop_front();
        }
        shown.push_back({std::string(text), type, buttons, answer});
        return answer;
    }
    std::vector<Shown> shown;

  private:
    std::deque<ui::DlgAnswer> answers_;
};

// The page texts of the checkout, where the laptop's program folder keeps them.
inline sim::SimOptions WithPageTexts(sim::SimOptions options = {}) {
#ifdef MV_SOURCE_DIR
    options.mounts.emplace_back("C:\\Program Files (x86)\\KVX Morvane\\messages",
                                std::string(MV_SOURCE_DIR) + "/messages");
#endif
    return options;
}

// One window on one laptop whose program is version 1.0.21.3. The server's configuration text is
// `remoteConfig` (nullopt: the server cannot be reached); no network is used.
class WindowHarness {
  public:
    explicit WindowHarness(const std::string& profileText = kSmallProfile,
                           sim::SimOptions options = WithPageTexts(VersionedOptions()))
        : laptop(profileText, std::move(options)) {
        ui::SetDialogs(&dialogs);
        ui::DeclareMainForm(form);
        window = std::make_unique<app::TfrmMain>(form);
        window->RemoteConfigFetcher = [this](const std::string& url, std::int32_t,
                                             std::string& body) {
            fetched.push_back(url);
            if (!remoteConfig)
                return false;
            body = *remoteConfig;
            return true;
        };
    }
    ~WindowHarness() {
        window.reset();
        ui::SetDialogs(&laptop.dialogs);
    }
    WindowHarness(const WindowHarness&) = delete;
    WindowHarness& operator=(const WindowHarness&) = delete;

    // Runs FormCreate with the program's path and these switches, as the program does.
    bool Create(const std::vector<std::string>& switches = {}) {
        window->CommandLine = {"C:\\Program Files (x86)\\KVX Morvane\\Morvane.exe"};
        window->CommandLine.insert(window->CommandLine.end(), switches.begin(), switches.end());
        return ui::Form::Dispatch([this] { window->FormCreate(); });
    }

    // Fires a control's event; the test fails when nothing handles it.
    void Fire(std::string_view name, ui::Event event) {
        EXPECT_TRUE(form.Fire(name, event))
            << name << " has no " << ui::EventName(event) << " handler";
    }
    void Click(std::string_view name) { Fire(name, ui::Event::Click); }
    void DblClick(std::string_view name) { Fire(name, ui::Event::DblClick); }

    std::string ActivePage() const { return form.Get(ui::kPageControl).activePage; }
    const ui::Control& Get(std::string_view name) const { return form.Get(name); }
    bool Visible(std::string_view name) const { return form.Get(name).visible; }
    const std::vector<std::string>& LogLines() const { return window->LogLines().Lines(); }
    // True when a log line contains `text`.
    bool Logged(std::string_view text) const {
        for (const std::string& line : LogLines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    SimLaptop laptop;
    QueuedDialogs dialogs;
    ui::Form form;
    std::unique_ptr<app::TfrmMain> window;
    std::optional<std::string> remoteConfig;
    std::vector<std::string> fetched;
};

}  // namespace mv::test
