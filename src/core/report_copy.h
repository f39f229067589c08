// Saving a report as one zip file where the student chooses (a USB stick), to hand in
// at the support desk when the laptop cannot reach the support server.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/report_copy_text.h"

namespace mv {

// Writes `target`: the README of `facts` and the report's `files` (Windows paths, kept
// in their order, each entry named after its file). The zip is made in the temporary
// folder first; it goes to `target` only when the drive has room for it, under a
// temporary name that is renamed once it is written and flushed, so a file of the
// target's name is always a whole copy. Throws FileError or ZipError with the reason;
// nothing is left behind then, and a file already at `target` is unchanged.
void SaveReportCopy(const ReportCopyFacts& facts, const std::vector<std::string>& files,
                    std::string_view target);

}  // namespace mv
