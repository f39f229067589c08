// Tazmolt, the shortcut maker: makes a shell link from its three arguments (target,
// parameters, link file), replacing a link of that name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mv {

inline constexpr std::string_view kShortcutFailedMessage = "Could not create shortcut!";

// Saves a shell link to `strLinkFile` that starts `strExeName` with `strParams`, in the
// target's folder, with the target's first icon. True when the link was saved.
bool CreateShortcut(std::string_view strExeName, std::string_view strParams,
                    std::string_view strLinkFile);

// The program: `args` are the program's path and its arguments, split by
// SplitCommandLine; empty ones are not counted. Anything but three arguments, a link
// file whose name does not end in ".lnk" (the program runs elevated), or a target that
// does not exist, does nothing; a link that cannot be replaced or saved
// shows the one error message.
void RunShortcutMaker(const std::vector<std::string>& args);

}  // namespace mv
