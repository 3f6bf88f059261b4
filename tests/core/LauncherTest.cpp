#include "core/Launcher.h"
#include "TestSupport.h"
#include "core/ProgramLookup.h"
#include "core/ShortString.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vrex {
namespace {

using test::Record;
using test::TempDir;

/// Each test runs in a fresh directory with the recording helper as "VREX.EXE" in it.
class Launcher : public testing::Test {
protected:
    Launcher()
        : m_cwd(dir.path()), m_log("RECORDER_LOG", dir.file("log")), m_path("PATH", dir.file("bin"))
    {
        std::filesystem::create_directory(dir.file("bin"));
        test::linkRecorder(dir.path(), "VREX.EXE");
        setHelperDirectory(dir.file("helpers"));
    }
    ~Launcher() override { setHelperDirectory(""); }

    std::vector<Record> records() const { return test::readRecords(dir.file("log")); }

    void waiting()
    {
        ExecNewSession = false;
        ExecNoWait = false;
    }

    TempDir dir;

private:
    test::ScopedCwd m_cwd;
    test::ScopedEnv m_log;
    test::ScopedEnv m_path;
};

TEST_F(Launcher, WaitingLaunchReturnsAfterTheChildEndedWithItsExitCode)
{
    test::ScopedEnv create("RECORDER_CREATE", "made-by-child");
    test::ScopedEnv code("RECORDER_EXIT", "7");
    waiting();
    EXPECT_EQ(ExecProgram("VREX.EXE", "--host x"), 7u);
    EXPECT_EQ(ExecError, 0u);
    ASSERT_TRUE(test::exists(dir.file("made-by-child")));
    ASSERT_EQ(records().size(), 1u);
    // The file the child used can be removed by the caller at once.
    EXPECT_EQ(::unlink(dir.file("made-by-child").c_str()), 0);
    const std::vector<Record> all = records();
    const Record& r = all.front();
    EXPECT_EQ(r.cwd, std::filesystem::canonical(dir.path()).string());
    EXPECT_EQ(r.inputMode.substr(5), "device") << "the child reads /dev/null";
}

TEST_F(Launcher, DetachedLaunchReturnsAtOnceAndLeavesNoChild)
{
    const std::string hold = dir.file("hold");
    ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
    test::ScopedEnv holdEnv("RECORDER_HOLD", hold);
    test::ScopedEnv started("RECORDER_STARTED", dir.file("started"));
    ExecNewSession = true;
    ExecNoWait = true;
    // The child blocks until the FIFO gets a writer, so returning proves the launch did not wait.
    const std::uint32_t pid = ExecProgram("VREX.EXE", " https://example.org");
    EXPECT_EQ(ExecError, 0u);
    ASSERT_GT(pid, 0u);
    EXPECT_NE(::getsid(static_cast<pid_t>(pid)), ::getsid(0)) << "a session of its own";
    int status = 0;
    EXPECT_EQ(::waitpid(static_cast<pid_t>(pid), &status, WNOHANG), -1) << "not our child";
    const int writer = ::open(hold.c_str(), O_WRONLY);
    ::close(writer);
    ASSERT_TRUE(test::waitForFile(dir.file("started")));
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].args, (std::vector<std::string>{"VREX.EXE", "https://example.org"}));
}

TEST_F(Launcher, ChildrenStartWithDefaultSignalsAndAnEmptyMask)
{
    // What the front end may have ignored, handled or blocked when it starts a program.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction oldUsr1 {};
    struct sigaction oldHup {};
    ::sigaction(SIGUSR1, &ignore, &oldUsr1);
    ::sigaction(SIGHUP, &ignore, &oldHup);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    sigset_t oldMask;
    ::sigprocmask(SIG_BLOCK, &block, &oldMask);
    const std::string hold = dir.file("hold");
    ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
    waiting();
    ExecProgram("VREX.EXE", "");
    {
        test::ScopedEnv holdEnv("RECORDER_HOLD", hold);
        test::ScopedEnv started("RECORDER_STARTED", dir.file("started"));
        ExecNewSession = true;
        ExecNoWait = true;
        ExecProgram("VREX.EXE", "");
        ::close(::open(hold.c_str(), O_WRONLY));
        ASSERT_TRUE(test::waitForFile(dir.file("started")));
    }
    ::sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    ::sigaction(SIGUSR1, &oldUsr1, nullptr);
    ::sigaction(SIGHUP, &oldHup, nullptr);
    const auto all = records();
    ASSERT_EQ(all.size(), 2u);
    for (const Record& r : all) {
        // Signals 32 and 33 belong to the C library's threads and cannot be set by a program.
        const std::uint64_t settable = ~(std::uint64_t{3} << 31);
        const std::size_t blocked = r.signalState.find(" blocked=");
        ASSERT_NE(blocked, std::string::npos) << r.signalState;
        EXPECT_EQ(std::stoull(r.signalState.substr(8, blocked - 8), nullptr, 16) & settable, 0u)
            << r.signalState;
        EXPECT_EQ(std::stoull(r.signalState.substr(blocked + 9), nullptr, 16) & settable, 0u)
            << r.signalState;
    }
}

struct SplitCase {
    const char* name;
    std::string parameters;
    std::vector<std::string> args;
};
void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << c.name;
}

class ParameterSplitting : public Launcher, public testing::WithParamInterface<SplitCase> {};

TEST_P(ParameterSplitting, ReachesTheChildAsArguments)
{
    waiting();
    ExecProgram("VREX.EXE", GetParam().parameters);
    ASSERT_EQ(records().size(), 1u);
    std::vector<std::string> expected{"VREX.EXE"};
    expected.insert(expected.end(), GetParam().args.begin(), GetParam().args.end());
    EXPECT_EQ(records()[0].args, expected);
    EXPECT_EQ(splitParameters(Str255(GetParam().parameters).view()), GetParam().args);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParameterSplitting,
    testing::Values(SplitCase{"Empty", "", {}},
                    SplitCase{"HostOnlyWithTrailingBlank", "--host ", {"--host"}},
                    SplitCase{"LeadingBlank", " https://example.org/", {"https://example.org/"}},
                    SplitCase{"RunsOfBlanks", "  a   b  c ", {"a", "b", "c"}},
                    SplitCase{"ShellCharacters",
                              "--host a;b $(touch x) `id` 'q' \"d\" |&<>",
                              {"--host", "a;b", "$(touch", "x)", "`id`", "'q'", "\"d\"", "|&<>"}},
                    SplitCase{"CutAt255", std::string(300, 'p'), {std::string(255, 'p')}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Launcher, NothingIsRunByAShell)
{
    waiting();
    ExecProgram("VREX.EXE", "--host $(touch pwned);touch pwned2 `touch pwned3`");
    EXPECT_FALSE(test::exists(dir.file("pwned")));
    EXPECT_FALSE(test::exists(dir.file("pwned2")));
    EXPECT_FALSE(test::exists(dir.file("pwned3")));
}

struct FailureCase {
    const char* name;
    std::string program;
    std::uint32_t code;
};
void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class StartFailures : public Launcher, public testing::WithParamInterface<FailureCase> {
protected:
    StartFailures()
    {
        test::writeFile(dir.file("garbage.exe"), "\x01\x02 not a program", 0755);
        test::writeFile(dir.file("script.exe"), "#!/nonexistent/interpreter\n", 0755);
        test::writeFile(dir.file("plain.exe"), "#!/bin/true\n", 0644);
        std::filesystem::create_directory(dir.file("folder.exe"));
        // A program file that is open for writing cannot be executed (ETXTBSY).
        test::writeFile(dir.file("busy.exe"), "#!/bin/true\n", 0755);
        m_writer = ::open(dir.file("busy.exe").c_str(), O_WRONLY | O_CLOEXEC);
    }
    ~StartFailures() override { ::close(m_writer); }

private:
    int m_writer = -1;
};

TEST_F(Launcher, NoProcessLeftToStartIsCode463)
{
    // A child of the test with a process limit it has reached: as root the limit holds only for
    // another user, so the child becomes nobody first.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(2);
        }
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NPROC, &none) != 0) {
            ::_exit(3);
        }
        for (const bool detached : {false, true}) {
            ExecNewSession = detached;
            ExecNoWait = detached;
            ExecProgram("/bin/true", "");
            if (ExecError != 463) {
                ::_exit(10 + static_cast<int>(ExecError % 100));
            }
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 + the code mod 100, or a set-up failure (2, 3)";
}

TEST_P(StartFailures, MapToTheFourCodes)
{
    for (bool detached : {false, true}) {
        ExecNewSession = detached;
        ExecNoWait = detached;
        ExecError = 0;
        EXPECT_EQ(ExecProgram(GetParam().program, ""), 0u);
        EXPECT_EQ(ExecError, GetParam().code) << (detached ? "detached" : "waiting");
        EXPECT_TRUE(isStartFailure(ExecError));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartFailures,
    // The codes by their values, as the windows and the updater's callers know them.
    testing::Values(FailureCase{"Missing", "NOSUCH.EXE", 396},
                    FailureCase{"NotAProgram", "garbage.exe", 460},
                    FailureCase{"MissingInterpreter", "script.exe", 396},
                    FailureCase{"NotExecutable", "plain.exe", 396},
                    FailureCase{"Directory", "folder.exe", 396},
                    FailureCase{"LongName", std::string(300, 'n'), 396},
                    FailureCase{"BeingWritten", "busy.exe", 418}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Launcher, AChildKilledByASignalEndsWithANonZeroCode)
{
    for (const char* signal : {"9", "11"}) {
        test::ScopedEnv crash("RECORDER_CRASH", signal);
        waiting();
        EXPECT_EQ(ExecProgram("VREX.EXE", "--host x"), 128u + std::stoul(signal)) << signal;
        EXPECT_EQ(ExecError, 0u) << "it was started";
    }
}

TEST(StartFailureCodes, AreExactlyTheFour)
{
    for (const std::uint32_t code : {396u, 418u, 460u, 463u}) {
        EXPECT_TRUE(isStartFailure(code)) << code;
    }
    for (const std::uint32_t code : {0u, 2u, 395u, 397u, 417u, 419u, 459u, 461u, 462u, 464u}) {
        EXPECT_FALSE(isStartFailure(code)) << code;
    }
}

TEST_F(Launcher, ExecErrorDescribesTheLatestLaunch)
{
    ExecNewSession = true;
    ExecNoWait = true;
    ExecProgram("NOSUCH.EXE", "");
    EXPECT_EQ(ExecError, StartNotFound);
    waiting();
    ExecProgram("VREX.EXE", "");
    EXPECT_EQ(ExecError, 0u);
    EXPECT_FALSE(isStartFailure(0));
    EXPECT_FALSE(isStartFailure(2));
}

TEST_F(Launcher, ProgramsAreFoundInTheCurrentDirectoryThenPathThenTheHelperDirectory)
{
    std::filesystem::create_directory(dir.file("helpers"));
    test::linkRecorder(dir.file("helpers"), "cmd.exe");
    test::linkRecorder(dir.file("bin"), "Tool.Exe");
    test::linkRecorder(dir.file("helpers"), "TOOL.EXE");
    EXPECT_EQ(findProgram("CMD.EXE", helperDirectory()), dir.file("helpers") + "/cmd.exe");
    EXPECT_EQ(findProgram("tool.exe", helperDirectory()), dir.file("bin") + "/Tool.Exe");
    EXPECT_EQ(findProgram("vrex.exe", helperDirectory()), "./VREX.EXE");
    test::writeFile(dir.file("bin/vrex.exe"), "#!/bin/true\n", 0755);
    EXPECT_EQ(findProgram("vrex.exe", helperDirectory()), "./VREX.EXE")
        << "the current directory wins";
    test::writeFile(dir.file("cmd.exe"), "not executable", 0644);
    EXPECT_EQ(findProgram("CMD.EXE", helperDirectory()), dir.file("helpers") + "/cmd.exe");
    EXPECT_EQ(findProgram("missing", helperDirectory()), std::nullopt);
}

TEST_F(Launcher, OnlyTheShippedFileIsTheShippedProgram)
{
    std::filesystem::create_directory(dir.file("helpers"));
    test::writeFile(dir.file("helpers/vrex.exe"), "#!/bin/true\n", 0755);
    std::filesystem::create_hard_link(dir.file("helpers/vrex.exe"), dir.file("bin/vrex"));
    EXPECT_TRUE(isShippedProgram(dir.file("helpers/vrex.exe"), dir.file("helpers"), "VREX.exe"));
    EXPECT_TRUE(isShippedProgram(dir.file("bin/vrex"), dir.file("helpers"), "VREX.exe"))
        << "the same file by another name";
    // The user's own VREX.EXE in the data directory, even a copy of the shipped one, is not it.
    std::filesystem::remove(dir.file("VREX.EXE")); // a link to the recorder: never written into
    std::filesystem::copy_file(dir.file("helpers/vrex.exe"), dir.file("VREX.EXE"));
    const auto found = findProgram("VREX.exe", dir.file("helpers"));
    ASSERT_TRUE(found);
    EXPECT_FALSE(isShippedProgram(*found, dir.file("helpers"), "VREX.exe")) << *found;
    EXPECT_FALSE(isShippedProgram(dir.file("VREX.EXE"), dir.file("none"), "VREX.exe"));
}

TEST(UpperCasing, ChangesOnlyTheLettersAToZ)
{
    EXPECT_EQ(upperCase("VREX.exe"), "VREX.EXE");
    EXPECT_EQ(upperCase("246makeconf.cmd"), "246MAKECONF.CMD");
    EXPECT_EQ(upperCase("\xE4\xF6-z_a{}"), "\xE4\xF6-Z_A{}");
}

struct ShellCase {
    const char* name;
    std::optional<std::string> os2Shell;
    std::string program;
    LaunchRequest expected;
};
void PrintTo(const ShellCase& c, std::ostream* os)
{
    *os << c.name;
}

class CommandFileRule : public testing::TestWithParam<ShellCase> {};

TEST_P(CommandFileRule, TurnsCommandFilesIntoACommandProcessorCall)
{
    test::ScopedEnv shell("OS2_SHELL", GetParam().os2Shell);
    const LaunchRequest r = applyCommandFileRule(GetParam().program, "");
    EXPECT_EQ(r.program, GetParam().expected.program);
    EXPECT_EQ(r.parameters, GetParam().expected.parameters);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandFileRule,
    testing::Values(
        ShellCase{"Unset", std::nullopt, "246makeconf.cmd", {"CMD.EXE", "/c 246MAKECONF.CMD "}},
        ShellCase{"Empty", "", "246makeconf.cmd", {"CMD.EXE", "/c 246MAKECONF.CMD "}},
        ShellCase{"Set",
                  "/opt/shell/mycmd",
                  "246makeconf.cmd",
                  {"/opt/shell/mycmd", "/c 246MAKECONF.CMD "}},
        ShellCase{"InTheMiddle", std::nullopt, "x.cmd.bak", {"CMD.EXE", "/c X.CMD.BAK "}},
        ShellCase{"NoCommandFile", "ignored", "vrex.exe", {"VREX.EXE", ""}},
        ShellCase{
            "ShellCutAt255", std::string(300, 's'), "a.cmd", {std::string(255, 's'), "/c A.CMD "}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vrex
