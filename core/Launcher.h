#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vrex {

/// True: a program is started on its own, in a session of its own. False: as a child of the caller.
extern bool ExecNewSession;
/// True: ExecProgram returns once the program has been started. False: once it has ended.
extern bool ExecNoWait;
/// The start status of the latest ExecProgram: 0 when the program was started, else a failure code.
extern std::uint32_t ExecError;

/// The four start failures. Every way a start can fail maps to one of them.
enum StartFailure : std::uint32_t {
    StartNotFound = 396,      ///< no program file of that name (the command processor included)
    StartNotExecutable = 418, ///< the file may not be executed
    StartBadFormat = 460,     ///< the file is no program that can run here
    StartNoResources = 463,   ///< the system could not start one more process
};

/// Whether code is one of the start failures that the start check reports.
bool isStartFailure(std::uint32_t code);

/// The start failure for an errno value of a failed start.
std::uint32_t startFailureCode(int errnoValue);

/// Starts a program by name with a parameter string, by the two switches: both false is a waiting
/// launch (the caller's thread waits for the child, which reads /dev/null as its input); both true
/// a detached one. Both texts count up to a zero byte, at most 255 characters. Sets ExecError.
/// Returns the child's exit code (waiting) or its process id.
std::uint32_t ExecProgram(std::string_view programName, std::string_view parameters);

/// The parameter string as the child's arguments: split at blanks, where a run of blanks counts as
/// one and leading or trailing blanks make no empty argument.
std::vector<std::string> splitParameters(std::string_view parameters);

/// The letters a to z become A to Z; every other byte stays.
std::string upperCase(std::string_view text);

struct LaunchRequest {
    std::string program;
    std::string parameters;
};

/// Upper-cases the program name and, when it names a command file (".CMD" anywhere in it), turns
/// the request into a call of the command processor named by OS2_SHELL, else "CMD.EXE".
LaunchRequest applyCommandFileRule(std::string_view program, std::string_view parameters);

} // namespace vrex
