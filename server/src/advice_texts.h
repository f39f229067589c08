// The programs' page texts, built into the server: what the student read on a page.
#pragma once

#include <string_view>

namespace mv::server {

// The RTF text of a page text file such as "schoolyear_update.rtf"; empty when unknown.
std::string_view AdviceRtf(std::string_view name);

}  // namespace mv::server
