#include "core/Process.h"

#include "core/UniqueFd.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vrex {

namespace {

/// Every signal whose handling can be set: a started program gets each back at default, whatever
/// the front end does with it or was started with.
sigset_t allSignals()
{
    sigset_t set;
    sigfillset(&set);
    sigdelset(&set, SIGKILL);
    sigdelset(&set, SIGSTOP);
    return set;
}

std::vector<char*> argvOf(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

int exitCodeOf(int status)
{
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return 255;
}

int waitFor(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return 255;
        }
    }
    return exitCodeOf(status);
}

/// Starts path with args, its descriptors as actions says (which this consumes) and every
/// signal at its default, unblocked; the errno of a failed start, else 0 with pid set.
int spawnWithDefaults(pid_t& pid, const std::string& path, const std::vector<std::string>& args,
                      posix_spawn_file_actions_t& actions)
{
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    const sigset_t defaults = allSignals();
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> argv = argvOf(args);
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc;
}

} // namespace

Expected<int, SystemError> runAndWait(const std::string& path, const std::vector<std::string>& args,
                                      ChildInput input, int inputFd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A caller started with its standard input closed may hand over a file that landed on
    // descriptor 0 itself, close-on-exec: a copy above the standard three is put in its place.
    UniqueFd lifted;
    if (input == ChildInput::Fd && inputFd >= 0 && inputFd <= STDERR_FILENO) {
        lifted.reset(::fcntl(inputFd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
        inputFd = lifted.valid() ? lifted.get() : inputFd;
    }
    if (input == ChildInput::Null) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    } else if (input == ChildInput::Fd && inputFd != STDIN_FILENO) {
        posix_spawn_file_actions_adddup2(&actions, inputFd, STDIN_FILENO);
    }
    pid_t pid = 0;
    const int rc = spawnWithDefaults(pid, path, args, actions);
    lifted.reset();
    if (rc != 0) {
        return Failed{SystemError{rc}};
    }
    return waitFor(pid);
}

Expected<CapturedResult, SystemError> runAndCapture(const std::string& path,
                                                    const std::vector<std::string>& args,
                                                    const std::string& input,
                                                    std::chrono::milliseconds limit, bool errors)
{
    CapturedResult result;
    int in[2];
    int out[2];
    // Standard input is a socket: a child that ends without reading it makes a send fail with
    // EPIPE, where a pipe would raise SIGPIPE in the caller.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
        return Failed{lastSystemError()};
    }
    UniqueFd childInput(in[0]);
    UniqueFd toChild(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return Failed{lastSystemError()};
    }
    UniqueFd childOutput(out[1]);
    const UniqueFd fromChild(out[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (errors) {
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    }
    pid_t pid = 0;
    const int rc = spawnWithDefaults(pid, path, args, actions);
    childInput.reset();
    childOutput.reset();
    if (rc != 0) {
        return Failed{SystemError{rc}};
    }
    ::fcntl(toChild.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(fromChild.get(), F_SETFL, O_NONBLOCK);
    const auto until = std::chrono::steady_clock::now() + limit;
    std::size_t written = 0;
    bool writing = true;
    if (input.empty()) {
        toChild.reset();
        writing = false;
    }
    for (;;) {
        pollfd fds[2] = {{fromChild.get(), POLLIN, 0}, {writing ? toChild.get() : -1, POLLOUT, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            break;
        }
        if (writing && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t n =
                ::send(toChild.get(), input.data() + written, input.size() - written, MSG_NOSIGNAL);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            }
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
                toChild.reset();
                writing = false;
            }
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buffer[4096];
            const ssize_t n = ::read(fromChild.get(), buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                break;
            }
            if (n > 0 && result.output.size() < 1024 * 1024) {
                result.output.append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    result.exitCode = waitFor(pid);
    return result;
}

Expected<pid_t, SystemError> startDetached(const std::string& path,
                                           const std::vector<std::string>& args)
{
    // Everything the children need is prepared here: between fork and exec only
    // async-signal-safe calls are made.
    std::vector<char*> argv = argvOf(args);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return Failed{lastSystemError()};
    }
    UniqueFd reader(report[0]);
    UniqueFd writer(report[1]);
    struct Message {
        int kind; // 1: the started program's pid, 2: the errno of a failed exec
        int value;
    };

    const pid_t middle = ::fork();
    if (middle < 0) {
        return Failed{lastSystemError()};
    }
    if (middle == 0) {
        // The child leaves by _exit, never through the destructors: what it closes, it closes here.
        reader.reset();
        ::setsid();
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) {
            ::sigaction(sig, &dfl, nullptr); // fails harmlessly for SIGKILL, SIGSTOP and gaps
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const pid_t program = ::fork();
        if (program == 0) {
            const int null = ::open("/dev/null", O_RDONLY);
            if (null >= 0 && null != STDIN_FILENO) {
                ::dup2(null, STDIN_FILENO);
                ::close(null);
            }
            ::execve(path.c_str(), argv.data(), environ);
            const Message failed{2, errno};
            [[maybe_unused]] ssize_t n = ::write(report[1], &failed, sizeof failed);
            ::_exit(127);
        }
        const Message started = program > 0 ? Message{1, program} : Message{2, errno};
        [[maybe_unused]] ssize_t n = ::write(report[1], &started, sizeof started);
        ::_exit(0);
    }

    writer.reset();
    waitFor(middle);
    pid_t started = 0;
    int startError = 0;
    Message msg{};
    for (;;) {
        const ssize_t n = ::read(report[0], &msg, sizeof msg);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n != static_cast<ssize_t>(sizeof msg)) {
            break;
        }
        if (msg.kind == 1) {
            started = msg.value;
        } else {
            startError = msg.value;
        }
    }
    if (startError == 0 && started == 0) {
        startError = ECHILD;
    }
    if (startError != 0) {
        return Failed{SystemError{startError}};
    }
    return started;
}

} // namespace vrex
