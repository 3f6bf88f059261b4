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
    const CapturedResult echoed =
        runAndCapture("/bin/sh", {"sh", "-c", "cat; exit 3"}, big, milliseconds(20000));
    EXPECT_EQ(echoed.startError, 0);
    EXPECT_EQ(echoed.exitCode, 3);
    EXPECT_FALSE(echoed.timedOut);
    EXPECT_EQ(echoed.output, big);

    // A program that ends without reading its input leaves the caller alive (no SIGPIPE).
    const CapturedResult unread =
        runAndCapture("/bin/sh", {"sh", "-c", "echo done"}, big, milliseconds(20000));
    EXPECT_EQ(unread.output, "done\n");
    EXPECT_EQ(unread.exitCode, 0);

    const CapturedResult missing =
        runAndCapture("/nonexistent/program", {"program"}, "", milliseconds(20000));
    EXPECT_NE(missing.startError, 0);
}

TEST(CapturedRun, AProgramThatDoesNotEndIsStoppedAtTheLimit)
{
    // It holds its output open and never ends: only the limit ends the wait.
    const CapturedResult r = runAndCapture("/bin/sh", {"sh", "-c", "echo started; exec sleep 600"},
                                           "", milliseconds(300));
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.exitCode, 128 + 9);
    EXPECT_EQ(r.output, "started\n");
}

} // namespace
} // namespace vrex
