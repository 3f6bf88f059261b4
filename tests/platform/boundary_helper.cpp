// Runs a probe window whose button handler fails, answers the error boxes as told ("yes" or
// "no") and writes what happened to a log file as it happens: a "yes" ends the process inside.

#include "GuiSupport.h"
#include "ProbeForms.h"

#include <QApplication>
#include <QTimer>
#include <fstream>

using namespace vrex;
using namespace vrex::test;

int main(int argc, char** argv)
{
    if (argc < 3) {
        return 2;
    }
    const std::string answer = argv[1];
    const std::string logPath = argv[2];
    auto log = [&](const std::string& line) {
        std::ofstream(logPath, std::ios::app) << line << "\n";
    };
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication qt(qtArgc, argv);
    registerProbeClasses();
    BoxWatcher watcher(
        {answer == "yes" ? QStringLiteral("&Yes") : QStringLiteral("&No"), QStringLiteral("OK")});
    watcher.whileOpen = [&](const SeenBox& box) {
        log("box " + box.objectName.toStdString() + ": " + box.text.toStdString());
        for (const std::string& e : events) {
            log("event " + e);
        }
        events.clear();
    };
    auto application = std::make_unique<TApplication>();
    application->createForm(P_Main);
    QTimer::singleShot(0, [] {
        P_Main->Boom->click();
        P_Main->closeWindow();
    });
    application->run();
    for (const std::string& e : events) {
        log("event " + e);
    }
    application.reset();
    log("end");
    return 0;
}
