#include "TestSupport.h"
#include "core/Files.h"
#include "core/FrontCfg.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vrex {
namespace {

using test::settingsImage;
using test::TempDir;

std::string bytesOf(const TFrontCfg& cfg)
{
    return {reinterpret_cast<const char*>(&cfg), sizeof cfg};
}

TFrontCfg recordOf(const std::string& bytes)
{
    TFrontCfg cfg;
    std::memcpy(&cfg, bytes.data(), std::min(bytes.size(), sizeof cfg));
    return cfg;
}

struct ReadCase {
    const char* name;
    std::string content;
    mode_t mode;
    std::string expected; ///< the 54 bytes of the record after the read, from an all-zero one
    bool read;
};
void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadingTheSettingsFile : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadingTheSettingsFile, FillsTheRecordByteForByte)
{
    const ReadCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("vrex-front.cfg");
    test::writeFile(path, c.content, c.mode);
    TFrontCfg cfg{};
    EXPECT_EQ(readSettingsFile(cfg, path.c_str()), c.read);
    EXPECT_EQ(bytesOf(cfg), c.expected);
}

const std::string full = settingsImage("home.example.org", 5, 1, 1);
const std::string thirty = full.substr(0, 30);

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadingTheSettingsFile,
    testing::Values(ReadCase{"Whole", full, 0644, full, true},
                    ReadCase{"Empty", "", 0644, std::string(54, '\0'), true},
                    ReadCase{"ThirtyBytes", thirty, 0644, thirty + std::string(24, '\0'), true},
                    ReadCase{"Longer", full + "trailing bytes", 0644, full, true},
                    ReadCase{"ReadOnly", full, 0444, std::string(54, '\0'), false},
                    ReadCase{"LengthAbove50", std::string(1, '\xFF') + full.substr(1), 0644,
                             std::string(1, '\x32') + full.substr(1), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsFile, ShortFileKeepsTheRestOfTheRecord)
{
    TempDir dir;
    const std::string path = dir.file("vrex-front.cfg");
    test::writeFile(path, thirty);
    TFrontCfg cfg = recordOf(settingsImage("old", 9, 2, 3, 'z'));
    readSettingsFile(cfg, path.c_str());
    EXPECT_EQ(bytesOf(cfg), thirty + settingsImage("old", 9, 2, 3, 'z').substr(30));
    EXPECT_EQ(cfg.Domain.view(), full.substr(1, 16));
}

TEST(SettingsFile, WriteThenReadGivesTheIdentical54Bytes)
{
    TempDir dir;
    const std::string path = dir.file("vrex-front.cfg");
    TFrontCfg cfg = recordOf(settingsImage("a-rather-long-host-name.example.org", 60, 1, 1));
    cfg.Domain = "abc";
    writeSettingsFile(cfg, path.c_str());
    const std::string written = test::readFile(path);
    ASSERT_EQ(written.size(), 54u);
    EXPECT_EQ(written, bytesOf(cfg));
    // The remnants of the longer name stay behind the new length.
    EXPECT_EQ(written.substr(0, 8), std::string("\x03") + "abcathe");
    TFrontCfg back{};
    readSettingsFile(back, path.c_str());
    EXPECT_EQ(bytesOf(back), written);
    EXPECT_EQ(back.Domain.view(), "abc");
}

/// The names in dir other than the given ones: what a write left behind.
std::vector<std::string> leftovers(const std::string& dir, const std::vector<std::string>& known)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            found.push_back(name);
        }
    }
    return found;
}

TEST(SettingsFile, ANewFileTakesItsModeFromTheUmask)
{
    for (const auto& [mask, mode] :
         {std::pair<mode_t, mode_t>{022, 0644}, {077, 0600}, {027, 0640}, {0, 0666}}) {
        TempDir dir;
        const std::string path = dir.file("vrex-front.cfg");
        const mode_t before = ::umask(mask);
        writeSettingsFile(recordOf(full), path.c_str());
        ::umask(before);
        EXPECT_EQ(test::modeOf(path), mode) << "umask " << mask;
    }
}

TEST(SettingsFile, IsOnTheDiskBeforeItReplacesTheOldOne)
{
    // The write, seen from outside: this test program, under strace, writing a settings file.
    if (std::getenv("VREX_WRITE_SETTINGS_TO") != nullptr) {
        writeSettingsFile(recordOf(full), std::getenv("VREX_WRITE_SETTINGS_TO"));
        return;
    }
    if (!test::exists("/usr/bin/strace")) {
        GTEST_SKIP() << "strace is not installed";
    }
    TempDir dir;
    const test::RunResult traced = test::runProgram(
        {"/usr/bin/strace", "-f", "-o", dir.file("trace"), "-e",
         "trace=fsync,fdatasync,rename,renameat,renameat2",
         std::filesystem::read_symlink("/proc/self/exe").string(),
         "--gtest_filter=SettingsFile.IsOnTheDiskBeforeItReplacesTheOldOne"},
        // LeakSanitizer, where the tests run under it, cannot work under ptrace.
        dir.path(),
        {"VREX_WRITE_SETTINGS_TO=" + dir.file("vrex-front.cfg"), "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_EQ(traced.exitCode, 0) << traced.errors;
    EXPECT_EQ(test::readFile(dir.file("vrex-front.cfg")), full);
    std::vector<std::string> calls;
    std::istringstream trace(test::readFile(dir.file("trace")));
    for (std::string line; std::getline(trace, line);) {
        for (const char* call : {"fsync(", "fdatasync(", "rename("}) {
            if (line.find(call) != std::string::npos) {
                calls.emplace_back(call);
            }
        }
        if (line.find("renameat") != std::string::npos) {
            calls.emplace_back("rename(");
        }
    }
    const auto rename = std::find(calls.begin(), calls.end(), "rename(");
    ASSERT_NE(rename, calls.end()) << test::readFile(dir.file("trace"));
    EXPECT_NE(
        std::find_if(calls.begin(), rename, [](const std::string& c) { return c != "rename("; }),
        rename)
        << "the new file is synced before the rename:\n"
        << test::readFile(dir.file("trace"));
    EXPECT_NE(
        std::find_if(rename, calls.end(), [](const std::string& c) { return c != "rename("; }),
        calls.end())
        << "and the directory after it";
}

TEST(SettingsFile, WhatIsOpenedIsCheckedAgainNotOnlyTheNameBeforeIt)
{
    // The name flips between a regular file and a FIFO while the settings are read: a read may
    // find either, but it never takes the FIFO for the settings file (an empty read that counts).
    TempDir dir;
    const std::string path = dir.file("vrex-front.cfg");
    const std::string regular = dir.file("regular");
    const std::string fifo = dir.file("fifo");
    std::atomic<bool> stop{false};
    std::thread flipper([&] {
        TFrontCfg cfg = recordOf(full);
        cfg.Minutes = 42;
        while (!stop) {
            test::writeFile(regular, bytesOf(cfg), 0644);
            std::rename(regular.c_str(), path.c_str());
            ::mkfifo(fifo.c_str(), 0644);
            std::rename(fifo.c_str(), path.c_str());
        }
    });
    int wrong = 0;
    for (int i = 0; i < 20000 && wrong == 0; ++i) {
        TFrontCfg cfg{};
        cfg.Minutes = 7;
        if (readSettingsFile(cfg, path.c_str()) && cfg.Minutes != 42) {
            ++wrong;
        }
    }
    stop = true;
    flipper.join();
    EXPECT_EQ(wrong, 0) << "a FIFO opened in the name's place was read as the settings";
}

TEST(SettingsFile, WritingReplacesALongerFileByExactly54Bytes)
{
    TempDir dir;
    const std::string path = dir.file("vrex-front.cfg");
    test::writeFile(path, std::string(300, 'q'), 0640);
    writeSettingsFile(recordOf(full), path.c_str());
    EXPECT_EQ(test::readFile(path), full);
    EXPECT_EQ(test::modeOf(path), 0640u) << "the file keeps its permissions";
    EXPECT_EQ(leftovers(dir.path(), {"vrex-front.cfg"}), std::vector<std::string>{});
}

TEST(SettingsFile, AReadOnlyFileIsNotReplaced)
{
    TempDir dir;
    const std::string path = dir.file("vrex-front.cfg");
    test::writeFile(path, "old settings", 0444);
    writeSettingsFile(recordOf(full), path.c_str());
    EXPECT_EQ(test::readFile(path), "old settings");
}

TEST(SettingsFile, ASymbolicLinkIsReplacedNotWrittenThrough)
{
    TempDir dir;
    const std::string path = dir.file("vrex-front.cfg");
    const std::string target = dir.file("elsewhere");
    test::writeFile(target, "not ours");
    std::filesystem::create_symlink(target, path);
    writeSettingsFile(recordOf(full), path.c_str());
    EXPECT_EQ(test::readFile(target), "not ours");
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(test::readFile(path), full);
}

TEST(SettingsFile, AFailedWriteLeavesTheOldFileWholeAndNothingElse)
{
    TempDir dir;
    const std::string path = dir.file("vrex-front.cfg");
    test::writeFile(path, full);
    // A file size limit below the record's size: the write of the new file fails half-way.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction oldAction {};
    ::sigaction(SIGXFSZ, &ignore, &oldAction);
    rlimit oldLimit{};
    ::getrlimit(RLIMIT_FSIZE, &oldLimit);
    rlimit small = oldLimit;
    small.rlim_cur = 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    writeSettingsFile(recordOf(settingsImage("new", 1, 0, 0)), path.c_str());
    ::setrlimit(RLIMIT_FSIZE, &oldLimit);
    ::sigaction(SIGXFSZ, &oldAction, nullptr);
    EXPECT_EQ(test::readFile(path), full);
    EXPECT_EQ(leftovers(dir.path(), {"vrex-front.cfg"}), std::vector<std::string>{});
}

TEST(SettingsFile, TwoWritersAtOnceLeaveOneWholeRecordAndNoHalfWrittenFile)
{
    TempDir dir;
    const std::string path = dir.file("vrex-front.cfg");
    const std::string records[] = {settingsImage("first.example", 5, 0, 0),
                                   settingsImage("second.example", 7, 1, 1)};
    pid_t writers[2] = {};
    for (int w = 0; w < 2; ++w) {
        writers[w] = ::fork();
        if (writers[w] == 0) {
            for (int i = 0; i < 300; ++i) {
                if (!replaceFile(path.c_str(), records[w], 0644)) {
                    ::_exit(1);
                }
            }
            ::_exit(0);
        }
    }
    for (const pid_t writer : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "every write succeeded";
    }
    const std::string now = test::readFile(path);
    EXPECT_TRUE(now == records[0] || now == records[1]) << now.size() << " bytes";
    EXPECT_EQ(leftovers(dir.path(), {"vrex-front.cfg"}), std::vector<std::string>{});
}

TEST(SettingsFile, ALinkToAReadOnlyFileIsReplacedAndTheFileLeftAlone)
{
    TempDir dir;
    const std::string path = dir.file("vrex-front.cfg");
    const std::string target = dir.file("read-only");
    test::writeFile(target, "not ours", 0444);
    std::filesystem::create_symlink(target, path);
    writeSettingsFile(recordOf(full), path.c_str());
    EXPECT_EQ(test::readFile(target), "not ours");
    EXPECT_EQ(test::modeOf(target), 0444u);
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(test::readFile(path), full);
}

TEST(SettingsFile, AStaleTemporaryFileOrLinkIsNeverWrittenThrough)
{
    TempDir dir;
    const std::string path = dir.file("vrex-front.cfg");
    const std::string victim = dir.file("victim");
    test::writeFile(victim, "precious");
    std::filesystem::create_symlink(victim, path + ".new");
    writeSettingsFile(recordOf(full), path.c_str());
    EXPECT_EQ(test::readFile(victim), "precious");
    EXPECT_EQ(test::readFile(path), full);
}

TEST(SettingsFile, NothingButARegularFileIsRead)
{
    TempDir dir;
    const std::string path = dir.file("vrex-front.cfg");
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    TFrontCfg cfg{};
    EXPECT_FALSE(readSettingsFile(cfg, path.c_str())) << "a FIFO must not block the read";
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_FALSE(readSettingsFile(cfg, path.c_str()));
    std::filesystem::remove(path);
    std::filesystem::create_symlink("/dev/zero", path);
    cfg.Minutes = 9;
    EXPECT_FALSE(readSettingsFile(cfg, path.c_str()));
    EXPECT_EQ(cfg.Minutes, 9);
}

} // namespace
} // namespace vrex
