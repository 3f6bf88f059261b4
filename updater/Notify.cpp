#include "Notify.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>
#include <cstdlib>
#include <sys/stat.h>

namespace vrex::updater {

namespace {

/// The session bus address: the one the session announces, else the usual socket of the user's
/// runtime directory. Never one that would have to be started first.
QString sessionBusAddress()
{
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
        return QString::fromLocal8Bit(address);
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::string socket = std::string(runtime) + "/bus";
        struct stat st {};
        if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            return QStringLiteral("unix:path=") + QString::fromLocal8Bit(socket.c_str());
        }
    }
    return {};
}

} // namespace

void notifyDesktop(const std::string& summary, const std::string& body)
{
    const QString address = sessionBusAddress();
    if (address.isEmpty()) {
        return;
    }
    int argc = 1;
    char name[] = "vrex.exe";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("vrex-notify"));
        if (bus.isConnected()) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.Notifications"),
                QStringLiteral("/org/freedesktop/Notifications"),
                QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
            QVariantMap hints;
            hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
            hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("vrex-front"));
            call << QStringLiteral("VREX updater") << 0u << QStringLiteral("vrex-front")
                 << QString::fromStdString(summary) << QString::fromStdString(body)
                 << QStringList() << hints << -1;
            bus.call(call, QDBus::Block, 3000);
        }
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("vrex-notify"));
}

} // namespace vrex::updater
