#include "WindowFixture.h"
#include "platform/Controls.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>

namespace vrex::test {
namespace {

class SettingsDialog : public Windows {
protected:
    SettingsDialog() { prepare(settingsImage("home.example.org", 5, 1, 1)); }
    void open() { F_Main->M_Config->trigger(); }
    void typeHost(const QString& text)
    {
        F_Config->E_Domain->selectAll();
        QTest::keyClick(F_Config->E_Domain, Qt::Key_Delete);
        QTest::keyClicks(F_Config->E_Domain, text);
    }
};

TEST_F(SettingsDialog, IsLaidOutAsItsDefinitionSays)
{
    start();
    EXPECT_EQ(F_Config->windowTitle(), "Configuration");
    EXPECT_EQ(F_Config->clientArea()->size(), QSize(319, 217));
    EXPECT_EQ(F_Config->minimumSize(), F_Config->maximumSize());
    EXPECT_FALSE(F_Config->windowFlags() & Qt::WindowMaximizeButtonHint);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(F_Config->pos(), QPoint((screen.width() - 327) / 2,
                                      screen.height() - (screen.height() - 249) / 2 - 249));
    struct Place {
        QWidget* widget;
        QRect rect;
        QString text;
    };
    const Place places[] = {
        {F_Config->E_Domain, {80, 8, 228, 22}, ""},
        {F_Config->Label1, {16, 11, 65, 20}, "Domain:"},
        {F_Config->Btn_Ok, {48, 181, 148, 30}, "OK"},
        {F_Config->Btn_Cancel, {208, 181, 100, 30}, "Cancel"},
        {F_Config->GroupBox1, {16, 35, 289, 97}, ""},
        {F_Config->Label2, {16, 21, 113, 20}, "Intervall (minutes)"},
        {F_Config->Sp_Time, {176, 11, 100, 22}, "1"},
        {F_Config->Label3, {16, 61, 65, 20}, "Mode:"},
        {F_Config->R_Timer, {96, 61, 65, 20}, "Timer "},
        {F_Config->R_Update, {176, 61, 110, 20}, "IP Auto Update"},
        {F_Config->Cb_Autostart, {16, 149, 130, 20}, "Autostart Update"},
    };
    for (const Place& p : places) {
        EXPECT_EQ(p.widget->geometry(), p.rect) << p.widget->objectName().toStdString();
        const QString text = p.widget->property("text").isValid()
                                 ? p.widget->property("text").toString()
                                 : p.widget->property("title").toString();
        EXPECT_EQ(text, p.text) << p.widget->objectName().toStdString();
        if (p.widget != F_Config->GroupBox1) {
            EXPECT_EQ(p.widget->font().pointSize(), 9) << p.widget->objectName().toStdString();
        }
    }
    EXPECT_EQ(F_Config->Sp_Time->parentWidget(), F_Config->GroupBox1);
    EXPECT_EQ(F_Config->Sp_Time->minimum(), 0);
    EXPECT_EQ(F_Config->Sp_Time->maximum(), 60);
    EXPECT_FALSE(F_Config->R_Timer->isChecked() || F_Config->R_Update->isChecked());
    EXPECT_FALSE(F_Config->Cb_Autostart->isChecked());
    EXPECT_EQ(F_Config->E_Domain->maxLength(), 50) << "what is shown is what is stored and sent";
    EXPECT_EQ(F_Config->Btn_Cancel->pictureCount(), 0);
    for (QPushButton* button : {static_cast<QPushButton*>(F_Config->Btn_Ok),
                                static_cast<QPushButton*>(F_Config->Btn_Cancel)}) {
        EXPECT_EQ(button->iconSize(), QSize(20, 20));
        EXPECT_FALSE(button->icon().isNull());
        EXPECT_FALSE(button->isDefault() || button->autoDefault());
    }
}

TEST_F(SettingsDialog, ThePictureAndTheCaptionAreCentredTogether)
{
    start();
    open();
    for (QPushButton* button : {static_cast<QPushButton*>(F_Config->Btn_Ok),
                                static_cast<QPushButton*>(F_Config->Btn_Cancel)}) {
        const QImage image = button->grab().toImage();
        const int y = image.height() / 2;
        int first = -1, last = -1;
        for (int x = 0; x < image.width(); ++x) {
            if (QColor(image.pixel(x, y - 9)) == QColor(204, 204, 204) &&
                QColor(image.pixel(x, y + 8)) == QColor(204, 204, 204)) {
                first = first < 0 ? x : first;
                last = x;
            }
        }
        ASSERT_GE(first, 0) << button->objectName().toStdString();
        EXPECT_EQ(last - first + 1, 20) << "a 20-pixel picture";
        const int textWidth = QFontMetrics(button->font()).horizontalAdvance(button->text());
        const int labelWidth = 20 + 4 + textWidth;
        EXPECT_NEAR(first + labelWidth / 2.0, image.width() / 2.0, 3.0)
            << button->objectName().toStdString();
    }
}

TEST_F(SettingsDialog, FocusFollowsTheTabOrderThroughTheGroup)
{
    start();
    open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(F_Config));
    F_Config->E_Domain->setFocus();
    QStringList order;
    for (int i = 0; i < 7; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* w = QApplication::focusWidget();
        while (w != nullptr && dynamic_cast<TComponent*>(w) == nullptr) {
            w = w->parentWidget();
        }
        order << (w != nullptr ? w->objectName() : QString());
    }
    EXPECT_EQ(order, (QStringList{"Btn_Ok", "Btn_Cancel", "Sp_Time", "R_Timer", "R_Update",
                                  "Cb_Autostart", "E_Domain"}));
}

struct ShowCase {
    const char* name;
    std::string settings;
    bool timer, update, autostart;
    int minutes;
    std::uint8_t modePassed;
};
void PrintTo(const ShowCase& c, std::ostream* os)
{
    *os << c.name;
}

class SettingsDialogLoads : public SettingsDialog, public testing::WithParamInterface<ShowCase> {};

TEST_P(SettingsDialogLoads, TheStoredSettingsAndOkPassesThemOn)
{
    const ShowCase& c = GetParam();
    prepare(c.settings);
    start();
    open();
    EXPECT_TRUE(F_Config->isVisible());
    EXPECT_EQ(F_Config->R_Timer->isChecked(), c.timer);
    EXPECT_EQ(F_Config->R_Update->isChecked(), c.update);
    EXPECT_EQ(F_Config->Cb_Autostart->isChecked(), c.autostart);
    EXPECT_EQ(F_Config->Sp_Time->value(), c.minutes);
    EXPECT_EQ(F_Config->E_Domain->text(), "h.example.org");
    QTest::mouseClick(F_Config->Btn_Ok, Qt::LeftButton);
    EXPECT_FALSE(F_Config->isVisible());
    EXPECT_EQ(FrontCfg.Mode, c.modePassed);
    EXPECT_EQ(FrontCfg.Minutes, c.minutes);
    EXPECT_EQ(FrontCfg.AutoStart, c.autostart ? 1 : 0);
    EXPECT_EQ(FrontCfg.Domain.view(), "h.example.org");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsDialogLoads,
    testing::Values(
        ShowCase{"IpMode", settingsImage("h.example.org", 5, 1, 1), false, true, true, 5, 1},
        ShowCase{"TimerMode", settingsImage("h.example.org", 60, 0, 0), true, false, false, 60, 0},
        ShowCase{"ZeroMinutes", settingsImage("h.example.org", 0, 0, 0), true, false, false, 0, 0},
        ShowCase{"DamagedValues", settingsImage("h.example.org", 75, 7, 2), false, false, false, 1,
                 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsDialog, NeitherModeSelectedPassesTheModeOfThePreviousOk)
{
    start();
    open();
    QTest::mouseClick(F_Config->Btn_Ok, Qt::LeftButton);
    EXPECT_EQ(DialogMode, 1);
    FrontCfg.Mode = 7;
    // A dialog whose radio buttons are both clear: the earlier choice is what counts.
    F_Config->R_Update->setChecked(false);
    open();
    EXPECT_FALSE(F_Config->R_Timer->isChecked() || F_Config->R_Update->isChecked());
    QTest::mouseClick(F_Config->Btn_Ok, Qt::LeftButton);
    EXPECT_EQ(FrontCfg.Mode, 1);
}

TEST_F(SettingsDialog, ChoosingOneModeClearsTheOther)
{
    start();
    open();
    QTest::mouseClick(F_Config->R_Timer, Qt::LeftButton);
    EXPECT_TRUE(F_Config->R_Timer->isChecked());
    EXPECT_FALSE(F_Config->R_Update->isChecked());
    QTest::mouseClick(F_Config->R_Update, Qt::LeftButton);
    EXPECT_FALSE(F_Config->R_Timer->isChecked());
    QTest::mouseClick(F_Config->R_Update, Qt::LeftButton);
    EXPECT_TRUE(F_Config->R_Update->isChecked()) << "a second click keeps the choice";
    F_Config->R_Update->setFocus();
    QTest::keyClick(F_Config->R_Update, Qt::Key_Left);
    EXPECT_TRUE(F_Config->R_Timer->isChecked());
    EXPECT_FALSE(F_Config->R_Update->isChecked());
}

TEST_F(SettingsDialog, AHostNameStopsAt50CharactersWhereItIsTyped)
{
    start();
    open();
    typeHost(QString(60, 'a'));
    EXPECT_EQ(F_Config->E_Domain->text(), QString(50, 'a')) << "the user sees what is kept";
    QTest::mouseClick(F_Config->Btn_Ok, Qt::LeftButton);
    EXPECT_EQ(FrontCfg.Domain.view(), std::string(50, 'a'));
}

TEST_F(SettingsDialog, OkPassesOnEitherModeChosen)
{
    start();
    for (const bool timer : {false, true, false}) {
        open();
        QTest::mouseClick(timer ? F_Config->R_Timer : F_Config->R_Update, Qt::LeftButton);
        QTest::mouseClick(F_Config->Btn_Ok, Qt::LeftButton);
        EXPECT_EQ(FrontCfg.Mode, timer ? 0 : 1) << (timer ? "timer" : "IP auto update");
        EXPECT_EQ(DialogMode, timer ? 0 : 1);
    }
}

TEST_F(SettingsDialog, TypedIntervalsAreKeptWithinTheRange)
{
    start();
    open();
    F_Config->Sp_Time->selectAll();
    QTest::keyClicks(F_Config->Sp_Time, "75");
    QTest::mouseClick(F_Config->Btn_Ok, Qt::LeftButton);
    EXPECT_EQ(FrontCfg.Minutes, 60);
    open();
    F_Config->Sp_Time->selectAll();
    QTest::keyClicks(F_Config->Sp_Time, "x");
    QTest::mouseClick(F_Config->Btn_Ok, Qt::LeftButton);
    EXPECT_EQ(FrontCfg.Minutes, 60) << "no number: the value loaded stays";
}

TEST_F(SettingsDialog, CancelAndTheFramesCloseChangeNothing)
{
    start();
    const std::string before(reinterpret_cast<const char*>(&FrontCfg), sizeof FrontCfg);
    for (bool byFrame : {false, true}) {
        open();
        typeHost("edited.example.org");
        QTest::mouseClick(F_Config->Cb_Autostart, Qt::LeftButton);
        QTest::mouseClick(F_Config->R_Timer, Qt::LeftButton);
        if (byFrame) {
            F_Config->windowHandle()->close();
        } else {
            QTest::mouseClick(F_Config->Btn_Cancel, Qt::LeftButton);
        }
        EXPECT_FALSE(F_Config->isVisible());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&FrontCfg), sizeof FrontCfg), before);
        open();
        EXPECT_EQ(F_Config->E_Domain->text(), "home.example.org");
        EXPECT_TRUE(F_Config->Cb_Autostart->isChecked());
        EXPECT_TRUE(F_Config->R_Update->isChecked());
        QTest::mouseClick(F_Config->Btn_Cancel, Qt::LeftButton);
    }
    EXPECT_FALSE(app->terminated());
}

TEST_F(SettingsDialog, OpeningItAgainWhileOpenReloadsTheSettingsInForce)
{
    start();
    open();
    typeHost("not confirmed");
    open();
    EXPECT_TRUE(F_Config->isVisible());
    EXPECT_EQ(F_Config->E_Domain->text(), "home.example.org");
}

TEST_F(SettingsDialog, OkDoesNotWriteTheFileButTheCloseOfTheMainWindowDoes)
{
    start();
    const std::string original = readFile(dir.file("vrex-front.cfg"));
    open();
    typeHost("new.example.org");
    F_Config->Sp_Time->setValue(12);
    QTest::mouseClick(F_Config->R_Timer, Qt::LeftButton);
    QTest::mouseClick(F_Config->Cb_Autostart, Qt::LeftButton);
    QTest::mouseClick(F_Config->Btn_Ok, Qt::LeftButton);
    EXPECT_EQ(readFile(dir.file("vrex-front.cfg")), original);
    F_Main->closeWindow();
    std::string expected = settingsImage("new.example.org", 12, 0, 0);
    EXPECT_EQ(readFile(dir.file("vrex-front.cfg")).substr(0, 16), expected.substr(0, 16));
    EXPECT_EQ(readFile(dir.file("vrex-front.cfg")).substr(51), expected.substr(51));
}

TEST_F(SettingsDialog, NewValuesTakeEffectAtTheNextTick)
{
    start();
    F_Main->Btn_Start->click();
    open();
    typeHost("other.example.org");
    F_Config->Sp_Time->setValue(1);
    QTest::mouseClick(F_Config->R_Timer, Qt::LeftButton);
    QTest::mouseClick(F_Config->Btn_Ok, Qt::LeftButton);
    const std::size_t before = runs().size();
    tick();
    ASSERT_EQ(runs().size(), before + 1);
    EXPECT_EQ(runs().back().args,
              (std::vector<std::string>{"VREX.EXE", "--host", "other.example.org"}));
}

TEST_F(SettingsDialog, OpensAndClosesManyTimesAsTheSameWindow)
{
    start();
    TF_Config* const dialog = F_Config;
    for (int i = 0; i < 20; ++i) {
        open();
        ASSERT_TRUE(dialog->isVisible());
        QTest::mouseClick(dialog->Btn_Cancel, Qt::LeftButton);
        ASSERT_FALSE(dialog->isVisible());
    }
    EXPECT_EQ(F_Config, dialog);
}

} // namespace
} // namespace vrex::test
