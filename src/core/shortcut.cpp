#include "core/shortcut.h"

#include <algorithm>
#include <iterator>

#include "core/files.h"
#include "core/text.h"
#include "platform/platform.h"
#include "platform/shell.h"
#include "ui/dialogs.h"

namespace mv {

namespace {

std::string WithoutQuotes(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
    return text;
}

bool IsLinkFileName(std::string_view path) {
    return EndsText(path, ".lnk");
}

void ShowFailure() {
    ui::Dialogs().MessageDlg(kShortcutFailedMessage, ui::DlgType::Error, ui::DlgButtons::OK);
}

}  // namespace

bool CreateShortcut(std::string_view strExeName, std::string_view strParams,
                    std::string_view strLinkFile) {
    platform::IShell* shell = platform::Current().shell;
    const platform::ShellLinkSpec link{std::string(strExeName), std::string(strParams),
                                       ExtractFilePath(strExeName), std::string(strExeName), 0};
    return shell != nullptr && shell->CreateShellLink(link, strLinkFile);
}

void RunShortcutMaker(const std::vector<std::string>& arguments) {
    // An empty argument is what an empty pair of quotes leaves, and that never counts.
    std::vector<std::string> args;
    std::copy_if(arguments.begin(), arguments.end(), std::back_inserter(args),
                 [&](const std::string& arg) { return &arg == &arguments[0] || !arg.empty(); });
    if (args.size() != 4)
        return;
    const std::string& target = args[1];
    const std::string& linkFile = args[3];
    // It runs elevated: it writes shortcut files and nothing else.
    if (!IsLinkFileName(WithoutQuotes(linkFile)) || !FileExists(target))
        return;
    // An old link that stays would be saved over or left as it was; either way the new
    // one is not made, so the caller hears of it.
    if (FileExists(linkFile) && !DeleteFileAt(linkFile)) {
        ShowFailure();
        return;
    }
    if (!CreateShortcut(WithoutQuotes(target), WithoutQuotes(args[2]), WithoutQuotes(linkFile)))
        ShowFailure();
}

}  // namespace mv
