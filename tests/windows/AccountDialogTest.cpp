#include "NotificationBus.h"
#include "WindowFixture.h"
#include "core/Launcher.h"
#include "platform/Controls.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <csignal>
#include <filesystem>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>

namespace vrex::test {
namespace {

/// A first run: no updater configuration, the shipped command processor, and the recording
/// helper as "VREX.exe", which writes what it reads on its input to "vrex.conf".
class AccountDialog : public Windows {
protected:
    AccountDialog() : m_create("RECORDER_CREATE", "vrex.conf"), m_shell("OS2_SHELL", std::nullopt)
    {
        setHelperDirectory(HelperDirectory);
        prepare(std::nullopt, false);
        start();
        F_Main->showWindow();
        processEventsUntil([] { return F_VREXConf->isVisible(); });
    }

    void fill(const QString& user, const QString& password, const QString& users)
    {
        QTest::keyClicks(F_VREXConf->E_User_Name, user);
        QTest::keyClicks(F_VREXConf->E_Password, password);
        QTest::keyClicks(F_VREXConf->E_Use, users);
    }

    bool leftovers() const
    {
        return exists(dir.file("246makeconf.txt")) || exists(dir.file("246makeconf.cmd"));
    }

private:
    ScopedEnv m_create;
    ScopedEnv m_shell;
};

TEST_F(AccountDialog, IsLaidOutAsItsDefinitionSays)
{
    ASSERT_TRUE(F_VREXConf->isVisible());
    EXPECT_EQ(F_VREXConf->windowTitle(), "VREX - MakeConf");
    EXPECT_EQ(F_VREXConf->clientArea()->size(), QSize(377, 190));
    EXPECT_EQ(F_VREXConf->minimumSize(), F_VREXConf->maximumSize());
    EXPECT_EQ(F_VREXConf->palette().color(QPalette::Window),
              QApplication::palette().color(QPalette::Dark));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(F_VREXConf->pos(), QPoint((screen.width() - 385) / 2,
                                        screen.height() - (screen.height() - 222) / 2 - 222));
    struct Place {
        QWidget* widget;
        QRect rect;
        QString text;
    };
    const Place places[] = {
        {F_VREXConf->Btn_Ok, {96, 160, 148, 30}, "OK"},
        {F_VREXConf->btn_Cancle, {256, 160, 116, 30}, "Cancle"},
        {F_VREXConf->E_User_Name, {176, 20, 193, 26}, ""},
        {F_VREXConf->E_Password, {176, 52, 193, 26}, ""},
        {F_VREXConf->E_Use, {176, 84, 193, 26}, ""},
        {F_VREXConf->Label1, {16, 26, 100, 20}, "User Name:"},
        {F_VREXConf->Label2, {16, 58, 100, 20}, "Password:"},
        {F_VREXConf->Label3, {16, 90, 145, 20}, "User who can use VREX:"},
        {F_VREXConf->Label4, {16, 122, 257, 20}, "Seperate the users with a  , ie. root,test,this"},
    };
    for (const Place& p : places) {
        EXPECT_EQ(p.widget->geometry(), p.rect) << p.widget->objectName().toStdString();
        EXPECT_EQ(p.widget->property("text").toString(), p.text);
    }
    EXPECT_EQ(F_VREXConf->Label3->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_EQ(F_VREXConf->Label4->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_EQ(F_VREXConf->Label1->palette().color(QPalette::WindowText),
              QApplication::palette().color(QPalette::WindowText));
    // The definition's size, whatever the desktop's face: a narrower face of it where the text
    // would not fit and one is installed, else the text is cut at the label's edge.
    for (const TLabel* label :
         {F_VREXConf->Label1, F_VREXConf->Label2, F_VREXConf->Label3, F_VREXConf->Label4}) {
        EXPECT_EQ(label->font().pointSize(), 9) << label->objectName().toStdString();
        // A narrower face is taken only where it makes the text fit, or fit better.
        const QFontMetrics shown(label->font());
        QFont plain = label->font();
        plain.setStretch(QFont::Unstretched);
        if (label->font().stretch() != QFont::Unstretched) {
            EXPECT_LT(shown.horizontalAdvance(label->text()),
                      QFontMetrics(plain).horizontalAdvance(label->text()));
            EXPECT_GT(QFontMetrics(plain).horizontalAdvance(label->text()), label->width());
        }
    }
    EXPECT_EQ(F_VREXConf->E_Password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(F_VREXConf->btn_Cancle->pictureCount(), 0);
    EXPECT_EQ(F_VREXConf->Btn_Ok->icon().pixmap(20).toImage(),
              F_Config->Btn_Ok->icon().pixmap(20).toImage())
        << "the same pictures as the settings dialog";
}

TEST_F(AccountDialog, FocusStartsAtOkAndFollowsTheTabOrder)
{
    ASSERT_TRUE(QTest::qWaitForWindowActive(F_VREXConf));
    F_VREXConf->Btn_Ok->setFocus();
    QStringList order;
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(order, (QStringList{"btn_Cancle", "E_User_Name", "E_Password", "E_Use", "Btn_Ok"}));
}

TEST_F(AccountDialog, ThePasswordIsMaskedOnScreenButReachesTheUpdaterUnchanged)
{
    fill("dyn-user", "p a$s;w \"", "root,test,this");
    // A character beyond ASCII, as a keyboard layout delivers it.
    QTest::sendKeyEvent(QTest::Click, F_VREXConf->E_Password, Qt::Key_unknown,
                        QString::fromUtf8("\xC3\xB6"), Qt::NoModifier);
    QTest::keyClicks(F_VREXConf->E_Password, "\"");
    EXPECT_NE(F_VREXConf->E_Password->displayText(), F_VREXConf->E_Password->text());
    EXPECT_FALSE(F_VREXConf->E_Password->displayText().contains("a$s"));
    QTest::mouseClick(F_VREXConf->Btn_Ok, Qt::LeftButton);

    const auto all = runs();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].args, (std::vector<std::string>{"VREX.exe", "--makeconf"}));
    EXPECT_EQ(all[0].input, "dyn-user\r\np a$s;w \"\xC3\xB6\"\r\nroot,test,this\r\n");
    EXPECT_EQ(all[0].inputMode, "0600 file") << "only the user could read the answers";
    EXPECT_EQ(all[0].cwd, std::filesystem::canonical(dir.path()).string());
    EXPECT_FALSE(leftovers());
    EXPECT_TRUE(app->terminated()) << "the main window was closed";
    EXPECT_FALSE(F_VREXConf->isVisible());
    EXPECT_EQ(readFile(dir.file("vrex-front.cfg")).size(), 54u) << "the close handler ran";
}

TEST_F(AccountDialog, TheNextStartWithTheConfigurationCreatedIsANormalOne)
{
    fill("u", "p", "root");
    QTest::mouseClick(F_VREXConf->Btn_Ok, Qt::LeftButton);
    ASSERT_TRUE(exists(dir.file("vrex.conf")));
    app.reset();
    F_Main = nullptr;
    ConfFound = false;
    start();
    EXPECT_TRUE(ConfFound);
    F_Main->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(F_Main));
    EXPECT_FALSE(F_VREXConf->isVisible());
}

TEST_F(AccountDialog, WithoutANotificationServiceABoxSaysWhereVrexConfIsAndWhatIsLeft)
{
    // A notification daemon installed on the machine, as dunst installs its D-Bus service file:
    // the test's own bus must not start it, or no box would appear on a user's desktop.
    TempDir installed;
    std::filesystem::create_directories(installed.file("dbus-1/services"));
    writeFile(installed.file("dbus-1/services/org.freedesktop.Notifications.service"),
              "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/usr/bin/touch " +
                  installed.file("started") + "\n");
    const ScopedEnv dataDirs("XDG_DATA_DIRS", installed.path());
    const ScopedEnv dataHome("XDG_DATA_HOME", installed.path());
    NotificationBus bus("body", false);
    ASSERT_TRUE(bus.ready);
    const ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());
    BoxWatcher watcher;
    bool afterTheLastStep = false;
    watcher.whileOpen = [&](const SeenBox&) {
        // The handler's steps are done: the command file is gone, the windows are closed.
        afterTheLastStep =
            !exists(dir.file("246makeconf.cmd")) && !F_VREXConf->isVisible() && app->terminated();
    };
    fill("u", "p", "root");
    QTest::mouseClick(F_VREXConf->Btn_Ok, Qt::LeftButton);
    EXPECT_FALSE(exists(installed.file("started"))) << "the installed daemon was started";
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_TRUE(afterTheLastStep);
    EXPECT_EQ(watcher.boxes[0].objectName, "InfoBox");
    EXPECT_EQ(watcher.boxes[0].title, "VREX Frontend");
    EXPECT_EQ(watcher.boxes[0].text.toStdString(),
              std::filesystem::current_path().string() +
                  "/vrex.conf written. Start VREX Frontend again to choose your service in the "
                  "window that opens.");
}

TEST_F(AccountDialog, WithANotificationServiceNoBoxIsShown)
{
    NotificationBus bus;
    ASSERT_TRUE(bus.ready);
    const ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());
    fill("u", "p", "root");
    // A box would fail the test: none is expected.
    QTest::mouseClick(F_VREXConf->Btn_Ok, Qt::LeftButton);
    EXPECT_TRUE(exists(dir.file("vrex.conf")));
}

TEST_F(AccountDialog, EmptyFieldsGiveThreeEmptyLines)
{
    QTest::mouseClick(F_VREXConf->Btn_Ok, Qt::LeftButton);
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_EQ(runs()[0].input, "\r\n\r\n\r\n");
}

TEST_F(AccountDialog, AnExistingAnswersFileOrLinkIsReplacedNotWrittenInto)
{
    const std::string victim = dir.file("victim");
    writeFile(victim, "keep me");
    for (int round = 0; round < 2; ++round) {
        if (round == 0) {
            writeFile(dir.file("246makeconf.txt"), "old answers readable by all", 0666);
        } else {
            std::filesystem::create_symlink(victim, dir.file("246makeconf.txt"));
            std::filesystem::create_symlink(victim, dir.file("246makeconf.cmd"));
            F_VREXConf->showWindow();
        }
        QTest::keyClicks(F_VREXConf->E_Password, "secret");
        QTest::mouseClick(F_VREXConf->Btn_Ok, Qt::LeftButton);
        ASSERT_EQ(runs().size(), static_cast<std::size_t>(round + 1));
        EXPECT_EQ(runs().back().inputMode, "0600 file");
        EXPECT_NE(runs().back().input.find("secret"), std::string::npos);
        EXPECT_EQ(readFile(victim), "keep me");
        EXPECT_FALSE(leftovers());
    }
}

TEST_F(AccountDialog, ADirectoryOfTheAnswersFilesNameIsLeftAlone)
{
    std::filesystem::create_directory(dir.file("246makeconf.txt"));
    // An earlier START failed to start the updater: this OK started nothing, so it is not told.
    ExecError = 463;
    BoxWatcher watcher;
    QTest::keyClicks(F_VREXConf->E_Password, "secret");
    QTest::mouseClick(F_VREXConf->Btn_Ok, Qt::LeftButton);
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_TRUE(watcher.boxes[0].text.contains("could not write 246makeconf.txt"))
        << watcher.boxes[0].text.toStdString();
    EXPECT_TRUE(watcher.boxes[0].text.contains(QString::fromStdString(dir.path())))
        << watcher.boxes[0].text.toStdString();
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("246makeconf.txt")));
    EXPECT_TRUE(runs().empty()) << "the command processor refuses a directory as input";
    EXPECT_FALSE(exists(dir.file("246makeconf.cmd")));
    EXPECT_FALSE(exists(dir.file("vrex.conf")));
    EXPECT_TRUE(app->terminated());
}

TEST_F(AccountDialog, ADirectoryOfTheCommandFilesNameIsLeftAloneAndTheAnswersGo)
{
    std::filesystem::create_directory(dir.file("246makeconf.cmd"));
    BoxWatcher watcher;
    QTest::keyClicks(F_VREXConf->E_Password, "secret");
    QTest::mouseClick(F_VREXConf->Btn_Ok, Qt::LeftButton);
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_TRUE(watcher.boxes[0].text.contains("could not write 246makeconf.cmd (Is a directory)"))
        << "the reason is this file's own: " << watcher.boxes[0].text.toStdString();
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("246makeconf.cmd")));
    EXPECT_TRUE(runs().empty()) << "the command processor refuses a directory";
    EXPECT_FALSE(exists(dir.file("246makeconf.txt")));
    EXPECT_TRUE(app->terminated());
}

TEST_F(AccountDialog, LineEndsPastedIntoAFieldDoNotShiftTheAnswers)
{
    F_VREXConf->E_User_Name->setText("dyn-user\n");
    F_VREXConf->E_Password->setText("s3cret\r\n");
    F_VREXConf->E_Use->setText("root,\ntest");
    QTest::mouseClick(F_VREXConf->Btn_Ok, Qt::LeftButton);
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_EQ(runs()[0].input, "dyn-user\r\ns3cret\r\nroot,test\r\n");
}

/// A file of one of the two names that this run cannot replace: another user's in a shared
/// directory with the sticky bit. The test, run as root, makes one that cannot be removed by
/// mounting a file over it in a mount namespace of its own; otherwise a directory of that name.
class ForeignFile : public AccountDialog, public testing::WithParamInterface<const char*> {
protected:
    bool makeForeign(const std::string& path)
    {
        writeFile(path, "REM another user's\r\necho owned > pwned\r\n", 0644);
        if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            std::filesystem::remove(path);
            std::filesystem::create_directory(path);
            return false;
        }
        writeFile(dir.file("over"), "REM another user's\r\necho owned > pwned\r\n", 0644);
        return ::mount(dir.file("over").c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
};

TEST_P(ForeignFile, IsNeverRunNorFedToTheUpdater)
{
    // The recorder as the command processor: a start of anything would be recorded.
    ScopedEnv shell("OS2_SHELL", RecorderPath);
    const std::string foreign = dir.file(GetParam());
    const bool mounted = makeForeign(foreign);
    const std::string before = mounted ? readFile(foreign) : "";
    BoxWatcher watcher;
    QTest::keyClicks(F_VREXConf->E_Password, "secret");
    QTest::mouseClick(F_VREXConf->Btn_Ok, Qt::LeftButton);
    EXPECT_TRUE(runs().empty()) << "nothing was started";
    ASSERT_EQ(watcher.boxes.size(), 1u) << "the user is told why";
    EXPECT_TRUE(watcher.boxes[0].text.contains(QString("could not write ") + GetParam()))
        << watcher.boxes[0].text.toStdString();
    const std::string other =
        std::string(GetParam()) == "246makeconf.txt" ? "246makeconf.cmd" : "246makeconf.txt";
    EXPECT_FALSE(exists(dir.file(other))) << "what this run made is gone";
    if (mounted) {
        EXPECT_EQ(readFile(foreign), before) << "the other user's file is left as it was";
        ::umount(foreign.c_str());
    }
    EXPECT_FALSE(exists(dir.file("vrex.conf")));
    EXPECT_TRUE(app->terminated()) << "and the program goes on as after the run";
}

INSTANTIATE_TEST_SUITE_P(Names, ForeignFile, testing::Values("246makeconf.cmd", "246makeconf.txt"),
                         [](const auto& info) {
                             return std::string(info.param) == "246makeconf.cmd" ? "CommandFile"
                                                                                 : "AnswersFile";
                         });

TEST_F(AccountDialog, OS2ShellNamesTheCommandProcessor)
{
    ScopedEnv shell("OS2_SHELL", RecorderPath);
    QTest::mouseClick(F_VREXConf->Btn_Ok, Qt::LeftButton);
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_EQ(runs()[0].args, (std::vector<std::string>{RecorderPath, "/c", "246MAKECONF.CMD"}));
    EXPECT_FALSE(leftovers());
}

TEST_F(AccountDialog, AMissingCommandProcessorShowsErrorAfterTheAnswersAreGone)
{
    ScopedEnv shell("OS2_SHELL", dir.file("no-such-shell"));
    BoxWatcher watcher;
    bool answersWhileOpen = true;
    watcher.whileOpen = [&](const SeenBox&) {
        answersWhileOpen = exists(dir.file("246makeconf.txt"));
    };
    QTest::keyClicks(F_VREXConf->E_Password, "secret");
    QTest::mouseClick(F_VREXConf->Btn_Ok, Qt::LeftButton);
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(watcher.boxes[0].text, "Error!!!");
    EXPECT_FALSE(answersWhileOpen);
    EXPECT_FALSE(leftovers());
    EXPECT_TRUE(app->terminated());
}

TEST_F(AccountDialog, CancleEndsTheProgramWithoutWritingEitherFile)
{
    QTest::keyClicks(F_VREXConf->E_Password, "secret");
    QTest::mouseClick(F_VREXConf->btn_Cancle, Qt::LeftButton);
    EXPECT_FALSE(leftovers());
    EXPECT_TRUE(runs().empty());
    EXPECT_TRUE(app->terminated());
    EXPECT_FALSE(F_VREXConf->isVisible());
    EXPECT_EQ(readFile(dir.file("vrex-front.cfg")).size(), 54u);
}

TEST_F(AccountDialog, TheFramesCloseOnlyClosesTheDialog)
{
    F_VREXConf->windowHandle()->close();
    EXPECT_FALSE(F_VREXConf->isVisible());
    EXPECT_FALSE(app->terminated());
    F_Main->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(F_Main));
    EXPECT_FALSE(F_VREXConf->isVisible());
    F_Main->Btn_Start->click();
    EXPECT_EQ(runs().size(), 1u) << "the main window stays fully usable";
}

} // namespace
} // namespace vrex::test
