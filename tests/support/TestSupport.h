#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vrex::test {

using namespace std::chrono_literals;

/// The build's programs, passed in by the build.
inline const std::string RecorderPath = VREX_TEST_RECORDER;
inline const std::string CommandProcessorPath = VREX_TEST_CMD;
inline const std::string HelperDirectory = VREX_TEST_HELPER_DIR;

/// A fresh directory, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

/// Makes dir the current directory until the end of the scope.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir);
    ~ScopedCwd();
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    std::string m_previous;
};

/// Sets (or with nullopt unsets) an environment variable until the end of the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_previous;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644);
bool exists(const std::string& path);
/// The permission bits of a file, links not followed.
unsigned modeOf(const std::string& path);

/// Makes name in dir a link to the recording helper program.
void linkRecorder(const std::string& dir, const std::string& name);

/// One run of the recording helper program.
struct Record {
    std::vector<std::string> args;
    std::string cwd;
    std::string input;
    std::string inputMode; ///< permission bits and kind of its standard input, e.g. "0600 file"
    std::string os2Shell;
    std::string signalState; ///< "ignored=HEX blocked=HEX", as it was started
};
/// The runs recorded in the log file, in order; none when the file does not exist.
std::vector<Record> readRecords(const std::string& logPath);

/// Waits until path exists, watching its directory; false when timeout passes first.
bool waitForFile(const std::string& path, std::chrono::milliseconds timeout = 20s);

/// Waits until the file at path holds text, watching it; false when timeout passes first.
bool waitForText(const std::string& path, const std::string& text,
                 std::chrono::milliseconds timeout = 20s);

/// A loopback port that is free for TCP and UDP at the moment of asking.
int freeLoopbackPort();
/// A socket of the type (SOCK_STREAM, SOCK_DGRAM) bound to 127.0.0.1 and port (0: any); -1 on
/// failure. portOf tells the port it got.
int bindLoopback(int type, int port = 0);
int portOf(int fd);

/// A 54-byte image of the settings file: length byte, host name, its padding, then minutes, mode
/// and autostart.
std::string settingsImage(const std::string& domain, unsigned char minutes, unsigned char mode,
                          unsigned char autostart, char fill = '\0');

/// A started child process of a test.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::vector<std::string>& env,
          const std::string& dir);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return m_pid; }
    /// Waits for the end; the exit code, 128 + signal when a signal ended it, nullopt on timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout = 30s);
    void signal(int sig);

private:
    pid_t m_pid = -1;
    int m_pidfd = -1;
    std::optional<int> m_exit;
};

/// Runs a program to its end and returns its exit code and standard error.
struct RunResult {
    int exitCode = -1;
    std::string output;
    std::string errors;
};
/// The names of the files in dir that start with prefix (a writer's temporary files).
std::vector<std::string> filesStartingWith(const std::string& dir, const std::string& prefix);

RunResult runProgram(const std::vector<std::string>& args, const std::string& dir,
                     const std::vector<std::string>& env = {}, const std::string& input = {});

} // namespace vrex::test
