// A program run with its output captured: what the tray and the service chooser use to ask the
// updater.

#include "core/Process.h"

#include <gtest/gtest.h>

namespace vrex {
namespace {

using std::chrono::milliseconds;

TEST(CapturedRun, GivesTheInputAndReturnsTheOutputAndExitCode)
{
    const std::string big(300 * 1024, 'x'); // more than a pipe or socket buffer holds
    const auto ran =
        runAndCapture("/bin/sh", {"sh", "-c", "cat; exit 3"}, big, milliseconds(20000));
    ASSERT_TRUE(ran) << ran.error().words();
    const CapturedResult& echoed = *ran;
    EXPECT_EQ(echoed.exitCode, 3);
    EXPECT_FALSE(echoed.timedOut);
    EXPECT_EQ(echoed.output, big);

    // A program that ends without reading its input leaves the caller alive (no SIGPIPE).
    const auto unread =
        runAndCapture("/bin/sh", {"sh", "-c", "echo done"}, big, milliseconds(20000));
    ASSERT_TRUE(unread);
    EXPECT_EQ(unread->output, "done\n");
    EXPECT_EQ(unread->exitCode, 0);

    // A program that cannot be started says why, with the system's own error.
    const auto missing =
        runAndCapture("/nonexistent/program", {"program"}, "", milliseconds(20000));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().number, ENOENT);
    EXPECT_EQ(missing.error().words(), "No such file or directory");
}

TEST(CapturedRun, AProgramThatDoesNotEndIsStoppedAtTheLimit)
{
    // It holds its output open and never ends: only the limit ends the wait.
    const auto ran = runAndCapture("/bin/sh", {"sh", "-c", "echo started; exec sleep 600"}, "",
                                   milliseconds(300));
    ASSERT_TRUE(ran);
    const CapturedResult& r = *ran;
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.exitCode, 128 + 9);
    EXPECT_EQ(r.output, "started\n");
}

} // namespace
} // namespace vrex
