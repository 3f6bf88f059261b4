#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vrex {

/// One line of a command file, as the command processor understands it.
struct CommandLine {
    enum class Kind {
        Skip,  ///< a blank line or a remark (REM)
        Run,   ///< a program to run
        Error, ///< a line that cannot be run; message says why
    };
    Kind kind = Kind::Skip;
    std::vector<std::string> args; ///< the program name first, then its arguments
    std::string input;             ///< the file named by "< FILE"; empty for none
    std::string message;
};

/// Reads one line (without its line feed; a carriage return at its end is dropped). Words are
/// split at blanks as in a parameter string; a line whose first word is REM (any case) is a
/// remark. "<" before a file name, alone or joined to it, redirects the program's input; one
/// redirection at most. Nothing else is special: no variables, pipes, wildcards or quotes.
CommandLine parseCommandLine(std::string_view line);

/// Splits the text of a command file into its lines at line feeds.
std::vector<std::string_view> splitLines(std::string_view text);

} // namespace vrex
