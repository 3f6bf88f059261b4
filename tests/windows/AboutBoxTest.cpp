#include "WindowFixture.h"
#include "platform/Controls.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vrex::test {
namespace {

const std::string HomePage = "https://vrexfront.github.io";

class AboutBox : public Windows {
protected:
    AboutBox() : m_browser("BROWSER", std::nullopt)
    {
        prepare(settingsImage("h", 5, 0, 0));
        start();
        F_Main->M_About->trigger();
    }

    /// Clicks the link and waits until the started program has recorded its run.
    void clickLinkAndWait(const std::string& marker)
    {
        ScopedEnv started("RECORDER_STARTED", dir.file(marker));
        QTest::mouseClick(F_About->Label3, Qt::LeftButton);
        ASSERT_TRUE(waitForFile(dir.file(marker)));
    }

private:
    ScopedEnv m_browser;
};

TEST_F(AboutBox, IsLaidOutAsItsDefinitionSays)
{
    ASSERT_TRUE(F_About->isVisible());
    EXPECT_EQ(F_About->windowTitle(), "About");
    EXPECT_EQ(F_About->clientArea()->size(), QSize(228, 67));
    EXPECT_EQ(F_About->minimumSize(), F_About->maximumSize());
    EXPECT_EQ(F_About->Label1->geometry(), QRect(49, 3, 145, 20));
    EXPECT_EQ(F_About->Label2->geometry(), QRect(0, 23, 225, 12));
    EXPECT_EQ(F_About->Label3->geometry(), QRect(26, 42, 177, 25));
    EXPECT_EQ(F_About->Label1->text(), "VREX-Frontend");
    EXPECT_EQ(F_About->Label2->text(), QString::fromUtf8(AboutCredit.data(), AboutCredit.size()));
    EXPECT_EQ(F_About->Label3->text(), "vrexfront.github.io") << "no scheme prefix";
    EXPECT_EQ(F_About->Label3->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_TRUE(F_About->Label3->font().underline());
    // The definition's sizes, whatever the desktop's faces.
    for (const auto& [label, size] :
         {std::pair{F_About->Label2, 10}, std::pair{F_About->Label3, 12}}) {
        EXPECT_EQ(label->font().pointSize(), size) << label->objectName().toStdString();
    }
    const QFontMetrics fixed(F_About->Label3->font());
    EXPECT_EQ(fixed.horizontalAdvance("iiii"), fixed.horizontalAdvance("MMMM"));
}

TEST_F(AboutBox, OpensAtItsFixedPlaceWhateverTheScreenSize)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The fixed place, unless a small screen would show the box partly or not at all.
    const QPoint place(263, std::max(0, screen.height() - 512 - 99));
    EXPECT_EQ(F_About->pos(), place) << "screen " << screen.width() << "x" << screen.height();
    EXPECT_TRUE(screen.contains(F_About->frameGeometry())) << "wholly on the screen";
    F_About->move(20, 30); // where the user dragged it
    F_About->closeWindow();
    F_Main->M_About->trigger();
    EXPECT_EQ(F_About->pos(), place) << "back at its place at every show";
}

TEST_F(AboutBox, TheLinkStartsTheBrowserDetachedBeforeAndAfterAnUpdate)
{
    linkRecorder(dir.path(), "netscape.exe");
    const std::string hold = dir.file("hold");
    ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
    // The browsers stay open (blocked on the FIFO) while the front end goes on.
    {
        ScopedEnv holding("RECORDER_HOLD", hold);
        clickLinkAndWait("first");
    }
    F_Main->Btn_Start->click();
    ASSERT_EQ(runs().size(), 2u) << "the update ran while the browser was open";
    {
        ScopedEnv holding("RECORDER_HOLD", hold);
        clickLinkAndWait("second");
    }
    ::close(::open(hold.c_str(), O_WRONLY));
    const auto all = runs();
    ASSERT_EQ(all.size(), 3u);
    for (const Record& run : {all[0], all[2]}) {
        EXPECT_EQ(run.args, (std::vector<std::string>{"netscape.exe", HomePage}));
    }
    EXPECT_EQ(all[1].args[0], "VREX.EXE");
    EXPECT_TRUE(F_About->isVisible());
}

TEST_F(AboutBox, WithoutNetscapeTheBrowserVariableThenXdgOpenIsUsed)
{
    linkRecorder(dir.path(), "mybrowser");
    linkRecorder(dir.path(), "xdg-open");
    {
        ScopedEnv browser("BROWSER", "mybrowser --new-window:other");
        clickLinkAndWait("one");
    }
    {
        ScopedEnv browser("BROWSER", "mybrowser --open=%s --quiet");
        clickLinkAndWait("two");
    }
    clickLinkAndWait("three");
    const auto all = runs();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].args, (std::vector<std::string>{"mybrowser", "--new-window", HomePage}));
    EXPECT_EQ(all[1].args,
              (std::vector<std::string>{"mybrowser", "--open=" + HomePage, "--quiet"}));
    EXPECT_EQ(all[2].args, (std::vector<std::string>{"xdg-open", HomePage}));
}

TEST_F(AboutBox, ABrowserThatCannotBeStartedShowsError)
{
    ScopedEnv browser("BROWSER", "no-such-browser");
    BoxWatcher watcher;
    QTest::mouseClick(F_About->Label3, Qt::LeftButton);
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(watcher.boxes[0].text, "Error!!!");
    EXPECT_EQ(watcher.boxes[0].title, "Error");
    // Room for the caption in a window manager's title bar: its bold text beside the window
    // menu and the title buttons, which take about 160 pixels.
    QFont title = QApplication::font();
    title.setBold(true);
    EXPECT_GE(watcher.boxes[0].size.width(), QFontMetrics(title).horizontalAdvance("Error") + 160)
        << watcher.boxes[0].size.width();
    EXPECT_TRUE(F_About->isVisible());
}

TEST_F(AboutBox, ABoxNoTestExpectsFailsTheTestAtOnceInsteadOfHangingIt)
{
    ScopedEnv browser("BROWSER", "no-such-browser");
    EXPECT_NONFATAL_FAILURE(QTest::mouseClick(F_About->Label3, Qt::LeftButton),
                            "an unexpected message box \"Error\": Error!!!");
    EXPECT_TRUE(F_About->isVisible()) << "the box was closed and the test went on";
}

TEST_F(AboutBox, OnlyTheLinkReactsToAClick)
{
    linkRecorder(dir.path(), "netscape.exe");
    QTest::mouseClick(F_About->Label1, Qt::LeftButton);
    QTest::mouseClick(F_About->Label2, Qt::LeftButton);
    QTest::mouseClick(F_About->clientArea(), Qt::LeftButton);
    F_Main->Btn_Stop->click(); // a handled event after the clicks: none of them started anything
    EXPECT_TRUE(runs().empty());
}

} // namespace
} // namespace vrex::test
