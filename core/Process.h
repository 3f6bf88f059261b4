#pragma once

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

struct WaitResult {
    int startError = 0; ///< errno of a start that failed, 0 when the program ran
    int exitCode = 0;   ///< its exit code; 128 + the signal number when a signal ended it
};

/// Runs the program file path with args (args[0] is the name it sees as its own) and returns when
/// it has ended. The caller's thread waits inside this call; no shell is involved.
WaitResult runAndWait(const std::string& path, const std::vector<std::string>& args,
                      ChildInput input = ChildInput::Null, int inputFd = -1);

struct CapturedResult {
    int startError = 0; ///< errno of a start that failed, 0 when the program ran
    int exitCode = 0;   ///< as for runAndWait; 128 + SIGKILL when it was stopped at the limit
    bool timedOut = false;
    std::string output; ///< its standard output, 1 MiB at most
};

/// Runs path with args, input as its standard input and its standard output captured (with
/// errors also its standard error, else that is the caller's), and returns when it has ended;
/// a program still running after limit is killed.
CapturedResult runAndCapture(const std::string& path, const std::vector<std::string>& args,
                             const std::string& input, std::chrono::milliseconds limit,
                             bool errors = false);

struct DetachedResult {
    int startError = 0; ///< errno of a start that failed, 0 when the program was started
    pid_t pid = 0;      ///< the started program's process id
};

/// Starts the program file path with args in a session of its own and returns as soon as it has
/// been started, without waiting for it. It is not a child of the caller, so no zombie remains.
DetachedResult startDetached(const std::string& path, const std::vector<std::string>& args);

} // namespace vrex
