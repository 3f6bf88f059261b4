#include "platform/Notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>

namespace vrex {

namespace {

constexpr int AnswerWithin = 1000; // milliseconds

/// The bus's own answer to method, within the time allowed.
QDBusMessage askBus(const QDBusConnection& bus, const QString& method, const QVariantList& args)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), method);
    call.setArguments(args);
    return bus.call(call, QDBus::Block, AnswerWithin);
}

} // namespace

bool sessionLacksNotifications()
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty()) {
        return false;
    }
    // A connection of its own, to the bus the environment names now, closed again at the end.
    const QString name = QStringLiteral("vrex-notifications-check");
    struct Close {
        const QString& name;
        ~Close() { QDBusConnection::disconnectFromBus(name); }
    } close{name};
    const QDBusConnection bus = QDBusConnection::connectToBus(address, name);
    if (!bus.isConnected()) {
        return false;
    }
    const QString service = QStringLiteral("org.freedesktop.Notifications");
    const QDBusMessage owned = askBus(bus, QStringLiteral("NameHasOwner"), {service});
    if (owned.type() != QDBusMessage::ReplyMessage || owned.arguments().isEmpty()) {
        return false; // a bus that does not answer says nothing
    }
    if (owned.arguments().first().toBool()) {
        return false;
    }
    const QDBusMessage activatable = askBus(bus, QStringLiteral("ListActivatableNames"), {});
    return activatable.type() == QDBusMessage::ReplyMessage && !activatable.arguments().isEmpty() &&
           !activatable.arguments().first().toStringList().contains(service);
}

} // namespace vrex
