// Any line at all for the command processor: a defined answer, never a crash; a program to run has
// a name and words without blanks; nothing but "<" is ever taken as special.

#include "core/CommandFile.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (std::string_view line : vrex::splitLines(text)) {
        if (line.find('\n') != std::string_view::npos) {
            std::abort();
        }
        const vrex::CommandLine parsed = vrex::parseCommandLine(line);
        switch (parsed.kind) {
        case vrex::CommandLine::Kind::Run:
            if (parsed.args.empty() || parsed.args.front().empty()) {
                std::abort();
            }
            for (const auto& arg : parsed.args) {
                if (arg.find(' ') != std::string::npos || arg.front() == '<') {
                    std::abort();
                }
            }
            break;
        case vrex::CommandLine::Kind::Error:
            if (parsed.message.empty()) {
                std::abort();
            }
            break;
        case vrex::CommandLine::Kind::Skip:
            if (!parsed.args.empty()) {
                std::abort();
            }
            break;
        }
    }
    return 0;
}
