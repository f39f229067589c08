// Authenticode verification for the simulated laptop: the real signature of a file in the
// sandbox, checked by osslsigncode against the code-signing roots the laptop trusts.
#pragma once

#include <filesystem>

#include "platform/shell.h"

namespace mv::sim {

// Valid when the file's signature and its chain to a root in caFile verify; Unsigned when
// it carries no signature; Invalid otherwise, also when osslsigncode cannot be run (what
// cannot be checked is not trusted).
platform::SignatureState VerifyAuthenticode(const std::filesystem::path& file,
                                            const std::filesystem::path& caFile);

}  // namespace mv::sim
