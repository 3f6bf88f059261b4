#include "TestSupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vrex::test {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vrex-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Make everything removable again first: tests take permissions away.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            ::chmod(it->path().c_str(), 0755);
        }
    }
    ::chmod(m_path.c_str(), 0755);
    std::filesystem::remove_all(m_path, ec);
}

ScopedCwd::ScopedCwd(const std::string& dir) : m_previous(std::filesystem::current_path())
{
    std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd()
{
    std::error_code ec;
    std::filesystem::current_path(m_previous, ec);
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name)
{
    if (const char* old = std::getenv(name)) {
        m_previous = old;
    }
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv()
{
    if (m_previous) {
        ::setenv(m_name.c_str(), m_previous->c_str(), 1);
    } else {
        ::unsetenv(m_name.c_str());
    }
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& content, mode_t mode)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }
    ::chmod(path.c_str(), mode);
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

unsigned modeOf(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string settingsImage(const std::string& domain, unsigned char minutes, unsigned char mode,
                          unsigned char autostart, char fill)
{
    std::string bytes(54, fill);
    bytes[0] = static_cast<char>(domain.size());
    bytes.replace(1, domain.size(), domain);
    bytes[51] = static_cast<char>(minutes);
    bytes[52] = static_cast<char>(mode);
    bytes[53] = static_cast<char>(autostart);
    return bytes;
}

void linkRecorder(const std::string& dir, const std::string& name)
{
    std::filesystem::create_symlink(RecorderPath, dir + "/" + name);
}

namespace {

std::string unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

std::vector<Record> readRecords(const std::string& logPath)
{
    std::vector<Record> records;
    std::istringstream in(readFile(logPath));
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "run") {
            records.emplace_back();
        } else if (records.empty()) {
            continue;
        } else if (key == "arg") {
            records.back().args.push_back(unescape(value));
        } else if (key == "cwd") {
            records.back().cwd = unescape(value);
        } else if (key == "stdin") {
            records.back().input = unescape(value);
        } else if (key == "stdin-mode") {
            records.back().inputMode = value;
        } else if (key == "os2-shell") {
            records.back().os2Shell = unescape(value);
        } else if (key == "signals") {
            records.back().signalState = value;
        }
    }
    return records;
}

namespace {

/// Waits until holds() is true, looking again whenever inotify reports an event on what is
/// watched (a directory for files that appear, a file for what is written into it).
bool waitWatching(const std::string& watched, std::uint32_t events,
                  const std::function<bool()>& holds,
                  std::chrono::steady_clock::time_point deadline)
{
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    ::inotify_add_watch(fd, watched.c_str(), events);
    bool found = holds();
    while (!found) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd pfd{fd, POLLIN, 0};
        ::poll(&pfd, 1, static_cast<int>(left.count()));
        char buffer[4096];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        found = holds();
    }
    ::close(fd);
    return found;
}

} // namespace

bool waitForFile(const std::string& path, std::chrono::milliseconds timeout)
{
    return waitWatching(
        std::filesystem::path(path).parent_path(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE,
        [&] { return exists(path); }, std::chrono::steady_clock::now() + timeout);
}

bool waitForText(const std::string& path, const std::string& text,
                 std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    return waitForFile(path, timeout) &&
           waitWatching(
               path, IN_MODIFY | IN_CLOSE_WRITE,
               [&] { return readFile(path).find(text) != std::string::npos; }, deadline);
}

int bindLoopback(int type, int port)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

int portOf(int fd)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 ? ntohs(addr.sin_port)
                                                                            : 0;
}

int freeLoopbackPort()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int tcp = bindLoopback(SOCK_STREAM, 0);
        const int port = portOf(tcp);
        const int udp = bindLoopback(SOCK_DGRAM, port);
        ::close(tcp);
        if (udp >= 0) {
            ::close(udp);
            return port;
        }
    }
    return 0;
}

namespace {

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (std::string& s : strings) {
        result.push_back(s.data());
    }
    result.push_back(nullptr);
    return result;
}

std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& x : extra) {
            replaced = replaced || x.substr(0, x.find('=')) == name;
        }
        if (!replaced) {
            env.push_back(entry);
        }
    }
    // Of two extra entries for one name, the later one holds.
    for (std::size_t i = 0; i < extra.size(); ++i) {
        const std::string& x = extra[i];
        const std::string name = x.substr(0, x.find('='));
        bool overridden = false;
        for (std::size_t j = i + 1; j < extra.size(); ++j) {
            overridden = overridden || extra[j].substr(0, extra[j].find('=')) == name;
        }
        if (x.find('=') != std::string::npos && !overridden) {
            env.push_back(x);
        }
    }
    return env;
}

} // namespace

Child::Child(const std::vector<std::string>& args, const std::vector<std::string>& env,
             const std::string& dir)
{
    std::vector<std::string> argStrings = args;
    std::vector<std::string> envStrings = mergedEnvironment(env);
    std::vector<char*> argv = pointers(argStrings);
    std::vector<char*> envp = pointers(envStrings);
    m_pid = ::fork();
    if (m_pid == 0) {
        if (::chdir(dir.c_str()) != 0) {
            ::_exit(126);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
}

Child::~Child()
{
    if (!m_exit && m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        wait(10s);
    }
    if (m_pidfd >= 0) {
        ::close(m_pidfd);
    }
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout)
{
    if (m_exit) {
        return m_exit;
    }
    pollfd pfd{m_pidfd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) {
        return std::nullopt;
    }
    int status = 0;
    if (::waitpid(m_pid, &status, 0) != m_pid) {
        return std::nullopt;
    }
    m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m_exit;
}

void Child::signal(int sig)
{
    if (!m_exit) {
        ::kill(m_pid, sig);
    }
}

RunResult runProgram(const std::vector<std::string>& args, const std::string& dir,
                     const std::vector<std::string>& env, const std::string& input)
{
    TempDir scratch;
    const std::string in = scratch.file("in"), out = scratch.file("out"), err = scratch.file("err");
    writeFile(in, input);
    std::vector<std::string> argStrings = args;
    std::vector<std::string> envStrings = mergedEnvironment(env);
    std::vector<char*> argv = pointers(argStrings);
    std::vector<char*> envp = pointers(envStrings);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int i = ::open(in.c_str(), O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT, 0644);
        if (i < 0 || o < 0 || e < 0 || ::chdir(dir.c_str()) != 0) {
            ::_exit(126);
        }
        ::dup2(i, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // A program that never ends is ended after a generous bound, so that the test fails instead
    // of hanging until the test runner's own time-out.
    constexpr int BoundMs = 120000;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool killed = false;
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int ready = 0;
        while ((ready = ::poll(&p, 1, BoundMs)) < 0 && errno == EINTR) {
        }
        if (ready == 0) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        ::close(pidfd);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    RunResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.output = readFile(out);
    result.errors = readFile(err);
    if (killed) {
        result.errors += "\n(runProgram: " + args[0] + " did not end within " +
                         std::to_string(BoundMs / 1000) + " s and was killed)";
    }
    return result;
}

std::vector<std::string> filesStartingWith(const std::string& dir, const std::string& prefix)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) {
            found.push_back(name);
        }
    }
    return found;
}

} // namespace vrex::test
