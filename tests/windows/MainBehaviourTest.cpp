#include "WindowFixture.h"
#include "platform/Controls.h"

#include <QTest>

namespace vrex::test {
namespace {

struct StartupCase {
    const char* name;
    bool updaterConfig;
    std::optional<std::string> settings;
    QStringList lines;
    int logCount;
    bool confFound;
    std::size_t runs;
};
void PrintTo(const StartupCase& c, std::ostream* os)
{
    *os << c.name;
}

class StartUp : public Windows, public testing::WithParamInterface<StartupCase> {};

TEST_P(StartUp, WritesTheStartupLineAndStartsAsTheSettingsSay)
{
    const StartupCase& c = GetParam();
    prepare(c.settings, c.updaterConfig);
    start();
    EXPECT_EQ(status(), c.lines);
    EXPECT_EQ(LogCount, c.logCount);
    EXPECT_EQ(ConfFound, c.confFound);
    EXPECT_EQ(MinuteCount, 0);
    ASSERT_EQ(runs().size(), c.runs);
    EXPECT_EQ(F_Main->T_Update->running(), c.runs == 1);
    if (c.runs == 1) {
        EXPECT_EQ(runs()[0].args,
                  (std::vector<std::string>{"VREX.EXE", "--host", "h.example.org"}));
        EXPECT_EQ(LastIP.view(), "192.168.1.2");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartUp,
    testing::Values(
        StartupCase{"TimerMode",
                    true,
                    settingsImage("h.example.org", 5, 0, 0),
                    {"Initialise OK, Intervall 5 Minutes"},
                    1,
                    true,
                    0},
        StartupCase{"IpMode",
                    true,
                    settingsImage("h.example.org", 15, 1, 0),
                    {"Initialise OK, IP scan intervall 15 Minutes 192.168.1.2"},
                    1,
                    true,
                    0},
        StartupCase{"DamagedMode",
                    true,
                    settingsImage("h.example.org", 7, 2, 0),
                    {"Initialise OK, Intervall 7 Minutes"},
                    1,
                    true,
                    0},
        StartupCase{"AutoStart",
                    true,
                    settingsImage("h.example.org", 5, 0, 1),
                    {"Initialise OK, Intervall 5 Minutes", "Start VREX on h.example.org",
                     "Update h.example.org 192.168.1.2"},
                    3,
                    true,
                    1},
        StartupCase{"AutoStartDamaged",
                    true,
                    settingsImage("h.example.org", 5, 0, 2),
                    {"Initialise OK, Intervall 5 Minutes"},
                    1,
                    true,
                    0},
        StartupCase{"NoSettingsFile", true, std::nullopt, {}, 0, true, 0},
        StartupCase{
            "EmptySettingsFile", true, "", {"Initialise OK, Intervall 0 Minutes"}, 1, true, 0},
        StartupCase{
            "NoUpdaterConfig", false, settingsImage("h.example.org", 5, 1, 1), {}, 0, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Windows, TheSettingsAreNotReadWithoutTheUpdatersConfiguration)
{
    prepare(settingsImage("h.example.org", 5, 1, 1), false);
    start();
    EXPECT_EQ(FrontCfg.Domain.view(), "");
    EXPECT_EQ(FrontCfg.AutoStart, 0);
}

TEST_F(Windows, StartEmptiesTheListOnlyWhenTheCounterHasReachedSix)
{
    prepare(settingsImage("h", 5, 0, 0));
    start();
    std::vector<int> counts;
    for (int press = 0; press < 3; ++press) {
        QTest::mouseClick(F_Main->Btn_Start, Qt::LeftButton);
        counts.push_back(LogCount);
    }
    EXPECT_EQ(counts, (std::vector<int>{3, 5, 7}));
    EXPECT_EQ(status().size(), 7);
    QTest::mouseClick(F_Main->Btn_Start, Qt::LeftButton);
    EXPECT_EQ(status(), (QStringList{"Start VREX on h", "Update h 192.168.1.2"}));
    EXPECT_EQ(LogCount, 3);
    EXPECT_EQ(runs().size(), 4u);
}

TEST_F(Windows, StopLinesDoNotCountSoTheListGrowsToTenLines)
{
    prepare(settingsImage("h", 5, 0, 0));
    start();
    for (int round = 0; round < 3; ++round) {
        QTest::mouseClick(F_Main->Btn_Start, Qt::LeftButton);
        QTest::mouseClick(F_Main->Btn_Stop, Qt::LeftButton);
    }
    EXPECT_EQ(status().size(), 10);
    EXPECT_EQ(status().last(), "Stop VREX on h");
    EXPECT_EQ(LogCount, 7);
    EXPECT_FALSE(F_Main->T_Update->running());
    QTest::mouseClick(F_Main->Btn_Start, Qt::LeftButton);
    EXPECT_EQ(status().size(), 2);
}

TEST_F(Windows, WithoutASettingsFileTheFirstStartLeavesTwoLines)
{
    prepare(std::nullopt);
    start();
    QTest::mouseClick(F_Main->Btn_Start, Qt::LeftButton);
    EXPECT_EQ(status(), (QStringList{"Start VREX on ", "Update  192.168.1.2"}));
    EXPECT_EQ(LogCount, 2);
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_EQ(runs()[0].args, (std::vector<std::string>{"VREX.EXE", "--host"}));
}

TEST_F(Windows, StopWhileStoppedOnlyWritesItsLine)
{
    prepare(std::nullopt);
    start();
    F_Main->Btn_Stop->click();
    F_Main->Btn_Stop->click();
    EXPECT_EQ(status(), (QStringList{"Stop VREX on ", "Stop VREX on "}));
    EXPECT_EQ(LogCount, 0);
    EXPECT_FALSE(F_Main->T_Update->running());
}

TEST_F(Windows, TheAccountDialogOpensOnceAtTheFirstActivationWhenTheConfigurationIsMissing)
{
    prepare(std::nullopt, false);
    start();
    EXPECT_FALSE(F_VREXConf->isVisible());
    F_Main->showWindow();
    ASSERT_TRUE(processEventsUntil([] { return F_VREXConf->isVisible(); }));
    EXPECT_TRUE(ConfFound);
    F_VREXConf->closeWindow();
    F_Main->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(F_Main));
    EXPECT_FALSE(F_VREXConf->isVisible()) << "not again in this run";
}

TEST_F(Windows, TheAccountDialogStaysClosedWhenTheConfigurationExists)
{
    prepare(std::nullopt);
    start();
    F_Main->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(F_Main));
    EXPECT_FALSE(F_VREXConf->isVisible());
}

TEST_F(Windows, ClosingStoresTheSettings)
{
    prepare(settingsImage("old.example.org", 5, 0, 0));
    start();
    F_Main->ApplySettings("new.example.org", 9, 1, true);
    F_Main->closeWindow();
    EXPECT_TRUE(app->terminated());
    EXPECT_EQ(readFile(dir.file("vrex-front.cfg")), settingsImage("new.example.org", 9, 1, 1));
}

TEST_F(Windows, ClosingWithoutTheUpdatersConfigurationKeepsTheSettingsFile)
{
    const std::string settings = settingsImage("kept.example.org", 5, 1, 1) + "extra";
    prepare(settings, false);
    start();
    F_Main->closeWindow();
    EXPECT_EQ(readFile(dir.file("vrex-front.cfg")), settings);
}

TEST_F(Windows, SettingsAppliedInThatRunAreStoredAllTheSame)
{
    prepare(settingsImage("kept.example.org", 5, 1, 1), false);
    start();
    F_Main->ApplySettings("typed.example.org", 3, 0, false);
    F_Main->closeWindow();
    EXPECT_EQ(readFile(dir.file("vrex-front.cfg")), settingsImage("typed.example.org", 3, 0, 0));
}

TEST_F(Windows, WithoutASettingsFileClosingCreatesOneOf54Bytes)
{
    prepare(std::nullopt);
    start();
    F_Main->closeWindow();
    EXPECT_EQ(readFile(dir.file("vrex-front.cfg")), std::string(54, '\0'));
}

TEST_F(Windows, AppliedSettingsActOnlyWhereTheyAreNextRead)
{
    prepare(settingsImage("h", 5, 0, 0));
    start();
    F_Main->Btn_Start->click();
    ticks(3);
    F_Main->ApplySettings(std::string(60, 'n'), 30, 1, true);
    EXPECT_EQ(MinuteCount, 3);
    EXPECT_TRUE(F_Main->T_Update->running());
    EXPECT_EQ(LogCount, 3);
    F_Main->Btn_Stop->click();
    EXPECT_EQ(status().last(), QString("Stop VREX on ") + QString(50, 'n'));
    EXPECT_EQ(FrontCfg.Mode, 1);
    EXPECT_EQ(FrontCfg.AutoStart, 1);
    EXPECT_EQ(runs().size(), 1u);
}

} // namespace
} // namespace vrex::test
