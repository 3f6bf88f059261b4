// Measures the front end against a bare Qt window of its kind and its hot core operations against
// the system calls they are built on, and prints one table. Needs an X server in DISPLAY.
//
//   vrex-bench FRONT_END BASELINE

#include "core/FrontCfg.h"
#include "core/HostAddress.h"
#include "core/Launcher.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ifaddrs.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

long statusField(pid_t pid, const char* task, const char* field)
{
    const std::string path = task != nullptr
                                 ? "/proc/" + std::to_string(pid) + "/task/" + task + "/status"
                                 : "/proc/" + std::to_string(pid) + "/status";
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::atol(line.c_str() + std::strlen(field));
        }
    }
    return 0;
}

/// Voluntary context switches of all threads of a process: how often it went to sleep and woke.
long wakeups(pid_t pid)
{
    long total = 0;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        total += statusField(pid, entry.path().filename().c_str(), "voluntary_ctxt_switches:");
    }
    return total;
}

struct Launch {
    double mapMs = 0;
    long rssKb = 0;
    long idleWakeups = 0;
};

/// Starts a program in dir, waits until it maps its first window, measures, asks it to quit.
Launch runOnce(const std::vector<std::string>& args, const std::string& dir,
               const std::vector<std::string>& extraEnv, int idleSeconds)
{
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);

    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        envStrings.emplace_back(*e);
    }
    envStrings.insert(envStrings.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> env, argv;
    for (auto& s : envStrings) {
        env.push_back(s.data());
    }
    env.push_back(nullptr);
    std::vector<std::string> argStrings = args;
    for (auto& s : argStrings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);

    const auto started = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) {
            ::_exit(126);
        }
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execve(argv[0], argv.data(), env.data());
        ::_exit(127);
    }
    Launch result;
    bool mapped = false;
    while (!mapped) {
        pollfd pfd{xcb_get_file_descriptor(x), POLLIN, 0};
        if (::poll(&pfd, 1, 120000) <= 0) {
            break;
        }
        while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
            mapped = mapped || (event->response_type & 0x7F) == XCB_MAP_NOTIFY;
            std::free(event);
        }
    }
    result.mapMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    xcb_disconnect(x);
    result.rssKb = statusField(pid, nullptr, "VmRSS:");
    if (idleSeconds > 0) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long before = wakeups(pid);
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        result.idleWakeups = wakeups(pid) - before;
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return result;
}

/// The front end writes its settings file at every close; a quiet run starts without one.
void startQuiet(const std::string& dir)
{
    std::filesystem::remove(dir + "/vrex-front.cfg");
}

long long callgrindInstructions(const std::string& program, const std::string& dir,
                                const std::vector<std::string>& env)
{
    startQuiet(dir);
    const std::string out = dir + "/callgrind.out";
    std::filesystem::remove(out);
    runOnce({"/usr/bin/valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, program}, dir,
            env, 0);
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0) {
            return std::atoll(line.c_str() + line.find(':') + 1);
        }
    }
    return 0;
}

/// Nanoseconds per call: the median of several batches.
double nsPerCall(const std::function<void()>& call, int perBatch)
{
    std::vector<double> batches;
    for (int b = 0; b < 9; ++b) {
        const auto t0 = Clock::now();
        for (int i = 0; i < perBatch; ++i) {
            call();
        }
        batches.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count() /
                          perBatch);
    }
    return median(batches);
}

struct Row {
    std::string measure;
    double ours;
    double floor;
    std::string unit;
    double goal; ///< the ratio ours / floor must not exceed; for wakeups, the allowed excess
    bool difference = false;
};

std::string number(double v)
{
    char text[64];
    if (v >= 1e6) {
        std::snprintf(text, sizeof text, "%.0f", v);
    } else if (v >= 100) {
        std::snprintf(text, sizeof text, "%.0f", v);
    } else {
        std::snprintf(text, sizeof text, "%.1f", v);
    }
    return text;
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: vrex-bench FRONT_END BASELINE\n");
        return 2;
    }
    const std::string front = argv[1], baseline = argv[2];
    char pattern[] = "/tmp/vrex-bench-XXXXXX";
    const std::string work = ::mkdtemp(pattern);
    const std::string quiet = work + "/quiet", busy = work + "/busy";
    std::filesystem::create_directories(quiet);
    std::filesystem::create_directories(busy);
    for (const std::string& d : {quiet, busy}) {
        writeFile(d + "/vrex.conf", "user = bench\n");
    }
    // With autostart, so that the minute timer runs; the "updater" does nothing.
    std::string settings(54, '\0');
    settings[0] = 1;
    settings[1] = 'h';
    settings[51] = 5;
    settings[53] = 1;
    writeFile(busy + "/vrex-front.cfg", settings);
    std::filesystem::create_symlink("/bin/true", busy + "/VREX.EXE");
    const std::vector<std::string> env{"DBUS_SESSION_BUS_ADDRESS=", "QT_QPA_PLATFORM=xcb"};

    std::vector<Row> rows;
    std::fprintf(stderr, "counting instructions (callgrind)...\n");
    rows.push_back({"instructions, exec to exit, window shown once",
                    static_cast<double>(callgrindInstructions(front, quiet, env)),
                    static_cast<double>(callgrindInstructions(baseline, quiet, env)), "", 1.15});

    std::fprintf(stderr, "starting each program 15 times, alternating...\n");
    std::vector<double> frontMs, baseMs, frontRss, baseRss;
    for (int i = 0; i < 15; ++i) {
        startQuiet(quiet);
        const Launch f = runOnce({front}, quiet, env, 0);
        startQuiet(quiet);
        const Launch b = runOnce({baseline}, quiet, env, 0);
        frontMs.push_back(f.mapMs);
        baseMs.push_back(b.mapMs);
        frontRss.push_back(static_cast<double>(f.rssKb));
        baseRss.push_back(static_cast<double>(b.rssKb));
    }
    rows.push_back(
        {"resident memory, window shown", median(frontRss), median(baseRss), "KiB", 1.15});
    rows.push_back(
        {"exec to visible window (median of 15)", median(frontMs), median(baseMs), "ms", 1.15});

    std::fprintf(stderr, "watching each program idle with its minute timer running...\n");
    std::vector<double> frontIdle, baseIdle;
    for (int i = 0; i < 3; ++i) {
        frontIdle.push_back(static_cast<double>(runOnce({front}, busy, env, 5).idleWakeups));
        std::vector<std::string> timerEnv = env;
        timerEnv.push_back("BASELINE_TIMER=1");
        baseIdle.push_back(static_cast<double>(runOnce({baseline}, busy, timerEnv, 5).idleWakeups));
    }
    rows.push_back({"wakeups in 5 s idle between ticks (median of 3)", median(frontIdle),
                    median(baseIdle), "", 0, true});

    std::fprintf(stderr, "timing the core's hot operations...\n");
    vrex::SystemAddressSource source;
    rows.push_back({"HostAddressText vs getifaddrs",
                    nsPerCall([&] { vrex::formatHostId(source.hostId()); }, 2000),
                    nsPerCall(
                        [] {
                            ifaddrs* list = nullptr;
                            if (::getifaddrs(&list) == 0) {
                                ::freeifaddrs(list);
                            }
                        },
                        2000),
                    "ns", 1.2});

    std::filesystem::current_path(busy);
    std::filesystem::create_symlink("/bin/true", busy + "/trivial");
    const double launch = nsPerCall(
        [] {
            vrex::ExecNewSession = false;
            vrex::ExecNoWait = false;
            vrex::ExecProgram("trivial", "");
        },
        200);
    const double spawn = nsPerCall(
        [] {
            char name[] = "trivial";
            char* args[] = {name, nullptr};
            pid_t pid = 0;
            if (::posix_spawn(&pid, "./trivial", nullptr, nullptr, args, environ) == 0) {
                ::waitpid(pid, nullptr, 0);
            }
        },
        200);
    rows.push_back(
        {"waiting launch vs posix_spawn + waitpid", launch / 1000, spawn / 1000, "µs", 1.2});

    const std::string cfg = busy + "/bench.cfg";
    vrex::TFrontCfg record;
    record.Domain = "home.example.org";
    vrex::writeSettingsFile(record, cfg.c_str());
    const double settingsIo = nsPerCall(
        [&] {
            vrex::readSettingsFile(record, cfg.c_str());
            vrex::writeSettingsFile(record, cfg.c_str());
        },
        2000);
    const double bareIo = nsPerCall(
        [&] {
            char bytes[54];
            int fd = ::open(cfg.c_str(), O_RDWR);
            [[maybe_unused]] ssize_t n = ::read(fd, bytes, sizeof bytes);
            ::close(fd);
            const std::string temp = cfg + ".new";
            fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            n = ::write(fd, bytes, sizeof bytes);
            ::fsync(fd);
            ::close(fd);
            ::rename(temp.c_str(), cfg.c_str());
            // The writer syncs the file and its directory, so that a power cut leaves the
            // old record or the new one: the floor pays for the same two syncs.
            fd = ::open(busy.c_str(), O_RDONLY | O_DIRECTORY);
            ::fsync(fd);
            ::close(fd);
        },
        2000);
    rows.push_back({"settings read + write vs open/read/write/fsync/rename", settingsIo / 1000,
                    bareIo / 1000, "µs", 1.2});
    std::filesystem::current_path("/");
    std::filesystem::remove_all(work);

    std::printf("| measure | vrex-front | floor | ratio | goal | |\n| --- | ---: | ---: | ---: | "
                "---: | --- |\n");
    bool allMet = true;
    for (const Row& r : rows) {
        const std::string unit = r.unit.empty() ? "" : " " + r.unit;
        if (r.difference) {
            const bool met = r.ours <= r.floor + r.goal;
            allMet = allMet && met;
            std::printf("| %s | %s | %s | %+.0f | no more than the floor | %s |\n",
                        r.measure.c_str(), number(r.ours).c_str(), number(r.floor).c_str(),
                        r.ours - r.floor, met ? "met" : "MISSED");
            continue;
        }
        const double ratio = r.floor > 0 ? r.ours / r.floor : 0;
        const bool met = ratio <= r.goal;
        allMet = allMet && met;
        std::printf("| %s | %s%s | %s%s | %.2f | %.2f | %s |\n", r.measure.c_str(),
                    number(r.ours).c_str(), unit.c_str(), number(r.floor).c_str(), unit.c_str(),
                    ratio, r.goal, met ? "met" : "MISSED");
    }
    return allMet ? 0 : 1;
}
