// Faults and bad input a desktop program meets: odd settings files, a full or read-only disk,
// updaters that misbehave, many presses, host names full of shell characters.

#include "WindowFixture.h"
#include "platform/Controls.h"

#include <QTest>
#include <fcntl.h>
#include <filesystem>
#include <malloc.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vrex::test {
namespace {

namespace fs = std::filesystem;

const std::string Settings = settingsImage("home.example.org", 5, 0, 0);

struct OddFile {
    const char* name;
    std::function<void(const TempDir&)> make;
    QStringList startLines;
    std::function<void(const TempDir&)> afterClose;
};
void PrintTo(const OddFile& c, std::ostream* os)
{
    *os << c.name;
}

class OddSettingsFile : public Windows, public testing::WithParamInterface<OddFile> {};

TEST_P(OddSettingsFile, NeverBlocksNorWritesThroughALink)
{
    prepare(std::nullopt);
    GetParam().make(dir);
    start();
    EXPECT_EQ(status(), GetParam().startLines);
    F_Main->closeWindow();
    EXPECT_TRUE(app->terminated());
    GetParam().afterClose(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OddSettingsFile,
    testing::Values(
        OddFile{"Fifo",
                [](const TempDir& d) { ::mkfifo(d.file("vrex-front.cfg").c_str(), 0644); },
                {"Initialise OK, Intervall 0 Minutes"},
                [](const TempDir& d) { EXPECT_TRUE(fs::is_fifo(d.file("vrex-front.cfg"))); }},
        OddFile{"Directory",
                [](const TempDir& d) { fs::create_directory(d.file("vrex-front.cfg")); },
                {},
                [](const TempDir& d) {
                    EXPECT_TRUE(fs::is_directory(d.file("vrex-front.cfg")));
                    EXPECT_TRUE(fs::is_empty(d.file("vrex-front.cfg")));
                }},
        OddFile{"LinkToElsewhere",
                [](const TempDir& d) {
                    fs::create_directory(d.file("elsewhere"));
                    writeFile(d.file("elsewhere/real.cfg"), Settings);
                    fs::create_symlink(d.file("elsewhere/real.cfg"), d.file("vrex-front.cfg"));
                },
                {"Initialise OK, Intervall 5 Minutes"},
                [](const TempDir& d) {
                    EXPECT_FALSE(fs::is_symlink(d.file("vrex-front.cfg")));
                    EXPECT_EQ(readFile(d.file("vrex-front.cfg")), Settings);
                    EXPECT_EQ(readFile(d.file("elsewhere/real.cfg")), Settings);
                }},
        OddFile{"DanglingLink",
                [](const TempDir& d) {
                    fs::create_symlink(d.file("nowhere/x.cfg"), d.file("vrex-front.cfg"));
                },
                {},
                [](const TempDir& d) {
                    EXPECT_FALSE(fs::is_symlink(d.file("vrex-front.cfg")));
                    EXPECT_EQ(readFile(d.file("vrex-front.cfg")).size(), 54u);
                    EXPECT_FALSE(fs::exists(d.file("nowhere")));
                }},
        OddFile{"Device",
                [](const TempDir& d) { fs::create_symlink("/dev/zero", d.file("vrex-front.cfg")); },
                {"Initialise OK, Intervall 0 Minutes"},
                [](const TempDir& d) {
                    EXPECT_EQ(fs::read_symlink(d.file("vrex-front.cfg")), "/dev/zero");
                }}),
    [](const auto& info) { return std::string(info.param.name); });

/// A small file system of the test's own, which only the superuser can mount.
class SmallDisk : public Windows {
protected:
    void SetUp() override
    {
        mountPoint = dir.file("disk");
        fs::create_directory(mountPoint);
        if (::geteuid() != 0 ||
            ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
            GTEST_SKIP() << "mounting a small tmpfs needs the superuser (skipped: "
                         << std::strerror(errno) << ")";
        }
        mounted = true;
        m_cwd.emplace(mountPoint);
        writeFile(mountPoint + "/vrex.conf", "user = x\n", 0600);
        writeFile(mountPoint + "/vrex-front.cfg", Settings);
        linkRecorder(mountPoint, "VREX.EXE");
    }
    void TearDown() override
    {
        app.reset();
        m_cwd.reset();
        if (mounted) {
            ::umount2(mountPoint.c_str(), MNT_DETACH);
        }
    }

    /// Runs the program, changes the settings and closes it: the close must fail to write.
    void changeAndClose(const QString& startupLine)
    {
        start();
        EXPECT_EQ(status(), QStringList{startupLine});
        F_Main->Btn_Start->click();
        F_Main->ApplySettings("other.example.org", 9, 1, true);
        F_Main->closeWindow();
        EXPECT_TRUE(app->terminated());
        EXPECT_EQ(readFile(mountPoint + "/vrex-front.cfg"), Settings) << "the old file stays whole";
        EXPECT_EQ(filesStartingWith(mountPoint, "vrex-front.cfg.new"), std::vector<std::string>{})
            << "no temporary file is left";
    }

    std::string mountPoint;
    bool mounted = false;

private:
    std::optional<ScopedCwd> m_cwd;
};

TEST_F(SmallDisk, AFullDiskKeepsTheOldSettings)
{
    const int fd = ::open((mountPoint + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
    changeAndClose("Initialise OK, Intervall 5 Minutes");
}

TEST_F(SmallDisk, AReadOnlyDirectoryKeepsTheOldSettings)
{
    ASSERT_EQ(::mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    // A file that cannot be opened for writing is not read: the line shows the zero record.
    changeAndClose("Initialise OK, Intervall 0 Minutes");
}

struct Misbehaviour {
    const char* name;
    std::vector<std::pair<const char*, std::string>> env;
};
void PrintTo(const Misbehaviour& c, std::ostream* os)
{
    *os << c.name;
}

class MisbehavingUpdater : public Windows, public testing::WithParamInterface<Misbehaviour> {};

TEST_P(MisbehavingUpdater, LeavesTheFrontEndRunningWithNothingLost)
{
    prepare(Settings);
    start();
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [name, value] : GetParam().env) {
        env.push_back(std::make_unique<ScopedEnv>(name, value));
    }
    // Output goes nowhere, and the front end's own input is a pipe that never ends: an updater
    // that waited for it would hang the front end.
    const int savedOut = ::dup(STDOUT_FILENO), savedIn = ::dup(STDIN_FILENO);
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    ::dup2(input[0], STDIN_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    BoxWatcher watcher;
    F_Main->Btn_Start->click();
    ticks(5);
    F_Main->Btn_Start->click();
    ::dup2(savedOut, STDOUT_FILENO);
    ::dup2(savedIn, STDIN_FILENO);
    for (int fd : {savedOut, savedIn, input[0], input[1], null}) {
        ::close(fd);
    }
    EXPECT_TRUE(watcher.boxes.empty());
    EXPECT_EQ(runs().size(), 3u);
    EXPECT_EQ(status().size(), 6);
    EXPECT_EQ(status().last(), "Update home.example.org 192.168.1.2");
    EXPECT_TRUE(F_Main->T_Update->running());
    EXPECT_EQ(FrontCfg.Domain.view(), "home.example.org");
    F_Main->closeWindow();
    EXPECT_EQ(readFile(dir.file("vrex-front.cfg")), Settings);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MisbehavingUpdater,
    testing::Values(Misbehaviour{"CrashesBySignal", {{"RECORDER_CRASH", "11"}}},
                    Misbehaviour{"AbortsItself", {{"RECORDER_CRASH", "6"}}},
                    Misbehaviour{"FailsWithExitCode", {{"RECORDER_EXIT", "255"}}},
                    Misbehaviour{"PrintsMegabytes", {{"RECORDER_SPEW", "4000000"}}},
                    Misbehaviour{"ReadsItsInput", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Windows, ManyPressesKeepTheListShortAndMemoryFlat)
{
    ScopedEnv noInput("RECORDER_NO_STDIN", "1");
    ScopedEnv noLog("RECORDER_LOG", std::nullopt);
    prepare(Settings);
    start();
    // The list's rules, kept beside it: Start empties a list whose counter reached 6, then adds
    // two lines and two counts; Stop adds a line and no count.
    int lines = 1, count = 1;
    auto round = [&] {
        for (int i = 0; i < 100; ++i) {
            F_Main->Btn_Start->click();
            if (count >= 6) {
                lines = 0;
                count = 1;
            }
            lines += 2;
            count += 2;
            F_Main->Btn_Stop->click();
            F_Main->Btn_Stop->click();
            lines += 2;
            F_Main->M_Config->trigger();
            F_Config->Btn_Cancel->click();
            // Each press comes through the message loop, which also takes what it left behind.
            QCoreApplication::processEvents();
            ASSERT_EQ(status().size(), lines);
            ASSERT_EQ(LogCount, count);
        }
    };
    round();
    const std::size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 5; ++i) {
        round();
    }
    const std::size_t after = mallinfo2().uordblks;
    EXPECT_LT(after, before + 256 * 1024) << "heap in use grew from " << before << " to " << after;
    EXPECT_FALSE(F_Config->isVisible());
}

struct HostCase {
    const char* name;
    std::string domain;
    std::vector<std::string> args;
};
void PrintTo(const HostCase& c, std::ostream* os)
{
    *os << c.name;
}

class StrangeHostName : public Windows, public testing::WithParamInterface<HostCase> {};

TEST_P(StrangeHostName, ReachesTheUpdaterAsTheSplittingRuleMakesIt)
{
    prepare(settingsImage(GetParam().domain, 5, 0, 0));
    start();
    F_Main->Btn_Start->click();
    ASSERT_EQ(runs().size(), 1u);
    std::vector<std::string> expected{"VREX.EXE", "--host"};
    expected.insert(expected.end(), GetParam().args.begin(), GetParam().args.end());
    EXPECT_EQ(runs()[0].args, expected);
    for (const char* marker : {"pwned1", "pwned2", "pwned3"}) {
        EXPECT_FALSE(exists(dir.file(marker))) << "a shell ran part of the name";
    }
}

std::string bytesFrom(int first)
{
    std::string s;
    for (int c = first; c < first + 50 && c < 256; ++c) {
        s += static_cast<char>(c);
    }
    return s;
}

/// The arguments a name of any bytes becomes: split at blanks, nothing else touched.
std::vector<std::string> splitAtBlanks(const std::string& s)
{
    std::vector<std::string> out;
    std::string word;
    for (char c : s) {
        if (c == ' ') {
            if (!word.empty()) {
                out.push_back(word);
            }
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) {
        out.push_back(word);
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrangeHostName,
    testing::Values(HostCase{"Blanks", "  a b   c  ", {"a", "b", "c"}},
                    HostCase{"Quotes", "'a b' \"c d\"", {"'a", "b'", "\"c", "d\""}},
                    HostCase{"Semicolons", "h;touch pwned1;x", {"h;touch", "pwned1;x"}},
                    HostCase{"CommandSubstitution", "$(touch pwned2)", {"$(touch", "pwned2)"}},
                    HostCase{"Backquotes", "`touch pwned3`&|>", {"`touch", "pwned3`&|>"}},
                    HostCase{"Bytes1To50", bytesFrom(1), splitAtBlanks(bytesFrom(1))},
                    HostCase{"Bytes51To100", bytesFrom(51), {bytesFrom(51)}},
                    HostCase{"Bytes101To150", bytesFrom(101), {bytesFrom(101)}},
                    HostCase{"Bytes151To200", bytesFrom(151), {bytesFrom(151)}},
                    HostCase{"Bytes201To255", bytesFrom(201), {bytesFrom(201)}},
                    HostCase{"AZeroByteEndsIt", std::string("abc\0def", 7), {"abc"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vrex::test
