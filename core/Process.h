#pragma once

#include "core/Expected.h"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vrex {

/// What a started child reads as its standard input.
enum class ChildInput {
    Inherit, ///< the caller's own standard input
    Null,    ///< /dev/null
    Fd,      ///< the descriptor passed along
};

/// Runs the program file path with args (args[0] is the name it sees as its own) and returns when
/// it has ended. The caller's thread waits inside this call; no shell is involved. Its exit code
/// (128 + the signal number when a signal ended it), or why it could not be started.
Expected<int, SystemError> runAndWait(const std::string& path, const std::vector<std::string>& args,
                                      ChildInput input = ChildInput::Null, int inputFd = -1);

struct CapturedResult {
    int exitCode = 0; ///< as for runAndWait; 128 + SIGKILL when it was stopped at the limit
    bool timedOut = false;
    std::string output; ///< its standard output, 1 MiB at most
};

/// Runs path with args, input as its standard input and its standard output captured (with
/// errors also its standard error, else that is the caller's), and returns when it has ended;
/// a program still running after limit is killed. Or why it could not be started.
Expected<CapturedResult, SystemError>
runAndCapture(const std::string& path, const std::vector<std::string>& args,
              const std::string& input, std::chrono::milliseconds limit, bool errors = false);

/// Starts the program file path with args in a session of its own and returns as soon as it has
/// been started, without waiting for it. It is not a child of the caller, so no zombie remains.
/// Its process id, or why it could not be started.
Expected<pid_t, SystemError> startDetached(const std::string& path,
                                           const std::vector<std::string>& args);

} // namespace vrex
