#include "WindowFixture.h"
#include "dialogs/U_About.h"
#include "dialogs/U_Config.h"
#include "dialogs/U_VREXConfig.h"
#include "platform/Controls.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

namespace vrex::test {
namespace {

class MainWindowLayout : public Windows {
protected:
    MainWindowLayout()
    {
        prepare(std::nullopt);
        start();
    }
};

TEST_F(MainWindowLayout, EveryComponentIsAQtClassOfItsOwnName)
{
    // Qt tells our classes apart from its own (className(), qobject_cast, style sheets by type)
    // only for classes that declare themselves to its meta-object system.
    int seen = 0;
    for (QWidget* window : {static_cast<QWidget*>(F_Main), static_cast<QWidget*>(F_Config),
                            static_cast<QWidget*>(F_VREXConf), static_cast<QWidget*>(F_About)}) {
        QList<QObject*> objects = window->findChildren<QObject*>();
        objects.prepend(window);
        for (QObject* object : objects) {
            if (dynamic_cast<TComponent*>(object) == nullptr) {
                continue;
            }
            ++seen;
            EXPECT_EQ(std::string(object->metaObject()->className()).rfind("vrex::T", 0), 0u)
                << object->objectName().toStdString() << " is a "
                << object->metaObject()->className();
        }
    }
    EXPECT_GT(seen, 30);
    EXPECT_NE(qobject_cast<TLabel*>(F_About->Label3), nullptr);
    EXPECT_EQ(qobject_cast<TButton*>(F_About->Label3), nullptr);
}

TEST_F(MainWindowLayout, HasItsCaptionFixedClientAreaAndFrameButtons)
{
    EXPECT_EQ(F_Main->windowTitle(), "VREX Frontend ");
    EXPECT_EQ(F_Main->clientArea()->size(), QSize(339, 134));
    EXPECT_EQ(F_Main->minimumSize(), F_Main->maximumSize()) << "fixed size";
    const Qt::WindowFlags flags = F_Main->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(F_Main->pos(), QPoint((screen.width() - 347) / 2,
                                    screen.height() - (screen.height() - 189) / 2 - 189));
    const QIcon icon = QApplication::windowIcon();
    EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32)));
    EXPECT_TRUE(icon.availableSizes().contains(QSize(40, 40)));
}

TEST_F(MainWindowLayout, PlacesItsControlsWithTheirTextsAndColours)
{
    EXPECT_EQ(F_Main->M_Status->geometry(), QRect(0, 2, 337, 100));
    EXPECT_EQ(F_Main->Btn_Start->geometry(), QRect(0, 104, 129, 30));
    EXPECT_EQ(F_Main->Btn_Stop->geometry(), QRect(224, 104, 112, 30));
    EXPECT_EQ(F_Main->Btn_Start->text(), "START");
    EXPECT_EQ(F_Main->Btn_Stop->text(), "STOP");
    EXPECT_EQ(F_Main->Btn_Start->palette().color(QPalette::ButtonText), QColor(0, 128, 0));
    EXPECT_EQ(F_Main->Btn_Stop->palette().color(QPalette::ButtonText), QColor(255, 0, 0));
    EXPECT_FALSE(F_Main->Btn_Start->isDefault() || F_Main->Btn_Start->autoDefault());
    EXPECT_FALSE(F_Main->Btn_Stop->isDefault() || F_Main->Btn_Stop->autoDefault());

    TMemo* memo = F_Main->M_Status;
    EXPECT_TRUE(memo->isReadOnly());
    EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(memo->font().pointSize(), 9);
    EXPECT_EQ(memo->lineCount(), 0);
    EXPECT_FALSE(F_Main->T_Update->running());
    EXPECT_EQ(F_Main->T_Update->interval(), 60000);
    EXPECT_NE(F_Main->TCP, nullptr);
}

TEST_F(MainWindowLayout, HasTwoMenuEntriesThatActAtOnce)
{
    QMenuBar* bar = F_Main->findChild<QMenuBar*>("Menue");
    ASSERT_NE(bar, nullptr);
    const QList<QAction*> actions = bar->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), "Configuration");
    EXPECT_EQ(actions[1]->text(), "About");
    EXPECT_EQ(actions[0]->objectName(), "M_Config");
    EXPECT_EQ(actions[0]->menu(), nullptr) << "no pull-down";
    EXPECT_TRUE(bar->font().bold());
    EXPECT_EQ(bar->font().pointSize(), 9);
}

TEST_F(MainWindowLayout, FocusFollowsTheTabOrderAndTabIsNotTakenIntoTheList)
{
    F_Main->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(F_Main));
    F_Main->M_Status->setFocus();
    QStringList order;
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(order, (QStringList{"Btn_Start", "Btn_Stop", "M_Status"}));
    EXPECT_EQ(F_Main->M_Status->toPlainText(), "");
}

TEST_F(MainWindowLayout, ALongLineWrapsWithoutScrollBars)
{
    F_Main->showWindow();
    F_Main->M_Status->appendLine(QString(200, 'w') + " end");
    EXPECT_GT(F_Main->M_Status->document()->documentLayout()->documentSize().height(), 1.5);
    EXPECT_FALSE(F_Main->M_Status->verticalScrollBar()->isVisible());
    EXPECT_FALSE(F_Main->M_Status->horizontalScrollBar()->isVisible());
}

} // namespace
} // namespace vrex::test
