// The least a Qt window of the front end's kind costs: the same main window (menu bar with two
// entries, the status list, two coloured buttons, a stopped-or-running minute timer, the same
// size, fonts and place), with none of the front end's logic. A quit request ends it cleanly.

#include <QApplication>
#include <QGuiApplication>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <csignal>
#include <unistd.h>

static int quitPipe[2];

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (::pipe(quitPipe) != 0) {
        return 1;
    }
    std::signal(SIGTERM, [](int) { [[maybe_unused]] auto n = ::write(quitPipe[1], "q", 1); });
    QSocketNotifier quit(quitPipe[0], QSocketNotifier::Read);
    QObject::connect(&quit, &QSocketNotifier::activated, &app, &QApplication::quit);

    QWidget window;
    window.setWindowTitle(QStringLiteral("VREX Frontend "));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* menu = new QMenuBar;
    QFont bold = QApplication::font();
    bold.setBold(true);
    bold.setPointSize(9);
    menu->setFont(bold);
    menu->addAction(QStringLiteral("Configuration"));
    menu->addAction(QStringLiteral("About"));
    layout->setMenuBar(menu);
    auto* client = new QWidget;
    client->setFixedSize(339, 134);
    layout->addWidget(client);
    auto* status = new QPlainTextEdit(client);
    status->setGeometry(0, 2, 337, 100);
    status->setReadOnly(true);
    status->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    status->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont nine = QApplication::font();
    nine.setPointSize(9);
    status->setFont(nine);
    auto* start = new QPushButton(QStringLiteral("START"), client);
    start->setGeometry(0, 104, 129, 30);
    auto* stop = new QPushButton(QStringLiteral("STOP"), client);
    stop->setGeometry(224, 104, 112, 30);
    QPalette green = start->palette();
    green.setColor(QPalette::ButtonText, QColor(0, 128, 0));
    start->setPalette(green);
    QPalette red = stop->palette();
    red.setColor(QPalette::ButtonText, QColor(255, 0, 0));
    stop->setPalette(red);
    QTimer minute;
    minute.setInterval(60000);
    minute.setTimerType(Qt::CoarseTimer);
    if (qEnvironmentVariableIsSet("BASELINE_TIMER")) {
        minute.start();
    }
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    window.move((screen.width() - 347) / 2, screen.height() - (screen.height() - 189) / 2 - 189);
    window.show();
    return app.exec();
}
