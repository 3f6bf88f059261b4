// A stand-in for the programs the front end starts. It appends one record of how it was run to
// the file named by RECORDER_LOG: its arguments, its working directory, what it read on standard
// input and the mode of that input. Further variables make it act:
//   RECORDER_STARTED  create this file once the record is written (something to wait for)
//   RECORDER_HOLD     a FIFO: open it and read it to its end before exiting (the test decides when)
//   RECORDER_CREATE   create this file in the working directory, holding what stdin gave
//   RECORDER_SPEW     write this many bytes to standard output
//   RECORDER_CRASH    end by this signal
//   RECORDER_EXIT     exit with this code ("last-argument": the number its last argument gives)
//   RECORDER_NO_STDIN do not read standard input
//   RECORDER_ONLY     act as the variables above say only when the first argument is this one;
//                     any other run is recorded and ends at once with exit code 0

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string escaped(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x21 && c <= 0x7E && c != '\\' && c != '%') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string readAll(int fd)
{
    std::string data;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return data;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

void writeAll(int fd, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::string record = "run\n";
    for (int i = 0; i < argc; ++i) {
        record += "arg " + escaped(argv[i]) + "\n";
    }
    char cwd[4096] = "";
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
        cwd[0] = '\0';
    }
    record += "cwd " + escaped(cwd) + "\n";
    struct stat st {};
    if (::fstat(STDIN_FILENO, &st) == 0) {
        char mode[32];
        std::snprintf(mode, sizeof mode, "%04o %s", static_cast<unsigned>(st.st_mode & 07777),
                      S_ISREG(st.st_mode)   ? "file"
                      : S_ISCHR(st.st_mode) ? "device"
                                            : "other");
        record += std::string("stdin-mode ") + mode + "\n";
    }
    std::string input;
    if (std::getenv("RECORDER_NO_STDIN") == nullptr) {
        input = readAll(STDIN_FILENO);
        record += "stdin " + escaped(input) + "\n";
    }
    {
        // The signals it was started with ignored and blocked, as the kernel shows them.
        const int statusFd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
        std::istringstream status(statusFd < 0 ? std::string() : readAll(statusFd));
        if (statusFd >= 0) {
            ::close(statusFd);
        }
        std::string ignored;
        std::string blocked;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigIgn:\t", 0) == 0) {
                ignored = line.substr(8);
            } else if (line.rfind("SigBlk:\t", 0) == 0) {
                blocked = line.substr(8);
            }
        }
        record += "signals ignored=" + ignored + " blocked=" + blocked + "\n";
    }
    if (const char* env = std::getenv("OS2_SHELL")) {
        record += "os2-shell " + escaped(env) + "\n";
    }
    record += "end\n";
    if (const char* log = std::getenv("RECORDER_LOG")) {
        const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            writeAll(fd, record);
            ::close(fd);
        }
    }
    if (const char* only = std::getenv("RECORDER_ONLY");
        only != nullptr && (argc < 2 || std::strcmp(argv[1], only) != 0)) {
        return 0;
    }
    if (const char* started = std::getenv("RECORDER_STARTED")) {
        const int fd = ::open(started, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (const char* hold = std::getenv("RECORDER_HOLD")) {
        const int fd = ::open(hold, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            readAll(fd);
            ::close(fd);
        }
    }
    if (const char* create = std::getenv("RECORDER_CREATE")) {
        const int fd = ::open(create, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            writeAll(fd, input);
            ::close(fd);
        }
    }
    if (const char* spew = std::getenv("RECORDER_SPEW")) {
        const std::string block(65536, 'x');
        for (long left = std::atol(spew); left > 0; left -= static_cast<long>(block.size())) {
            writeAll(STDOUT_FILENO,
                     block.substr(0, static_cast<std::size_t>(std::min<long>(left, 65536))));
        }
    }
    if (const char* crash = std::getenv("RECORDER_CRASH")) {
        std::signal(std::atoi(crash), SIG_DFL);
        ::raise(std::atoi(crash));
    }
    const char* code = std::getenv("RECORDER_EXIT");
    if (code != nullptr && std::strcmp(code, "last-argument") == 0) {
        return argc > 1 ? std::atoi(argv[argc - 1]) : 0;
    }
    return code != nullptr ? std::atoi(code) : 0;
}
