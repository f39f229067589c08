// What the server makes of names and texts that clients send.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace mv::server {

// True when a file name a client sent has ".." as a folder part (between "/" or "\"):
// the name tries to leave its folder, which no honest client does.
bool LeavesItsFolder(std::string_view sent);

// A file name a client sent, reduced to a plain name that is safe on Linux and Windows:
// the part after the last "/" or "\", as UTF-8 (bytes that are not UTF-8 are read as
// Windows-1252), characters Windows forbids and control characters as "_", no leading
// spaces, no trailing dots or spaces, no bidirectional controls, a device name such as
// "CON", "COM¹.log" or "CONIN$" prefixed with "_", at most 200 bytes. Empty when
// nothing is left, e.g. for ".." or "a/".
std::string PlainFileName(std::string_view sent);

// `name`, or "stem (2).ext", "stem (3).ext", ... when `taken` already holds it in any
// letter case; the result is added to `taken` in lower case.
std::string UniqueName(const std::string& name, std::set<std::string>& taken);

// Text from a Windows client: kept when it is UTF-8, else read as Windows-1252.
std::string TextFromClient(std::string_view bytes);

// The fields of the User-Agent rule "Program;version;computer;hhmmss".
struct AgentFields {
    std::string program, version, computer, time;
};
// Fields the header lacks stay empty.
AgentFields ParseUserAgent(std::string_view userAgent);

}  // namespace mv::server
