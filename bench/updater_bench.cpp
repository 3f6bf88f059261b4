// Measures programs that each make one dynamic DNS update (a checkip request, then the update)
// against the same loopback HTTPS endpoint: wall time from fork to exit and peak resident memory
// (the child's ru_maxrss), runs interleaved, medians; then, in runs of their own that are not
// timed, the proportional set size (PSS: shared pages divided among their users) and the private
// dirty memory the process holds when it ends, read from /proc/PID/smaps_rollup while it is
// stopped at its exit. Each program is given as a shell command
// line; "--" separates them, the first word of each being its name in the table. A program
// must exit with status 0, and the endpoint must have seen its update (the count of lines in
// REQUESTLOG that hold "/nic/update" grows by one; by none for a name that ends in ":0", a run
// with nothing to update), else the run fails.
//
//   updater_bench RUNS REQUESTLOG NAME COMMAND... [-- NAME COMMAND...]...

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Program {
    std::string name;
    int updates = 1; ///< the updates each run makes
    std::string command;
    std::vector<double> milliseconds;
    std::vector<double> megabytes;
    std::vector<double> cpuMilliseconds;
    std::vector<double> pssKb;
    std::vector<double> privateDirtyKb;
};

/// A field of smaps_rollup, in KiB.
double rollupField(const std::string& rollup, const char* name)
{
    std::string key = "\n";
    key += name;
    key += ':';
    const std::size_t at = rollup.find(key);
    return at == std::string::npos ? 0 : std::atof(rollup.c_str() + at + key.size());
}

/// Runs the program once under ptrace, stopped where it exits, and keeps its PSS and private
/// dirty memory there.
bool memoryAtExit(Program& program)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execl("/bin/sh", "sh", "-c", program.command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0); // stopped at the exec of the shell
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT);
    ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    bool measured = false;
    while (::waitpid(pid, &status, 0) == pid && !WIFEXITED(status) && !WIFSIGNALED(status)) {
        int signal = 0;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
            const std::string rollup((std::istreambuf_iterator<char>(in)), {});
            program.pssKb.push_back(rollupField(rollup, "Pss"));
            program.privateDirtyKb.push_back(rollupField(rollup, "Private_Dirty"));
            measured = true;
        } else if (WIFSTOPPED(status) && WSTOPSIG(status) != SIGTRAP) {
            signal = WSTOPSIG(status); // handed on, as if no one watched
        }
        ::ptrace(PTRACE_CONT, pid, nullptr, signal);
    }
    return measured;
}

int updatesSeen(const char* log)
{
    std::ifstream in(log);
    int count = 0;
    for (std::string line; std::getline(in, line);) {
        count += line.find("/nic/update") != std::string::npos ? 1 : 0;
    }
    return count;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

bool runOnce(Program& program, const char* log)
{
    const int before = updatesSeen(log);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // What the programs print is not measured.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execl("/bin/sh", "sh", "-c", program.command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const auto took = std::chrono::steady_clock::now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        updatesSeen(log) != before + program.updates) {
        std::fprintf(stderr, "updater_bench: %s failed (status %d, %d updates seen)\n",
                     program.name.c_str(), status, updatesSeen(log) - before);
        return false;
    }
    program.milliseconds.push_back(std::chrono::duration<double, std::milli>(took).count());
    program.megabytes.push_back(static_cast<double>(usage.ru_maxrss) / 1024.0);
    program.cpuMilliseconds.push_back((usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                                      (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(
            stderr,
            "usage: updater_bench RUNS REQUESTLOG NAME COMMAND... [-- NAME COMMAND...]...\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const char* log = argv[2];
    std::vector<Program> programs;
    for (int i = 3; i < argc; ++i) {
        if (std::string(argv[i]) == "--" || programs.empty()) {
            std::string name = argv[std::string(argv[i]) == "--" ? ++i : i];
            int updates = 1;
            if (name.size() > 2 && name.compare(name.size() - 2, 2, ":0") == 0) {
                name.resize(name.size() - 2);
                updates = 0;
            }
            programs.push_back({name, updates, "", {}, {}, {}, {}, {}});
            continue;
        }
        std::string& command = programs.back().command;
        if (!command.empty()) {
            command += ' ';
        }
        command += argv[i];
    }
    // One round unmeasured warms the page cache for every program alike.
    for (Program& p : programs) {
        Program warm = p;
        if (!runOnce(warm, log)) {
            return 1;
        }
    }
    for (int run = 0; run < runs; ++run) {
        for (Program& p : programs) {
            if (!runOnce(p, log)) {
                return 1;
            }
        }
    }
    for (Program& p : programs) {
        for (int run = 0; run < 3; ++run) {
            if (!memoryAtExit(p)) {
                std::fprintf(stderr, "updater_bench: %s could not be measured at its exit\n",
                             p.name.c_str());
                return 1;
            }
        }
    }
    std::printf("| program | wall time, median (ms) | CPU time, median (ms) | peak memory, median "
                "(MB) | PSS at exit (MB) | private dirty at exit (MB) |\n");
    std::printf("| --- | --- | --- | --- | --- | --- |\n");
    for (const Program& p : programs) {
        std::printf("| %s | %.1f | %.1f | %.1f | %.2f | %.2f |\n", p.name.c_str(),
                    median(p.milliseconds), median(p.cpuMilliseconds), median(p.megabytes),
                    median(p.pssKb) / 1024.0, median(p.privateDirtyKb) / 1024.0);
    }
    return 0;
}
