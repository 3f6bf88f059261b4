// The real program beside a real tray host (trayer) under the test's own X server: the icon is
// embedded in the tray and its colour follows the updater's status.

#include "TestSupport.h"
#include "XSession.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>

namespace vrex::test {
namespace {

const std::string Registered = "home.example.org address=203.0.113.7 updated=1800000000 ";

class TrayHost : public testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists("/usr/bin/trayer") ||
            !std::filesystem::exists("/usr/bin/convert")) {
            GTEST_SKIP() << "trayer or ImageMagick is not installed";
        }
        m_tray = std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/trayer", "--edge", "top", "--align", "right",
                                     "--widthtype", "request", "--height", "40", "--transparent",
                                     "false", "--tint", "0xffffff", "--SetDockType", "false"},
            x.environment(), dir.path());
        ASSERT_TRUE(x.waitForWindow("^panel$")) << "the tray host runs";
        writeFile(dir.file("vrex.conf"), "user = x\nserver = https://dyn.example/u\n", 0600);
    }

    /// The colour at the middle of the tray host's window, as "#RRGGBB".
    std::string trayColour()
    {
        const RunResult found = x.run({"/usr/bin/xdotool", "search", "--name", "^panel$"});
        const std::string window = found.output.substr(0, found.output.find('\n'));
        const auto [left, top] = x.position(window);
        const auto [width, height] = x.size(window);
        x.screenshot(dir.file("screen.png"));
        const RunResult pixel = runProgram(
            {"/usr/bin/convert", dir.file("screen.png"), "-crop",
             "1x1+" + std::to_string(left + width / 2) + "+" + std::to_string(top + height / 2),
             "txt:-"},
            dir.path());
        std::smatch m;
        return std::regex_search(pixel.output, m, std::regex("#[0-9A-F]{6}")) ? m.str() : "";
    }

    /// Waits until the screen shows colour in the tray's middle, 20 seconds at most: each look
    /// is a screenshot of its own.
    bool showsColour(const std::string& colour)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            if (trayColour() == colour) {
                return true;
            }
        }
        return false;
    }

    TempDir dir;
    XSession x{800, 600};

private:
    std::unique_ptr<Child> m_tray;
};

TEST_F(TrayHost, TheIconIsEmbeddedAndShowsTheStatus)
{
    writeFile(dir.file("vrex.state"),
              Registered + "pause=none verify=verified answer=203.0.113.7 "
                           "by=ns1.example.org@192.0.2.1 checked=1800000000 ttl=300\n",
              0600);
    // Updating is on from the start (autostart); the updater's run stops at once, since the
    // local user is not among those allowed, and changes nothing.
    writeFile(dir.file("vrex-front.cfg"), settingsImage("home.example.org", 5, 0, 1));
    writeFile(dir.file("vrex.conf"),
              "user = u\npassword = p\nusers = nobody\nserver = https://dyn.example/u\n", 0600);
    Child program({FrontEndPath}, x.environment(), dir.path());
    ASSERT_TRUE(x.waitForWindow("^VREX Frontend $"));
    EXPECT_TRUE(showsColour("#2E9D3A")) << "verified: green, got " << trayColour();
    if (const char* shots = std::getenv("VREX_SCREENSHOTS")) {
        x.screenshot(std::string(shots) + "/tray.png");
    }

    // A run that starts a pause writes vrex.state: the icon follows.
    writeFile(dir.file("vrex.state.new"), Registered + "pause=fatal until=0 reason=badauth\n",
              0600);
    std::filesystem::rename(dir.file("vrex.state.new"), dir.file("vrex.state"));
    EXPECT_TRUE(showsColour("#E09A10")) << "paused: orange, got " << trayColour();
}

TEST(ServiceChooserAtStart, OpensWhileVrexConfNamesNoServiceAndEndsWithTheProgram)
{
    TempDir dir;
    XSession x;
    writeFile(dir.file("vrex.conf"), "user = x\n", 0600);
    Child program({FrontEndPath}, x.environment(), dir.path());
    ASSERT_TRUE(x.waitForWindow("^VREX Frontend $"));
    ASSERT_TRUE(x.waitForWindow("^Choose service$"));
    program.signal(SIGTERM); // a logout while the chooser is open
    EXPECT_EQ(program.wait(), 0);
    EXPECT_EQ(readFile(dir.file("vrex.conf")), "user = x\n");
}

} // namespace
} // namespace vrex::test
