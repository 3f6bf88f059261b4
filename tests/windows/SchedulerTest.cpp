#include "WindowFixture.h"
#include "platform/Controls.h"

#include <filesystem>

namespace vrex::test {
namespace {

class Scheduler : public Windows {
protected:
    /// Starts the program with these settings and presses START.
    void startUpdating(const std::string& domain, unsigned char minutes, unsigned char mode)
    {
        prepare(settingsImage(domain, minutes, mode, 0));
        start();
        F_Main->Btn_Start->click();
    }
    /// The recording helper no longer stands in for the updater: its start fails.
    void removeUpdater() { std::filesystem::remove(dir.file("VREX.EXE")); }
};

TEST_F(Scheduler, TimerModeRunsAtStartAndAtEveryBoundary)
{
    startUpdating("h", 5, 0);
    EXPECT_TRUE(F_Main->T_Update->running());
    EXPECT_EQ(runs().size(), 1u);
    ticks(4);
    EXPECT_EQ(runs().size(), 1u);
    tick();
    EXPECT_EQ(runs().size(), 2u);
    EXPECT_EQ(MinuteCount, 0);
    EXPECT_EQ(status().last(), "Update h 192.168.1.2");
    ticks(10);
    EXPECT_EQ(runs().size(), 4u);
    for (const Record& run : runs()) {
        EXPECT_EQ(run.args, (std::vector<std::string>{"VREX.EXE", "--host", "h"}));
    }
}

TEST_F(Scheduler, StopAndStartAgainKeepTheCount)
{
    startUpdating("h", 5, 0);
    ticks(3);
    F_Main->Btn_Stop->click();
    EXPECT_FALSE(F_Main->T_Update->running());
    EXPECT_EQ(MinuteCount, 3);
    F_Main->Btn_Start->click();
    EXPECT_EQ(runs().size(), 2u);
    ticks(2);
    EXPECT_EQ(runs().size(), 3u) << "the boundary comes two ticks after the restart";
}

TEST_F(Scheduler, StartWhileRunningRunsAtOnceAndKeepsTheRhythm)
{
    startUpdating("h", 5, 0);
    ticks(2);
    F_Main->Btn_Start->click();
    EXPECT_EQ(runs().size(), 2u);
    EXPECT_EQ(MinuteCount, 2);
    ticks(3);
    EXPECT_EQ(runs().size(), 3u);
}

TEST_F(Scheduler, AnIntervalLoweredBelowTheCountEndsItAtTheNextTick)
{
    startUpdating("h", 30, 0);
    ticks(20);
    F_Main->ApplySettings("h", 10, 0, false);
    tick();
    EXPECT_EQ(runs().size(), 2u);
    EXPECT_EQ(MinuteCount, 0);
    ticks(10);
    EXPECT_EQ(runs().size(), 3u);
}

TEST_F(Scheduler, TheTimerFiresIntoTheSchedulerOnItsOwn)
{
    startUpdating("h", 1, 0);
    ASSERT_EQ(F_Main->T_Update->interval(), 60000) << "a tick a minute";
    ASSERT_TRUE(F_Main->T_Update->running());
    ASSERT_EQ(runs().size(), 1u);
    // The same timer, firing every 5 ms: no test calls the handler here.
    F_Main->T_Update->applyProperty("Interval", "5");
    F_Main->T_Update->stop();
    F_Main->T_Update->start();
    EXPECT_TRUE(processEventsUntil([this] { return runs().size() >= 3; }));
    EXPECT_EQ(status().last(), "Update h 192.168.1.2");
}

TEST_F(Scheduler, AFullListIsEmptiedAtATimerBoundaryWhenSixLinesAreCounted)
{
    startUpdating("h", 1, 0);
    ASSERT_EQ(LogCount, 3) << "the start-up line, then the start and its update line";
    tick();
    tick();
    tick();
    ASSERT_EQ(LogCount, 6);
    ASSERT_EQ(status().size(), 6);
    tick();
    EXPECT_EQ(status(), QStringList{"Update h 192.168.1.2"});
    EXPECT_EQ(LogCount, 2);
}

TEST_F(Scheduler, AnIntervalOfZeroIsReachedOnlyWhenTheCountWraps)
{
    startUpdating("h", 0, 0);
    ticks(100);
    EXPECT_EQ(runs().size(), 1u);
    MinuteCount = 65535;
    tick();
    EXPECT_EQ(runs().size(), 2u);
}

TEST_F(Scheduler, IpModeWithAnUnchangedAddressWritesNothingButStillEmptiesAFullList)
{
    startUpdating("h", 1, 1);
    F_Main->Btn_Start->click();
    F_Main->Btn_Start->click();
    EXPECT_EQ(LogCount, 7);
    tick();
    EXPECT_EQ(status(), QStringList{});
    EXPECT_EQ(LogCount, 1);
    EXPECT_EQ(runs().size(), 3u);
}

TEST_F(Scheduler, IpModeUpdatesWhenTheAddressChangesAndNotesIt)
{
    startUpdating("h", 2, 1);
    EXPECT_EQ(LastIP.view(), "192.168.1.2");
    ticks(2);
    EXPECT_EQ(runs().size(), 1u);
    FakeAddress::current = 0x0A000005;
    ticks(2);
    EXPECT_EQ(runs().size(), 2u);
    EXPECT_EQ(status().last(), "Update h 10.0.0.5");
    EXPECT_EQ(LastIP.view(), "10.0.0.5");
    EXPECT_EQ(LogCount, 4);
    ticks(2);
    EXPECT_EQ(runs().size(), 2u);
}

TEST_F(Scheduler, ADamagedModeWorksAsIpMode)
{
    startUpdating("h", 1, 2);
    tick();
    EXPECT_EQ(runs().size(), 1u);
    FakeAddress::current = 0x0A000006;
    tick();
    EXPECT_EQ(runs().size(), 2u);
}

TEST_F(Scheduler, AFiftyCharacterHostNameReachesTheUpdaterWhole)
{
    const std::string name(50, 'x');
    startUpdating(name, 1, 0);
    tick();
    ASSERT_EQ(runs().size(), 2u);
    EXPECT_EQ(runs()[1].args, (std::vector<std::string>{"VREX.EXE", "--host", name}));
}

TEST_F(Scheduler, TheAddressIsAskedAfreshAtEveryUse)
{
    startUpdating("h", 1, 1);
    const int before = FakeAddress::asked;
    FakeAddress::current = 0x0A000007;
    tick();
    EXPECT_EQ(FakeAddress::asked - before, 3) << "compare, line, note";
}

class BoundaryOrder : public Scheduler, public testing::WithParamInterface<int> {};

TEST_P(BoundaryOrder, TimerModeRunsBeforeItsLineAndIpModeWritesAndNotesBefore)
{
    const int mode = GetParam();
    startUpdating("h", 1, static_cast<unsigned char>(mode));
    removeUpdater();
    FakeAddress::current = 0x0A000008;
    BoxWatcher watcher;
    QStringList linesWhileOpen;
    QString lastIpWhileOpen;
    watcher.whileOpen = [&](const SeenBox&) {
        linesWhileOpen = status();
        lastIpWhileOpen = QString::fromStdString(LastIP.str());
    };
    tick();
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(watcher.boxes[0].text, "Error!!!");
    if (mode == 0) {
        EXPECT_EQ(linesWhileOpen.size(), 3) << "the line follows the run";
        EXPECT_EQ(status().size(), 4);
        EXPECT_EQ(status().last(), "Update h 10.0.0.8");
    } else {
        EXPECT_EQ(linesWhileOpen.last(), "Update h 10.0.0.8");
        EXPECT_EQ(lastIpWhileOpen, "10.0.0.8");
    }
    EXPECT_EQ(MinuteCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, BoundaryOrder, testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "Timer" : "IpAuto"; });

TEST_F(Scheduler, AFailedIpModeUpdateIsNotRepeatedForTheSameAddress)
{
    startUpdating("h", 1, 1);
    removeUpdater();
    FakeAddress::current = 0x0A000009;
    BoxWatcher watcher;
    tick();
    tick();
    EXPECT_EQ(watcher.boxes.size(), 1u);
}

TEST_F(Scheduler, ATickInsideABoundarysErrorBoxOnlyCounts)
{
    startUpdating("h", 2, 0);
    removeUpdater();
    BoxWatcher watcher;
    int countInside = -1;
    watcher.whileOpen = [&](const SeenBox&) {
        if (watcher.boxes.size() == 1) {
            tick();
            countInside = MinuteCount;
        }
    };
    ticks(2);
    EXPECT_EQ(watcher.boxes.size(), 1u) << "the nested tick started no update";
    EXPECT_EQ(countInside, 3);
    EXPECT_EQ(MinuteCount, 0);
}

TEST_F(Scheduler, ATickInsideStartsErrorBoxIsHandledInFull)
{
    startUpdating("h", 1, 0);
    removeUpdater();
    BoxWatcher watcher;
    watcher.whileOpen = [&](const SeenBox&) {
        if (watcher.boxes.size() == 1) {
            tick();
        }
    };
    F_Main->Btn_Start->click();
    EXPECT_EQ(watcher.boxes.size(), 2u) << "the nested tick reached a boundary and ran";
    EXPECT_EQ(MinuteCount, 0);
}

TEST_F(Scheduler, TheUpdatersExitCodeIsNotExamined)
{
    ScopedEnv failing("RECORDER_EXIT", "3");
    BoxWatcher watcher;
    startUpdating("h", 1, 0);
    tick();
    EXPECT_TRUE(watcher.boxes.empty());
    EXPECT_EQ(runs().size(), 2u);
    EXPECT_EQ(status().last(), "Update h 192.168.1.2");
}

TEST_F(Scheduler, AnUpdaterThatCannotStartShowsErrorAndStartGoesOn)
{
    prepare(settingsImage("h", 5, 0, 0));
    start();
    removeUpdater();
    BoxWatcher watcher;
    F_Main->Btn_Start->click();
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(watcher.boxes[0].title, "Error");
    EXPECT_EQ(watcher.boxes[0].text, "Error!!!");
    EXPECT_EQ(watcher.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(watcher.boxes[0].buttons, QStringList{"&Ok"});
    EXPECT_TRUE(F_Main->T_Update->running());
}

} // namespace
} // namespace vrex::test
