// Writes the program's icon as PNG files for the desktop's icon theme:
//   vrex-icons DIR SIZE...   writes DIR/SIZExSIZE/vrex-front.png for each size

#include "platform/Graphics.h"

#include <QDir>
#include <QGuiApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: vrex-icons DIR SIZE...\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        const int size = QString::fromLocal8Bit(argv[i]).toInt();
        const QString dir = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/%1x%1").arg(size);
        if (size <= 0 || !QDir().mkpath(dir) ||
            !vrex::applicationIconPixmap(size).save(dir + QStringLiteral("/vrex-front.png"))) {
            std::fprintf(stderr, "vrex-icons: cannot write the %s icon\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
