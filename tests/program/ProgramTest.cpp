// The real program under an X server of the test's own.

#include "TestSupport.h"
#include "XSession.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vrex::test {
namespace {

/// A vrex.conf that names a service: the program opens no service chooser at its start.
const std::string ServiceConf = "user = x\nserver = https://dyn.example/nic/update\n";

class WholeProgram : public testing::Test {
protected:
    std::unique_ptr<Child> startFrontEnd(const std::vector<std::string>& env = {})
    {
        std::vector<std::string> all = x.environment();
        all.push_back("RECORDER_LOG=" + dir.file("log"));
        all.insert(all.end(), env.begin(), env.end());
        return std::make_unique<Child>(std::vector<std::string>{FrontEndPath, "--ignored", "-x"},
                                       all, dir.path());
    }

    /// The runs of the updater that the recorder stands in for, without the tray's status
    /// questions.
    std::vector<Record> updaterRuns() const
    {
        std::vector<Record> runs = readRecords(dir.file("log"));
        std::erase_if(runs,
                      [](const Record& r) { return r.args.size() > 1 && r.args[1] == "--status"; });
        return runs;
    }

    TempDir dir;
    XSession x;
};

TEST_F(WholeProgram, ShowsExactlyTheMainWindowAndEndsOnAQuitRequestWithExitCode0)
{
    writeFile(dir.file("vrex.conf"), ServiceConf, 0600);
    auto program = startFrontEnd();
    const auto window = x.waitForWindow("^VREX Frontend $");
    ASSERT_TRUE(window) << "the main window did not appear";
    EXPECT_EQ(x.title(*window), "VREX Frontend ");
    EXPECT_EQ(x.visibleWindows(program->pid()), std::vector<std::string>{*window});
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(), 0);
    EXPECT_EQ(readFile(dir.file("vrex-front.cfg")).size(), 54u) << "the close handler ran";
}

TEST_F(WholeProgram, APanelDoesNotMoveTheMainWindowFromItsPlaceOnTheScreen)
{
    writeFile(dir.file("vrex.conf"), ServiceConf, 0600);
    std::pair<int, int> places[2];
    for (std::pair<int, int>& place : places) {
        if (&place == &places[1]) {
            // A 40-pixel panel at the bottom of the screen.
            int width = 0;
            int height = 0;
            std::istringstream(x.run({"/usr/bin/xdotool", "getdisplaygeometry"}).output) >> width >>
                height;
            ASSERT_GT(height, 40);
            x.setWorkArea(0, 0, width, height - 40);
        }
        auto program = startFrontEnd();
        const auto window = x.waitForWindow("^VREX Frontend $");
        ASSERT_TRUE(window);
        place = x.position(*window);
        program->signal(SIGTERM);
        EXPECT_EQ(program->wait(), 0);
    }
    EXPECT_NE(places[0].first, -1);
    EXPECT_EQ(places[1], places[0]) << "the window is centred on the screen, not the work area";
}

TEST_F(WholeProgram, AutostartRunsTheUpdaterOnceAndAQuitKeepsTheSettingsFile)
{
    writeFile(dir.file("vrex.conf"), ServiceConf, 0600);
    const std::string settings = settingsImage("home.example.org", 5, 0, 1);
    writeFile(dir.file("vrex-front.cfg"), settings);
    linkRecorder(dir.path(), "VREX.EXE");
    auto program = startFrontEnd();
    ASSERT_TRUE(x.waitForWindow("^VREX Frontend $"));
    const auto runs = updaterRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{"VREX.EXE", "--host", "home.example.org"}));
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(), 0);
    EXPECT_EQ(readFile(dir.file("vrex-front.cfg")), settings);
}

TEST_F(WholeProgram, AFirstRunCreatesTheUpdatersConfigurationAndTheNextStartIsNormal)
{
    linkRecorder(dir.path(), "VREX.exe");
    auto program = startFrontEnd({"RECORDER_CREATE=vrex.conf"});
    const auto dialog = x.waitForWindow("^VREX - MakeConf$");
    ASSERT_TRUE(dialog) << "the account dialog did not open";
    x.answerAccountDialog(*dialog, "alice", "pa ss;$(x)", "root,alice");
    EXPECT_EQ(program->wait(), 0);
    EXPECT_EQ(readFile(dir.file("vrex.conf")), "alice\r\npa ss;$(x)\r\nroot,alice\r\n");
    EXPECT_FALSE(exists(dir.file("246makeconf.txt")));
    EXPECT_FALSE(exists(dir.file("246makeconf.cmd")));
    EXPECT_EQ(readFile(dir.file("vrex-front.cfg")).size(), 54u);

    auto second = startFrontEnd();
    const auto main = x.waitForWindow("^VREX Frontend $");
    ASSERT_TRUE(main);
    x.click(*main, 60, x.size(*main).second - 15); // START, on the lower edge
    ASSERT_TRUE(waitForFile(dir.file("log")));
    // START was handled after the window's activation, so a dialog would be open by now.
    EXPECT_EQ(x.visibleWindows(second->pid()), std::vector<std::string>{*main});
    second->signal(SIGTERM);
    EXPECT_EQ(second->wait(), 0);
}

/// The signal numbers set in one of the masks of /proc/PID/status ("SigIgn", "SigCgt").
std::uint64_t signalMask(pid_t pid, const std::string& which)
{
    const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find(which + ":\t");
    return at == std::string::npos ? 0
                                   : std::stoull(status.substr(at + which.size() + 2), nullptr, 16);
}

bool inMask(std::uint64_t mask, int sig)
{
    return (mask >> (sig - 1)) & 1;
}

TEST_F(WholeProgram, HangUpAndInterruptIgnoredAtItsStartStayIgnoredTerminateIsTaken)
{
    writeFile(dir.file("vrex.conf"), ServiceConf, 0600);
    for (const bool ignoredAtStart : {false, true}) {
        std::vector<std::string> env = x.environment();
        // As nohup and a shell's background job start it.
        auto program = std::make_unique<Child>(
            std::vector<std::string>{"/bin/sh", "-c",
                                     std::string(ignoredAtStart ? "trap '' HUP INT; " : "") +
                                         "exec \"$0\"",
                                     FrontEndPath},
            env, dir.path());
        ASSERT_TRUE(x.waitForWindow("^VREX Frontend $"));
        const std::uint64_t ignored = signalMask(program->pid(), "SigIgn");
        const std::uint64_t caught = signalMask(program->pid(), "SigCgt");
        for (const int sig : {SIGHUP, SIGINT}) {
            EXPECT_EQ(inMask(ignored, sig), ignoredAtStart) << sig;
            EXPECT_EQ(inMask(caught, sig), !ignoredAtStart) << sig;
        }
        EXPECT_TRUE(inMask(caught, SIGTERM));
        program->signal(SIGTERM);
        EXPECT_EQ(program->wait(), 0);
    }
}

TEST_F(WholeProgram, QuitRequestsWhileABoxOfTheWindowsCreationIsUpCloseItOnce)
{
    // Autostart with an updater that cannot be started: "Error!!!" comes up while the main window
    // is created.
    writeFile(dir.file("vrex.conf"), ServiceConf, 0600);
    const std::string settings = settingsImage("home.example.org", 5, 0, 1);
    writeFile(dir.file("vrex-front.cfg"), settings);
    writeFile(dir.file("VREX.EXE"),
              std::string("\x7f"
                          "ELF, but not a program",
                          23),
              0755);
    auto program = startFrontEnd();
    const auto box = x.waitForWindow("^Error$");
    ASSERT_TRUE(box) << "the error box did not appear";
    std::filesystem::remove(dir.file("vrex-front.cfg"));
    program->signal(SIGTERM);
    ASSERT_TRUE(waitForFile(dir.file("vrex-front.cfg"))) << "the first request closed the window";
    std::filesystem::remove(dir.file("vrex-front.cfg"));
    program->signal(SIGTERM);
    program->signal(SIGINT);
    program->signal(SIGHUP);
    x.key("Return"); // the box's Ok
    EXPECT_EQ(program->wait(), 0);
    EXPECT_FALSE(exists(dir.file("vrex-front.cfg"))) << "the close handler ran once only";
}

/// The visible windows whose title matches the expression.
std::size_t windowsNamed(XSession& x, const std::string& title)
{
    const RunResult r = x.run({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", title});
    return static_cast<std::size_t>(std::count(r.output.begin(), r.output.end(), '\n'));
}

TEST_F(WholeProgram, TheMenuLauncherStartsOneProgramPerDataDirectory)
{
    const std::string launcher =
        std::filesystem::path(FrontEndPath).parent_path() / "vrex-front-desktop";
    std::filesystem::create_directories(dir.file("data/vrex-front"));
    std::filesystem::create_directory(dir.file("run"));
    ::chmod(dir.file("run").c_str(), 0700);
    writeFile(dir.file("data/vrex-front/vrex.conf"), ServiceConf, 0600);
    std::vector<std::string> env = x.environment();
    env.insert(env.end(), {"HOME=" + dir.path(), "XDG_DATA_HOME=" + dir.file("data"),
                           "XDG_RUNTIME_DIR=" + dir.file("run"), "DBUS_SESSION_BUS_ADDRESS="});
    // Started at login, as the autostart entry says: the launcher with the data directory.
    Child first({launcher, dir.file("data/vrex-front")}, env, "/");
    ASSERT_TRUE(x.waitForWindow("^VREX Frontend $"));

    // The menu entry clicked: the running program is raised, nothing else is shown.
    const RunResult again = runProgram({launcher}, "/", env);
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.errors, "");
    EXPECT_EQ(windowsNamed(x, "^VREX Frontend $"), 1u);

    // The running program cannot answer (here: stopped, as if its window were frozen by a run).
    first.signal(SIGSTOP);
    Child third({launcher}, env, "/");
    const auto box = x.waitForWindow("^VREX Frontend$");
    ASSERT_TRUE(box) << "the user is told on the desktop";
    x.key("Return");
    EXPECT_EQ(third.wait(), 0);
    first.signal(SIGCONT);
    EXPECT_EQ(windowsNamed(x, "^VREX Frontend $"), 1u);

    // Started by hand, the program is unchanged: a second one runs.
    std::vector<std::string> handEnv = x.environment();
    Child byHand({FrontEndPath}, handEnv, dir.file("data/vrex-front"));
    bool shown = false;
    for (int look = 0; look < 3000 && !shown; ++look) { // each look asks the X server anew
        shown = !x.visibleWindows(byHand.pid()).empty();
    }
    EXPECT_TRUE(shown) << "its own window";
    EXPECT_EQ(windowsNamed(x, "^VREX Frontend $"), 2u);
    byHand.signal(SIGTERM);
    EXPECT_EQ(byHand.wait(), 0);

    // The first one ends abruptly and leaves its socket behind: the next start holds the
    // directory, and the one after it raises that one's window instead of a box.
    first.signal(SIGKILL);
    first.wait();
    Child next({launcher}, env, "/");
    ASSERT_TRUE(x.waitForWindow("^VREX Frontend $"));
    const RunResult raised = runProgram({launcher}, "/", env);
    EXPECT_EQ(raised.exitCode, 0);
    EXPECT_EQ(raised.errors, "") << "raised, not already running";
    EXPECT_EQ(windowsNamed(x, "^VREX Frontend$"), 0u) << "no already-running box";
    next.signal(SIGTERM);
    EXPECT_EQ(next.wait(), 0);
}

TEST_F(WholeProgram, TheMenuLauncherStartsWhereNoLockFileCanBeMade)
{
    const std::string launcher =
        std::filesystem::path(FrontEndPath).parent_path() / "vrex-front-desktop";
    // A directory in the lock file's place: no open can make it a lock, for root as well.
    std::filesystem::create_directories(dir.file("data/vrex-front/.vrex-front.lock"));
    writeFile(dir.file("data/vrex-front/vrex.conf"), ServiceConf, 0600);
    std::vector<std::string> env = x.environment();
    env.insert(env.end(), {"HOME=" + dir.path(), "XDG_DATA_HOME=" + dir.file("data"),
                           "DBUS_SESSION_BUS_ADDRESS="});
    Child program({launcher}, env, "/");
    EXPECT_TRUE(x.waitForWindow("^VREX Frontend $")) << "the main window, not a box";
    EXPECT_EQ(windowsNamed(x, "^VREX Frontend$"), 0u) << "no already-running box";
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0);
}

struct QuitCase {
    const char* name;
    bool autostart; ///< the run waits inside the window's creation, before the loop has started
};
void PrintTo(const QuitCase& c, std::ostream* os)
{
    *os << c.name;
}

class QuitDuringUpdate : public WholeProgram, public testing::WithParamInterface<QuitCase> {};

TEST_P(QuitDuringUpdate, IsTakenOnceTheRunHasReturnedAndSavesTheSettings)
{
    writeFile(dir.file("vrex.conf"), ServiceConf, 0600);
    const std::string settings =
        settingsImage("home.example.org", 5, 0, GetParam().autostart ? 1 : 0);
    // Longer than the record: only a close that stores the settings makes it 54 bytes again.
    writeFile(dir.file("vrex-front.cfg"), settings + "trailing");
    linkRecorder(dir.path(), "VREX.EXE");
    const std::string hold = dir.file("hold");
    ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
    auto program =
        startFrontEnd({"RECORDER_HOLD=" + hold, "RECORDER_STARTED=" + dir.file("started"),
                       "RECORDER_ONLY=--host"});
    if (!GetParam().autostart) {
        const auto window = x.waitForWindow("^VREX Frontend $");
        ASSERT_TRUE(window);
        x.click(*window, 60, x.size(*window).second - 15);
    }
    ASSERT_TRUE(waitForFile(dir.file("started"))) << "the updater is running";
    program->signal(SIGTERM);
    ::close(::open(hold.c_str(), O_WRONLY));
    EXPECT_EQ(program->wait(), 0);
    EXPECT_EQ(readFile(dir.file("vrex-front.cfg")), settings);
    EXPECT_EQ(updaterRuns().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, QuitDuringUpdate,
                         testing::Values(QuitCase{"AfterStart", false},
                                         QuitCase{"DuringAutostart", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vrex::test
