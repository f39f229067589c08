// The name a downloaded file gets in the temporary folder, taken from its address. The
// address comes from the server, so the name is reduced to a plain file name: the
// download can never land outside the folder it is meant for.
#pragma once

#include <string>
#include <string_view>

namespace mv {

// The last path segment of `url` with the query and fragment cut off, without any
// folder part ("/" or "\"), without the characters Windows forbids in a file name
// (< > : " | ? * and control characters) and without the dots and spaces Windows drops
// at a name's end. Empty when nothing usable is left: "", ".", "..", or a device name
// such as "CON" or "nul.txt".
std::string SafeDownloadName(std::string_view url);

}  // namespace mv
