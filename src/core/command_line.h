// A Windows command line split into arguments by the program's own rules, as the
// programs' run-time library splits it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mv {

// White space (every character up to and including the space) separates arguments;
// double quotes group text that holds white space and are removed; empty pairs of
// quotes at the start of an argument are skipped, so they never make an argument of
// their own. Argument 0 is the program as written on the command line.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

}  // namespace mv
