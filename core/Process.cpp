#include "core/Process.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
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

} // namespace

WaitResult runAndWait(const std::string& path, const std::vector<std::string>& args,
                      ChildInput input, int inputFd)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // A caller started with its standard input closed may hand over a file that landed on
    // descriptor 0 itself, close-on-exec: a copy above the standard three is put in its place.
    int lifted = -1;
    if (input == ChildInput::Fd && inputFd >= 0 && inputFd <= STDERR_FILENO) {
        lifted = ::fcntl(inputFd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        inputFd = lifted >= 0 ? lifted : inputFd;
    }
    if (input == ChildInput::Null) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    } else if (input == ChildInput::Fd && inputFd != STDIN_FILENO) {
        posix_spawn_file_actions_adddup2(&actions, inputFd, STDIN_FILENO);
    }
    const sigset_t defaults = allSignals();
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv = argvOf(args);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (lifted >= 0) {
        ::close(lifted);
    }
    if (rc != 0) {
        return {rc, 0};
    }
    return {0, waitFor(pid)};
}

DetachedResult startDetached(const std::string& path, const std::vector<std::string>& args)
{
    // Everything the children need is prepared here: between fork and exec only
    // async-signal-safe calls are made.
    std::vector<char*> argv = argvOf(args);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return {errno, 0};
    }
    struct Message {
        int kind; // 1: the started program's pid, 2: the errno of a failed exec
        int value;
    };

    const pid_t middle = ::fork();
    if (middle < 0) {
        const int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return {err, 0};
    }
    if (middle == 0) {
        ::close(report[0]);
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

    ::close(report[1]);
    waitFor(middle);
    DetachedResult result;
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
            result.pid = msg.value;
        } else {
            result.startError = msg.value;
        }
    }
    ::close(report[0]);
    if (result.startError == 0 && result.pid == 0) {
        result.startError = ECHILD;
    }
    return result;
}

} // namespace vrex
