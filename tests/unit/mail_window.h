// Test fixture for the Mail page and the File menu's collection: the main window on a
// simulated laptop with the mail handlers wired, whose reports go to a receiver on
// loopback that reads the multipart form as a web server would.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.h"
#include "core/registry.h"
#include "multipart_receiver.h"
#include "test_server.h"
#include "ui/progress.h"
#include "window_fixture.h"

namespace mv::test {

inline constexpr const char* kProgramLogFolder = "C:\\Program Files (x86)\\KVX Morvane\\log\\";

// The server's configuration: this program's version is the current one, INFO lines.
inline constexpr const char* kMailServerConfig =
    "[diagnose]\r\nVersion=1.0.21.3\r\nLogLevel=7\r\nAutoUpdate=0\r\n"
    "[Schoolyear]\r\nVersion=3.9.4.0\r\nAutoUpdate=0\r\n";

// The description's template without a failed step, as the Mail page shows it.
inline constexpr const char* kTemplate =
    "Hi\r\n"
    "I used the Morvane because I ran in to issues when using my laptop in an exam or in "
    "class.\r\n"
    "\r\n"
    "My issue is:";

// Progress windows that write what was done to them as lines.
class RecordingProgress final : public ui::IProgressWindow {
  public:
    explicit RecordingProgress(std::vector<std::string>& events) : events_(events) {}
    void SetCaption(std::string_view caption) override {
        events_.push_back("caption " + std::string(caption));
    }
    void SetGauge(int percent) override { events_.push_back("gauge " + std::to_string(percent)); }
    void SetLabel(std::string_view text) override {
        events_.push_back("label " + std::string(text));
    }
    void Show() override { events_.push_back("show"); }
    void Hide() override { events_.push_back("hide"); }

  private:
    std::vector<std::string>& events_;
};

class MailWindow : public WindowHarness {
  public:
    explicit MailWindow(const std::string& profile = kSmallProfile,
                        const std::string& serverConfig = kMailServerConfig)
        : WindowHarness(profile, WithPageTexts(VersionedOptions())),
          server([this](const ServedRequest& request) { return reply(request); }) {
        remoteConfig = serverConfig;
        EXPECT_TRUE(Create());
        window->WireMailPage();
        // Nothing leaves the machine but the report to the receiver.
        window->LocalConfig.RemoteTimeURL.clear();
        window->LocalConfig.SchoolyearWebsocket = "ws://127.0.0.1:1";
        window->LocalConfig.UpdateHost = server.Url("/morvane/");
        ForceDirectories(kProgramLogFolder);
        dialogs.shown.clear();
    }

    // As a user types into an edit or memo: the text, then the change event (if any).
    void Type(std::string_view name, const std::string& text) {
        form.SetText(name, text);
        form.Fire(name, ui::Event::Change);
    }
    // As a user clicks a check box: it toggles, then the click event.
    void Tick(std::string_view name) {
        form.SetChecked(name, !Get(name).checked);
        Click(name);
    }
    bool Run(const std::function<void()>& handler) { return ui::Form::Dispatch(handler); }

    std::string Description() const { return Get("memDescription").text; }
    std::string UserValue(std::string_view key, std::string_view name) const {
        return ReadRegistryKey(RegRoot::CurrentUser, key, name);
    }
    std::vector<std::string> DialogTexts() const {
        std::vector<std::string> texts;
        for (const auto& shown : dialogs.shown)
            texts.push_back(shown.text);
        return texts;
    }
    std::vector<ServedRequest> Requests() { return server.Requests(); }
    std::vector<ReceivedPart> Parts(std::size_t request) {
        const ServedRequest served = Requests().at(request);
        return ParseMultipart(served.headers.at("content-type"), served.body);
    }
    std::vector<std::string> FileNames(std::size_t request) {
        std::vector<std::string> names;
        for (const ReceivedPart& part : Parts(request))
            names.push_back(part.fileName);
        return names;
    }
    std::string FileBytes(const std::string& path) {
        return ReadFileBytes(path).value_or("<missing>");
    }

    std::function<Reply(const ServedRequest&)> reply = [](const ServedRequest&) {
        return Answer(200, "OK", "null");
    };
    TestServer server;
    std::vector<std::string> progress;
    ui::ScopedProgressWindows installedProgress{
        [this] { return std::make_unique<RecordingProgress>(progress); }};
};

}  // namespace mv::test
