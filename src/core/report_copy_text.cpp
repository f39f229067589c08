/*
 * Builds and reads back the README that travels with a saved report, and holds the naming rules
 * for the zip and its files. Writer and reader share the same key constants, and the writer keeps
 * each fact on one line because the reader works line by line. Everything here works on text
 * alone; no file is opened.
 */
#include "core/report_copy_text.h"

#include <algorithm>

#include "core/text.h"

namespace mv {

namespace {

// The reader matches these as exact line starts, colon and blank included, so changing one makes
// that fact unreadable in READMEs already saved.
constexpr std::string_view kCodeKey = "Report code: ";
constexpr std::string_view kSavedKey = "Saved: ";
constexpr std::string_view kComputerKey = "Computer: ";
constexpr std::string_view kProgramKey = "Program: ";

// Lower case with the dot, since IsReportFileName lowers the extension before it compares.
constexpr std::string_view kReportExtensions[] = {
    ".address", ".body", ".json", ".events", ".log", ".txt",
    ".zip",     ".html", ".htm",  ".xml",    ".csv",
};

// A fact goes on one line whatever it holds.
std::string OneLine(std::string_view text) {
    std::string line(text);
    // Each CR and each LF becomes its own blank, so a CR LF pair leaves two. A break left in would
    // cut the fact short when it is read back.
    std::replace_if(
        line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return line;
}

std::string WithoutBlanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    // The last position exists because a first one was found. For "  ab " first is 2 and last is
    // 3, so 3 - 2 + 1 = 2 characters are kept.
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

}  // namespace

std::string ReportCopyReadmeText(const ReportCopyFacts& facts) {
    // The title line also carries the code but does not start with a key, so the reader passes
    // over it.
    const std::string lines[] = {
        "Morvane report " + OneLine(facts.code),
        "",
        std::string(kCodeKey) + OneLine(facts.code),
        std::string(kSavedKey) + OneLine(facts.saved),
        std::string(kComputerKey) + OneLine(facts.computer),
        std::string(kProgramKey) + OneLine(facts.program),
        "",
        "This file holds a report that Morvane could not send to the support desk.",
        "What to do with it: hand this file in at the support desk (on a USB stick, for",
        "example) and tell them the report code above. The support desk adds it to the",
        "support server (\"Add a report from a file\" on the staff pages), where it becomes a",
        "report like any other.",
        "Please do not unpack or change this file.",
    };
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

ReportCopyFacts ReadReportCopyReadme(std::string_view text) {
    ReportCopyFacts facts;
    const std::pair<std::string_view, std::string*> keys[] = {{kCodeKey, &facts.code},
                                                              {kSavedKey, &facts.saved},
                                                              {kComputerKey, &facts.computer},
                                                              {kProgramKey, &facts.program}};
    for (const std::string& line : SplitLines(text)) {
        // The first line with a value wins: a later line with the same key is ignored, while a key
        // followed only by blanks leaves the fact open for a later one.
        for (const auto& [key, value] : keys)
            if (line.starts_with(key) && value->empty())
                *value = WithoutBlanks(std::string_view(line).substr(key.size()));
    }
    return facts;
}

std::string ReportCopyFileName(std::string_view code) {
    return "Morvane-report-" + std::string(code) + ".zip";
}

bool IsReportFileName(std::string_view name) {
    if (name.empty() || name.find_first_of("\\/:") != std::string_view::npos)
        return false;
    const std::size_t dot = name.rfind('.');
    // A name that is only an extension, such as ".log", is refused, as is one without a dot. Only
    // the last dot counts: "a.tar.ZIP" is judged by ".zip".
    if (dot == 0 || dot == std::string_view::npos)
        return false;
    const std::string extension = Lower(name.substr(dot));
    return std::find(std::begin(kReportExtensions), std::end(kReportExtensions), extension) !=
           std::end(kReportExtensions);
}

}  // namespace mv
