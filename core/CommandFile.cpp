#include "core/CommandFile.h"

#include "core/Launcher.h"

#include <strings.h>

namespace vrex {

CommandLine parseCommandLine(std::string_view line)
{
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    CommandLine result;
    std::vector<std::string> words = splitParameters(line);
    if (words.empty() || ::strcasecmp(words.front().c_str(), "REM") == 0) {
        return result;
    }
    bool redirected = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i].front() != '<') {
            result.args.push_back(std::move(words[i]));
            continue;
        }
        std::string file = words[i].substr(1);
        if (file.empty() && i + 1 < words.size()) {
            file = std::move(words[++i]);
        }
        if (file.empty()) {
            return {CommandLine::Kind::Error, {}, {}, "'<' is not followed by a file name"};
        }
        if (redirected) {
            return {CommandLine::Kind::Error, {}, {}, "more than one input redirection"};
        }
        redirected = true;
        result.input = std::move(file);
    }
    if (result.args.empty()) {
        return {CommandLine::Kind::Error, {}, {}, "no program to run"};
    }
    result.kind = CommandLine::Kind::Run;
    return result;
}

std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        lines.push_back(text.substr(0, lf));
        if (lf == std::string_view::npos) {
            break;
        }
        text.remove_prefix(lf + 1);
    }
    return lines;
}

} // namespace vrex
