#include "GuiSupport.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    vrex::test::UnexpectedBoxes unexpected;
    app.installEventFilter(&unexpected);
    return RUN_ALL_TESTS();
}
