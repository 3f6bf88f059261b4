// The tray icon and the service chooser beside the four windows, with the real updater:
// what the tray shows comes from "vrex.exe --status", what the chooser writes goes through
// "vrex.exe --set".

#include "TestSupport.h"
#include "app/ServiceChooser.h"
#include "app/StatusTray.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace vrex::test {
namespace {

const std::string Updater = std::string(VREX_TEST_HELPER_DIR) + "/vrex.exe";

/// A test in a data directory of its own: the program's current directory.
class Companion : public testing::Test {
protected:
    Companion() : m_previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(dir.path());
        ::setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    }
    ~Companion() override
    {
        std::filesystem::current_path(m_previous);
        ::unsetenv("XDG_CONFIG_HOME");
    }

    void writeConf(const std::string& extra = "server = https://dyn.example/nic/update\n")
    {
        writeFile(dir.file("vrex.conf"), "# my settings\nuser = me\npassword = pw\n" + extra, 0600);
    }

    /// Asks for the status and waits for the answer.
    static void answered(StatusTray& tray)
    {
        const int before = tray.answers();
        tray.refresh();
        EXPECT_TRUE(QTest::qWaitFor([&] { return tray.answers() > before; }, 10000));
    }

    StatusTray::Actions counting()
    {
        return {[this] { ++shown; }, [this] { ++quits; }};
    }

    TempDir dir;
    int shown = 0;
    int quits = 0;

private:
    std::filesystem::path m_previous;
};

TEST_F(Companion, TheTrayShowsWhatTheUpdatersStatusSays)
{
    struct Case {
        const char* what;
        std::string conf;
        std::string state;
        TrayState tray;
        std::string words;
    };
    const std::string registered = "home.example.org address=203.0.113.7 updated=1800000000 ";
    for (const Case& c : {
             Case{"no vrex.conf", "", "", TrayState::NotConfigured, "not configured"},
             Case{"no service", "zone = example.org\n", "", TrayState::NotConfigured,
                  "no server or provider is set"},
             Case{"verified", "server = https://dyn.example/u\n",
                  registered + "pause=none verify=verified answer=203.0.113.7 "
                               "by=ns1.example.org@192.0.2.1 checked=1800000000 ttl=300\n",
                  TrayState::Verified, "ns1.example.org (192.0.2.1) answer 203.0.113.7"},
             Case{"paused", "server = https://dyn.example/u\n",
                  registered + "pause=fatal until=0 reason=badauth\n", TrayState::Paused,
                  "refused by the service (badauth)"},
             Case{"different", "server = https://dyn.example/u\n",
                  registered + "pause=none verify=different answer=198.51.100.1 "
                               "by=ns1.example.org@192.0.2.1 checked=1800000000 ttl=300 "
                               "since=1800000000\n",
                  TrayState::Failing, "DIFFERENT since"},
             Case{"pending", "server = https://dyn.example/u\n", registered + "pause=none\n",
                  TrayState::Working, "not asked yet"},
         }) {
        std::filesystem::remove(dir.file("vrex.conf"));
        std::filesystem::remove(dir.file("vrex.state"));
        if (!c.conf.empty()) {
            writeConf(c.conf);
        }
        if (!c.state.empty()) {
            writeFile(dir.file("vrex.state"), c.state, 0600);
        }
        StatusTray tray(Updater, true, counting());
        answered(tray);
        EXPECT_EQ(tray.state(), c.tray) << c.what;
        const std::string tip = tray.icon().toolTip().toStdString();
        EXPECT_NE(tip.find(c.words), std::string::npos) << c.what << ": " << tip;
        if (c.tray != TrayState::NotConfigured) {
            EXPECT_NE(tip.find("home.example.org"), std::string::npos) << c.what << ": " << tip;
        }
        EXPECT_FALSE(tray.icon().icon().isNull()) << c.what;
    }
}

TEST_F(Companion, TheTrayFollowsChangesOfTheState)
{
    writeConf();
    StatusTray tray(Updater, true, counting());
    answered(tray);
    EXPECT_EQ(tray.state(), TrayState::NotRegistered) << "no host yet";
    writeFile(dir.file("vrex.state.tmp"),
              "home.example.org address=203.0.113.7 updated=1800000000 pause=backoff "
              "until=1800000300 failures=1\n",
              0600);
    std::filesystem::rename(dir.file("vrex.state.tmp"), dir.file("vrex.state"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return tray.state() == TrayState::Paused; }, 20000))
        << "a new vrex.state, as a run writes it, refreshes the tray";
}

TEST_F(Companion, TheTraysMenuActs)
{
    writeConf();
    StatusTray tray(Updater, true, counting());
    const auto action = [&](const char* name) {
        QAction* a = tray.menu().findChild<QAction*>(name);
        EXPECT_NE(a, nullptr) << name;
        return a;
    };
    action("A_Show")->trigger();
    EXPECT_EQ(shown, 1);
    action("A_Quit")->trigger();
    EXPECT_EQ(quits, 1);

    QAction* login = action("A_StartAtLogin");
    EXPECT_FALSE(login->isChecked());
    login->trigger();
    const std::string entry = dir.file("config/autostart/vrex-front.desktop");
    ASSERT_TRUE(std::filesystem::exists(entry));
    EXPECT_NE(readFile(entry).find("\nPath=" + std::filesystem::current_path().string() + "\n"),
              std::string::npos)
        << readFile(entry);
    EXPECT_NE(readFile(entry).find("/vrex-front-desktop\" \"" +
                                   std::filesystem::current_path().string() + "\"\n"),
              std::string::npos)
        << readFile(entry);
    StatusTray again(Updater, true, counting());
    EXPECT_TRUE(again.menu().findChild<QAction*>("A_StartAtLogin")->isChecked())
        << "ticked when the entry is there";
    login->trigger();
    EXPECT_FALSE(std::filesystem::exists(entry));

    // Choose service... opens the chooser; its Cancel changes nothing.
    const std::string before = readFile(dir.file("vrex.conf"));
    action("A_ChooseService")->trigger();
    QWidget* chooser = QApplication::activeModalWidget();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->objectName(), "F_ChooseService");
    chooser->findChild<QPushButton*>("B_Cancel")->click();
    EXPECT_FALSE(chooser->isVisible());
    EXPECT_EQ(readFile(dir.file("vrex.conf")), before);
}

TEST_F(Companion, TheChooserWritesTheChoiceThroughTheUpdater)
{
    writeConf(
        "# server = https://old.example/nic/update\nserver = https://old.example/u  # mine\n");
    ServiceChooser chooser(Updater);
    auto* list = chooser.findChild<QListWidget*>("L_Services");
    ASSERT_NE(list, nullptr);
    ASSERT_GE(list->count(), 10) << "the updater's services and the own URL";
    int duckdns = -1;
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text() == QString::fromUtf8("DuckDNS \u2014 IPv4 and IPv6")) {
            duckdns = i;
        }
    }
    ASSERT_GE(duckdns, 0);
    list->setCurrentRow(duckdns);
    EXPECT_NE(chooser.findChild<QLabel*>("L_Hint")->text().toStdString().find("password:"),
              std::string::npos)
        << "what the service expects";
    EXPECT_FALSE(chooser.findChild<QLineEdit*>("E_Url")->isEnabled());
    chooser.findChild<QLineEdit*>("E_Password")->setText("my token #1");
    ASSERT_TRUE(chooser.apply()) << chooser.findChild<QLabel*>("L_Error")->text().toStdString();
    const std::string conf = readFile(dir.file("vrex.conf"));
    EXPECT_NE(conf.find("\nprovider = duckdns\n"), std::string::npos) << conf;
    EXPECT_NE(conf.find("\npassword = \"my token #1\"\n"), std::string::npos) << conf;
    EXPECT_NE(conf.find("\nuser = me\n"), std::string::npos) << "an empty field keeps: " << conf;
    EXPECT_NE(conf.find("\n# server =  # mine\n"), std::string::npos)
        << "the preset's URL applies: " << conf;
    EXPECT_NE(conf.find("# my settings\n"), std::string::npos) << conf;
    EXPECT_EQ(modeOf(dir.file("vrex.conf")), 0600u);

    // An own URL: only https, and the updater's refusal is shown, nothing written.
    list->setCurrentRow(list->count() - 1);
    auto* url = chooser.findChild<QLineEdit*>("E_Url");
    EXPECT_TRUE(url->isEnabled());
    url->setText("http://plain.example/u");
    EXPECT_FALSE(chooser.apply());
    EXPECT_EQ(readFile(dir.file("vrex.conf")), conf);
    url->setText("https://dyn.example/nic/update");
    ASSERT_TRUE(chooser.apply());
    EXPECT_NE(readFile(dir.file("vrex.conf")).find("\nserver = https://dyn.example/nic/update"),
              std::string::npos);
    EXPECT_NE(readFile(dir.file("vrex.conf")).find("\n# provider =\n"), std::string::npos);
}

TEST_F(Companion, TheChooserAsksForTheHostBesideTheWindowInPlainWords)
{
    writeConf();
    QWidget window;
    window.setGeometry(40, 40, 300, 200);
    window.show();
    std::string applied;
    ServiceChooser chooser(Updater, {"old.example.org", [&](const std::string& h) { applied = h; }},
                           &window);
    chooser.show();
    EXPECT_FALSE(chooser.frameGeometry().intersects(window.frameGeometry()))
        << "the chooser never covers the main window";

    auto* list = chooser.findChild<QListWidget*>("L_Services");
    EXPECT_EQ(list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    for (int i = 0; i < list->count(); ++i) {
        const std::string entry = list->item(i)->text().toStdString();
        EXPECT_EQ(entry.find("myip"), std::string::npos) << entry;
        EXPECT_EQ(entry.find("sent as"), std::string::npos) << entry;
    }
    // The filter keeps the services whose name holds what is typed, and the own URL.
    QTest::keyClicks(chooser.findChild<QLineEdit*>("E_Filter"), "cloudf");
    int shown = 0;
    int cloudflare = -1;
    for (int i = 0; i < list->count(); ++i) {
        if (!list->item(i)->isHidden()) {
            ++shown;
            cloudflare = list->item(i)->text().startsWith("Cloudflare") ? i : cloudflare;
        }
    }
    EXPECT_EQ(shown, 2) << "Cloudflare and the own URL";
    ASSERT_GE(cloudflare, 0);

    // The host name comes from the settings and is applied with the service.
    auto* host = chooser.findChild<QLineEdit*>("E_Host");
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->text(), "old.example.org");
    host->clear();
    list->setCurrentRow(cloudflare);
    chooser.findChild<QLineEdit*>("E_Password")->setText("token");
    EXPECT_FALSE(chooser.apply()) << "no host name";
    EXPECT_EQ(applied, "");
    QTest::keyClicks(host, "home.example.org");
    ASSERT_TRUE(chooser.apply()) << chooser.findChild<QLabel*>("L_Error")->text().toStdString();
    EXPECT_EQ(applied, "home.example.org");
    EXPECT_NE(readFile(dir.file("vrex.conf")).find("\nprovider = cloudflare\n"), std::string::npos);
}

TEST_F(Companion, AtStartTheChooserOpensOnlyWhenVrexConfNamesNoService)
{
    for (const bool named : {false, true}) {
        writeConf(named ? "server = https://dyn.example/u\n" : "");
        StatusTray tray(Updater, true, counting());
        tray.atStart();
        EXPECT_TRUE(QTest::qWaitFor([&] { return tray.answers() > 0; }, 10000));
        QWidget* chooser = QApplication::activeModalWidget();
        EXPECT_EQ(chooser != nullptr && chooser->objectName() == "F_ChooseService", !named);
    }
    std::filesystem::remove(dir.file("vrex.conf"));
    StatusTray firstRun(Updater, true, counting());
    firstRun.atStart();
    EXPECT_TRUE(QTest::qWaitFor([&] { return firstRun.answers() > 0; }, 10000));
    EXPECT_EQ(firstRun.state(), TrayState::NotConfigured);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr)
        << "without vrex.conf the first-run dialog is the one to open";
}

TEST_F(Companion, TheTraySaysWhenUpdatingIsOff)
{
    writeConf();
    writeFile(dir.file("vrex.state"),
              "home.example.org address=203.0.113.7 updated=1800000000 pause=none verify=verified "
              "answer=203.0.113.7 by=ns1.example.org@192.0.2.1 checked=1800000000 ttl=300\n",
              0600);
    bool updating = false;
    StatusTray tray(Updater, true, {[] {}, [] {}, [&] { return updating; }});
    answered(tray);
    EXPECT_EQ(tray.state(), TrayState::Stopped) << "verified, but nothing keeps it so";
    EXPECT_NE(tray.icon().toolTip().toStdString().find("updating is off (STOP)"),
              std::string::npos);
    updating = true; // START
    EXPECT_TRUE(QTest::qWaitFor([&] { return tray.state() == TrayState::Verified; }, 10000));
    updating = false; // STOP
    EXPECT_TRUE(QTest::qWaitFor([&] { return tray.state() == TrayState::Stopped; }, 10000));
}

TEST_F(Companion, TheTraysActionsFailPlainlyAndKeepWhatWasTyped)
{
    writeConf();
    StatusTray tray(Updater, true, counting());
    // A left click on the icon shows the window.
    emit tray.icon().activated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(shown, 1);

    // A second "Choose service..." brings up the open chooser, with what was typed in it.
    tray.chooseService();
    QWidget* first = QApplication::activeModalWidget();
    ASSERT_NE(first, nullptr);
    first->findChild<QLineEdit*>("E_Password")->setText("typed");
    tray.chooseService();
    EXPECT_EQ(QApplication::activeModalWidget(), first);
    EXPECT_EQ(first->findChild<QLineEdit*>("E_Password")->text(), "typed");

    // An OK that the updater refuses keeps the chooser open and says why.
    auto* list = first->findChild<QListWidget*>("L_Services");
    list->setCurrentRow(list->count() - 1); // an own URL, here not https
    first->findChild<QLineEdit*>("E_Url")->setText("ftp://x.example/");
    first->findChild<QPushButton*>("B_OK")->click();
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(first->findChild<QLabel*>("L_Error")->isHidden());
    first->findChild<QPushButton*>("B_Cancel")->click();

    // An updater that cannot list its services is said to.
    ServiceChooser broken("/bin/false");
    EXPECT_FALSE(broken.findChild<QLabel*>("L_Error")->isHidden());
    EXPECT_NE(broken.findChild<QLabel*>("L_Error")->text().toStdString().find(
                  "could not list its services"),
              std::string::npos);

    // Start at login that cannot be written is not left ticked.
    writeFile(dir.file("config"), "a file where the directory would be");
    QAction* login = tray.menu().findChild<QAction*>("A_StartAtLogin");
    login->trigger();
    EXPECT_FALSE(login->isChecked());
}

TEST_F(Companion, TheSessionsTimerKeepsUpdatingWithoutTheWindow)
{
    // The menu's data directory, and a systemctl that says the timer is there but off.
    const std::string data = dir.file("data");
    std::filesystem::create_directories(data + "/vrex-front");
    std::filesystem::current_path(data + "/vrex-front");
    writeConf();
    std::filesystem::create_directory(dir.file("bin"));
    writeFile(dir.file("bin/systemctl"),
              "#!/bin/sh\necho \"$*\" >> " + dir.file("systemctl.log") +
                  "\ncase \"$2\" in is-enabled) echo disabled; exit 1 ;; esac\nexit 0\n",
              0755);
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", (dir.file("bin") + ":" + path).c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    {
        StatusTray tray(Updater, true, counting());
        QAction* keep = tray.menu().findChild<QAction*>("A_KeepUpdating");
        ASSERT_NE(keep, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return keep->isVisible(); }, 10000));
        EXPECT_FALSE(keep->isChecked());
        keep->trigger();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return readFile(dir.file("systemctl.log")).find("enable --now vrex.timer") !=
                       std::string::npos;
            },
            10000));
        EXPECT_TRUE(keep->isChecked());
    }
    // Elsewhere, the timer (which runs in the menu's directory) is not offered.
    std::filesystem::current_path(dir.path());
    StatusTray elsewhere(Updater, true, counting());
    QCoreApplication::processEvents();
    EXPECT_FALSE(elsewhere.menu().findChild<QAction*>("A_KeepUpdating")->isVisible());
    ::setenv("PATH", path.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
}

TEST_F(Companion, AUsersOwnUpdaterIsNeverAskedAnything)
{
    // The user's own VREX.EXE is started only as the windows start it (--host, --makeconf).
    writeConf();
    test::linkRecorder(dir.path(), "VREX.EXE");
    ::setenv("RECORDER_LOG", dir.file("log").c_str(), 1);
    StatusTray tray(dir.file("VREX.EXE"), false, counting());
    tray.atStart();
    tray.refresh();
    writeFile(dir.file("vrex.state"), "home.example.org address=203.0.113.7 updated=1 pause=none\n",
              0600);
    QCoreApplication::processEvents();
    EXPECT_FALSE(exists(dir.file("log"))) << "the user's own program was started";
    EXPECT_EQ(tray.answers(), 0);
    EXPECT_NE(tray.icon().toolTip().toStdString().find(
                  "status comes from VREX Frontend's own updater only"),
              std::string::npos);
    EXPECT_FALSE(tray.menu().findChild<QAction*>("A_ChooseService")->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "no chooser";
    ::unsetenv("RECORDER_LOG");
}

} // namespace
} // namespace vrex::test
