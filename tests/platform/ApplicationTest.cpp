#include "GuiSupport.h"
#include "ProbeForms.h"
#include "TestSupport.h"

#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>

namespace vrex::test {
namespace {

std::vector<std::string> only(const std::string& prefix)
{
    std::vector<std::string> result;
    std::copy_if(events.begin(), events.end(), std::back_inserter(result),
                 [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    return result;
}

class ApplicationObject : public testing::Test {
protected:
    ApplicationObject()
    {
        resetProbes();
        registerProbeClasses();
    }
    ~ApplicationObject() override
    {
        app.reset();
        resetProbes();
    }

    /// Creates the application with the probe main window and the two dialogs listed around it.
    void startUp()
    {
        autoCreateForm(P_One);
        autoCreateForm(P_Main);
        autoCreateForm(P_Two);
        app = std::make_unique<TApplication>();
        app->createForm(P_Main);
    }

    std::unique_ptr<TApplication> app;
};

TEST_F(ApplicationObject, CreatesTheMainWindowFirstShowsOnlyItAndDestroysInCreationOrder)
{
    startUp();
    EXPECT_EQ(events, (std::vector<std::string>{"create P_Main, dialogs empty"}));
    EXPECT_EQ(app->mainForm(), P_Main);
    EXPECT_FALSE(P_Main->isVisible()) << "no on-screen window before the loop";
    bool mainShown = false, dialogsHidden = false;
    QTimer::singleShot(0, [&] {
        mainShown = P_Main->isVisible();
        dialogsHidden =
            P_One != nullptr && P_Two != nullptr && !P_One->isVisible() && !P_Two->isVisible();
        P_Main->closeWindow();
    });
    app->run();
    EXPECT_TRUE(mainShown);
    EXPECT_TRUE(dialogsHidden);
    EXPECT_EQ(only("create"), (std::vector<std::string>{"create P_Main, dialogs empty",
                                                        "create P_Dialog1", "create P_Dialog2"}));
    EXPECT_TRUE(autoCreateList().empty()) << "the list is consumed";
    events.clear();
    app.reset();
    EXPECT_EQ(events, (std::vector<std::string>{"destroy P_Main", "destroy P_Dialog1",
                                                "destroy P_Dialog2"}));
}

TEST_F(ApplicationObject, ClosingADialogKeepsItsObjectAndTheValuesOfItsControls)
{
    startUp();
    app->createForm(P_One);
    ProbeDialog<1>* const dialog = P_One;
    for (int round = 0; round < 3; ++round) {
        dialog->showWindow();
        ASSERT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->Edit->text(), round == 0 ? QString() : QStringLiteral("typed"));
        dialog->Edit->setText(QStringLiteral("typed"));
        dialog->closeWindow();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(P_One, dialog);
    }
    EXPECT_FALSE(app->terminated());
    EXPECT_TRUE(only("close").empty());
}

TEST_F(ApplicationObject, ClosingTheMainWindowByItsFrameRunsTheCloseHandlerOnceAndEndsTheLoop)
{
    startUp();
    QTimer::singleShot(0, [] { P_Main->windowHandle()->close(); });
    app->run();
    EXPECT_TRUE(app->terminated());
    EXPECT_EQ(only("close"), (std::vector<std::string>{"close P_Main"}));
}

TEST_F(ApplicationObject, AnErrorInAHandlerAnsweredNoLetsTheProgramGoOn)
{
    startUp();
    P_Main->showWindow();
    BoxWatcher watcher({QStringLiteral("&No")});
    QTest::mouseClick(P_Main->Boom, Qt::LeftButton);
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_TRUE(watcher.boxes[0].text.contains(QStringLiteral("Something went wrong in boom")));
    EXPECT_TRUE(watcher.boxes[0].text.contains(QStringLiteral("Terminate")));
    EXPECT_EQ(watcher.boxes[0].buttons, (QStringList{"&Yes", "&No"}));
    QTest::mouseClick(P_Main->Fine, Qt::LeftButton);
    EXPECT_EQ(only("boom").size(), 1u);
    EXPECT_EQ(only("fine").size(), 1u);
    EXPECT_FALSE(app->terminated());
}

TEST(ErrorBoundary, AnsweredYesEndsTheProcessWithExitCode0WithoutTheCloseHandler)
{
    TempDir dir;
    const RunResult result =
        runProgram({VREX_TEST_BOUNDARY_HELPER, "yes", dir.file("log")}, dir.path());
    EXPECT_EQ(result.exitCode, 0);
    const std::string log = readFile(dir.file("log"));
    EXPECT_NE(log.find("box ExceptionBox: Something went wrong in boom"), std::string::npos) << log;
    EXPECT_NE(log.find("box TerminatedBox: Something went wrong in boom"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("close P_Main"), std::string::npos) << log;
    EXPECT_EQ(log.find("end"), std::string::npos) << log;
}

TEST(ErrorBoundary, AnsweredNoTheProgramRunsToItsNormalEnd)
{
    TempDir dir;
    const RunResult result =
        runProgram({VREX_TEST_BOUNDARY_HELPER, "no", dir.file("log")}, dir.path());
    EXPECT_EQ(result.exitCode, 0);
    const std::string log = readFile(dir.file("log"));
    EXPECT_NE(log.find("event close P_Main"), std::string::npos) << log;
    EXPECT_NE(log.find("end"), std::string::npos) << log;
}

class QuitSignal : public ApplicationObject, public testing::WithParamInterface<int> {};

TEST_P(QuitSignal, FromOutsideClosesTheMainWindowOnce)
{
    startUp();
    // Three requests in a row: the first closes the window, the others find it closed.
    QTimer::singleShot(0, [] {
        ::raise(GetParam());
        ::raise(GetParam());
        ::raise(GetParam());
    });
    app->run();
    EXPECT_TRUE(app->terminated());
    EXPECT_EQ(only("close"), (std::vector<std::string>{"close P_Main"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignal, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) {
                             return std::string(info.param == SIGTERM  ? "Terminate"
                                                : info.param == SIGINT ? "Interrupt"
                                                                       : "HangUp");
                         });

TEST_F(ApplicationObject, AQuitNotAddressedToTheFrameEndsTheLoopWithoutTheCloseHandler)
{
    startUp();
    QTimer::singleShot(0, [this] { app->postQuitMessage(); });
    app->run();
    EXPECT_TRUE(app->terminated());
    EXPECT_TRUE(only("close").empty());
}

TEST_F(ApplicationObject, AFailedMainWindowLeavesNoMainWindowAndRunEndsAtOnce)
{
    ProbeMain::failNextCreate = true;
    BoxWatcher watcher({QStringLiteral("&No")});
    startUp();
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_TRUE(watcher.boxes[0].text.contains(QStringLiteral("creation failed")));
    EXPECT_EQ(P_Main, nullptr);
    EXPECT_EQ(app->mainForm(), nullptr);
    app->run();
    EXPECT_TRUE(only("create P_Dialog").empty());
}

TEST(ClassRegistry, SkipsANameThatIsRegisteredAlready)
{
    static const MetaClass impostor{"TButton", [](TComponent*) -> TComponent* { return nullptr; }};
    RegisterClasses({&classOf<TButton>(), &classOf<TEdit>()});
    RegisterClasses({&impostor, &classOf<TButton>()});
    const auto names = registeredClassNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "TButton"), 1);
    EXPECT_EQ(findClass("tbutton"), &classOf<TButton>());
    EXPECT_EQ(findClass("TNothing"), nullptr);
}

} // namespace
} // namespace vrex::test
