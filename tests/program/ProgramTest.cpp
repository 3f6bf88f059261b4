// The real program under an X server of the test's own.

#include "TestSupport.h"
#include "XSession.h"

#include <csignal>
#include <gtest/gtest.h>

namespace vrex::test {
namespace {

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

    TempDir dir;
    XSession x;
};

TEST_F(WholeProgram, ShowsExactlyTheMainWindowAndEndsOnAQuitRequestWithExitCode0)
{
    writeFile(dir.file("vrex.conf"), "user = x\n", 0600);
    auto program = startFrontEnd();
    const auto window = x.waitForWindow("^VREX Frontend $");
    ASSERT_TRUE(window) << "the main window did not appear";
    EXPECT_EQ(x.title(*window), "VREX Frontend ");
    EXPECT_EQ(x.visibleWindows(program->pid()), std::vector<std::string>{*window});
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(), 0);
    EXPECT_EQ(readFile(dir.file("vrex-front.cfg")).size(), 54u) << "the close handler ran";
}

TEST_F(WholeProgram, AutostartRunsTheUpdaterOnceAndAQuitKeepsTheSettingsFile)
{
    writeFile(dir.file("vrex.conf"), "user = x\n", 0600);
    std::string settings(54, '\0');
    settings.replace(0, 17, "\x10home.example.org");
    settings[51] = 5;
    settings[53] = 1;
    writeFile(dir.file("vrex-front.cfg"), settings);
    linkRecorder(dir.path(), "VREX.EXE");
    auto program = startFrontEnd();
    ASSERT_TRUE(x.waitForWindow("^VREX Frontend $"));
    const auto runs = readRecords(dir.file("log"));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{"VREX.EXE", "--host", "home.example.org"}));
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(), 0);
    EXPECT_EQ(readFile(dir.file("vrex-front.cfg")), settings);
}

} // namespace
} // namespace vrex::test
