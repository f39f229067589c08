// The name a downloaded file gets in the temporary folder, taken from its address. The
// address comes from the server, so the name is reduced to a plain file name: the
// download can never land outside the folder it is meant for.
#pragma once

#include <string>
#include <string_view>

namespace mv {

// The last path segment of `url` with the query and fragment cut off, without any
// folder part ("/" or "\"), without the characters Windows forbids in a file name
// (< > : " | ? * and control characters) or bidirectional controls, and without the
// dots and spaces Windows drops at a name's end. A device name such as "CON",
// "nul.txt" or "COM¹.exe" gets a leading "_". Empty when nothing usable is left:
// "", ".", "..".
std::string SafeDownloadName(std::string_view url);

}  // namespace mv
