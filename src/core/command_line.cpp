#include "core/command_line.h"

namespace mv {

namespace {

bool IsSpace(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

// One argument from `pos` on; empty only when the line has no more.
std::string NextArgument(std::string_view line, std::size_t& pos) {
    for (;;) {
        while (pos < line.size() && IsSpace(line[pos]))
            ++pos;
        if (line.substr(pos, 2) != "\"\"")
            break;
        pos += 2;
    }
    std::string argument;
    while (pos < line.size() && !IsSpace(line[pos])) {
        if (line[pos] != '"') {
            argument += line[pos++];
            continue;
        }
        // Quoted text runs to the next quote or the end of the line, spaces included.
        const std::size_t close = line.find('"', pos + 1);
        const std::size_t end = close == std::string_view::npos ? line.size() : close;
        argument.append(line.substr(pos + 1, end - pos - 1));
        pos = close == std::string_view::npos ? end : close + 1;
    }
    return argument;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
    std::vector<std::string> arguments;
    std::size_t pos = 0;
    arguments.push_back(NextArgument(commandLine, pos));
    for (std::string argument; !(argument = NextArgument(commandLine, pos)).empty();)
        arguments.push_back(std::move(argument));
    return arguments;
}

}  // namespace mv
